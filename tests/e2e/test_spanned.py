"""Spanned media under Wine: a package split into part files, started from
its "medium" (a folder), with the two-stage relaunch, forced and real disk
prompts answered by boxdriver, and a damaged part."""
import os
import shutil
import threading
import time

import pytest

from helpers import package_manifest, parse_key_values, values_of, wait_until

# Random bytes do not compress. Part 1 holds the stub image and the engine;
# each file then fills a part of its own, and the last part is small enough
# to carry a real checksum.
SIZES = [250000, 400000, 20000]
PARTS = len(SIZES)


def spanned_manifest(layout):
    files = "\n".join(f"[File d{i}]\nSource = ${{WORK}}/d{i}.bin\n" for i in range(PARTS))
    return package_manifest("setup.exe") + f"\n{files}\n[Span]\nPartSize = 420000\nLayout = {layout}\n"


@pytest.fixture
def medium(tmp_path, build_package):
    """medium(layout) -> the setup executable with its part files beside it."""
    def make(layout):
        work = tmp_path / layout
        work.mkdir()
        for i, size in enumerate(SIZES):
            (work / f"d{i}.bin").write_bytes(os.urandom(size))
        build_package(spanned_manifest(layout), work)
        return work / "setup.exe"
    return make


@pytest.fixture
def force_prompt(wine):
    key = r"HKCU\Software\Brelmoor\Ondrix\SpanDisk"
    wine.wine_tool(["reg", "add", key, "/v", "ForcePrompt", "/t", "REG_SZ", "/d", "1", "/f"])
    yield
    wine.wine_tool(["reg", "delete", key, "/v", "ForcePrompt", "/f"])


def test_a_start_from_the_medium_hands_over_to_a_copy_that_cleans_up(medium, wine, tmp_path, temp_dir):
    exe = medium("relaunch")
    report = tmp_path / "report.txt"
    # The engine's dialog keeps stage 2 waiting while the folders are looked at.
    r = wine.run(exe, ["/A=1"], cwd=exe.parent,
                 env={"TESTENGINE_REPORT": wine.to_win(report), "TESTENGINE_DIALOG_MS": "3000"}, timeout=60,
                 keep_children=True)
    assert r.code == 0  # stage 1 only hands over
    wait_until(report.exists, 60, "stage 2 never started the engine")
    engine = parse_key_values(report.read_text("latin-1"))
    copies = list(temp_dir.glob("SETUP_*/Y_setup.exe"))
    medium_path = wine.to_win(exe)
    assert f'/A=1 ' in engine["commandline"] and f'/OriginExe="{medium_path}"' in engine["commandline"]
    assert "/Span" not in engine["commandline"]
    names = {line.split("|")[0] for line in values_of(report.read_text("latin-1"), "file")}
    assert {"Engine.exe", "d0.bin", "d1.bin", "d2.bin"} <= names
    # Elevated (under Wine every process is), the copy never takes a folder
    # that exists, its own included: it makes the next one and extracts there.
    assert len(copies) == 1, copies
    assert engine["exedir"].endswith("\\" + copies[0].parent.name + "_1"), (engine["exedir"], copies)
    assert "Y_setup.exe" not in names
    # Stage 2 deletes its copy and the setup folder once it has ended.
    wait_until(lambda: not list(temp_dir.glob("SETUP_*")), 90, "the copy or its folder was left behind")


def test_force_prompt_asks_for_every_further_disk(medium, wine, tmp_path, force_prompt):
    exe = medium("stub-first")
    with wine.drive_boxes(["enter", "enter", "enter"], tmp_path / "boxes.log") as driver:
        r = wine.run(exe, [], cwd=exe.parent, env={"TESTENGINE_REPORT": wine.to_win(tmp_path / "r.txt")},
                     timeout=90)
    assert r.code == 0
    assert [b["text"] for b in driver.records] == [
        r"ATTENTION\n\nPlease insert DISK #2 and press OK to continue\n",
        r"ATTENTION\n\nPlease insert DISK #3 and press OK to continue\n",
        r"ATTENTION\n\nPlease insert DISK #4 and press OK to continue\n"]
    assert [b["bold"] for b in driver.records] == ["ATTENTION|DISK #2", "ATTENTION|DISK #3", "ATTENTION|DISK #4"]
    assert (tmp_path / "r.txt").exists()


def test_a_missing_part_is_asked_for_and_cancelling_starts_nothing(medium, wine, programs, tmp_path, temp_dir):
    exe = medium("stub-first")
    (exe.parent / "setup.exe.002").unlink()
    # The shell asks the stub window whether to AutoPlay the inserted disk.
    shell = wine.start(programs.win("postmsg"), [f"/class={wine.to_win(exe)}", "/after=OMsgBox", "/wait=60",
                                                  "/send=QueryCancelAutoPlay:0:0"])
    try:
        with wine.drive_boxes(["enter", "&Cancel"], tmp_path / "boxes.log", closewait=5, settle_ms=1500) as driver:
            r = wine.run(exe, [], cwd=exe.parent, env={"TESTENGINE_REPORT": wine.to_win(tmp_path / "r.txt")},
                         timeout=90)
        shell.wait(30)
    finally:
        shell.kill()
    # While a further disk is awaited, AutoPlay is told to start nothing.
    assert values_of(shell.output(), "result") == ["1"], shell.output()
    # OK without the disk asks again; Cancel gives up.
    assert [b["answer"] for b in driver.records] == ["enter", "&Cancel"]
    assert r.code == 1602
    assert not (tmp_path / "r.txt").exists()
    assert not list(temp_dir.glob("SETUP_*"))


def test_a_damaged_part_is_reported_and_starts_nothing(medium, wine, tmp_path, temp_dir):
    exe = medium("stub-first")
    part = exe.parent / "setup.exe.004"
    data = bytearray(part.read_bytes())
    data[len(data) // 2] ^= 0xFF  # parts this small carry a real checksum
    part.write_bytes(bytes(data))
    with wine.drive_boxes(["enter"], tmp_path / "boxes.log") as driver:
        r = wine.run(exe, [], cwd=exe.parent, env={"TESTENGINE_REPORT": wine.to_win(tmp_path / "r.txt")},
                     timeout=90)
    assert r.code == 1620
    assert "setup.exe.004 fails its checksum" in driver.records[0]["text"]
    assert not (tmp_path / "r.txt").exists()
    assert not list(temp_dir.glob("SETUP_*"))


def build_other_product(tmp_path, build_package, layout="stub-first"):
    """The same spanned layout, built as another product (another token)."""
    work = tmp_path / f"other-{layout}"
    work.mkdir()
    for i, size in enumerate(SIZES):
        (work / f"d{i}.bin").write_bytes(os.urandom(size))
    build_package(spanned_manifest(layout).replace("UpdateToken = demo-token", "UpdateToken = other-token"), work)
    return work / "setup.exe"


@pytest.mark.parametrize("swap", ["later-part", "first-part-on-the-command-line"])
def test_a_part_of_another_product_is_refused(medium, wine, tmp_path, temp_dir, build_package, swap):
    exe = medium("stub-first")
    other = build_other_product(tmp_path, build_package)
    args = []
    if swap == "later-part":
        shutil.copy(other.parent / "setup.exe.003", exe.parent / "setup.exe.003")
        refused = "setup.exe.003 belongs to another product"
    else:
        # The genuine setup.exe, started with a switch that names another
        # product's package: it must not run that package's engine.
        args = ["/SpanCdLvl=2", f"/SpanDiskFName1={wine.to_win(other)}"]
        refused = "setup.exe belongs to another product"
    with wine.drive_boxes(["enter"], tmp_path / "boxes.log") as driver:
        r = wine.run(exe, args, cwd=exe.parent, env={"TESTENGINE_REPORT": wine.to_win(tmp_path / "r.txt")},
                     timeout=90)
    assert r.code == 1620
    [box] = driver.records
    assert box["caption"] == "Error" and refused in box["text"], box["text"]
    assert not (tmp_path / "r.txt").exists(), "no engine may start"
    wait_until(lambda: not list(temp_dir.glob("SETUP_*")), 30, "the setup folder was left behind")


def test_a_file_put_under_a_records_name_is_never_written_to(wine, tmp_path, temp_dir, build_package, programs,
                                                             force_prompt):
    # Part 2 holds a big file and target.txt; while the run waits for disk 2
    # another process puts its own target.txt into the setup folder.
    work = tmp_path / "pkg"
    work.mkdir()
    (work / "big.bin").write_bytes(os.urandom(400000))
    (work / "target.txt").write_bytes(b"genuine\r\n")
    build_package(package_manifest("setup.exe") + "\n[File big]\nSource = ${WORK}/big.bin\n"
                  "[File target]\nSource = ${WORK}/target.txt\n[Span]\nPartSize = 420000\n", work)
    exe = work / "setup.exe"
    assert (work / "setup.exe.002").exists() and not (work / "setup.exe.003").exists()
    watcher = wine.start(programs.win("tamper"), ["watch", wine.to_win(temp_dir), "Engine.exe", "60",
                                                  "plant=target.txt"])
    # What target.txt holds, read again and again until the folder is gone.
    contents, done = set(), threading.Event()

    def look():
        while not done.is_set():
            for path in temp_dir.glob("SETUP_*/target.txt"):
                try:
                    contents.add(path.read_bytes())
                except OSError:
                    pass
            time.sleep(0.02)
    reader = threading.Thread(target=look)
    reader.start()
    try:
        with wine.drive_boxes(["enter", "enter"], tmp_path / "boxes.log", settle_ms=1000) as driver:
            r = wine.run(exe, [], cwd=work, env={"TESTENGINE_REPORT": wine.to_win(tmp_path / "r.txt")}, timeout=90)
        watcher.wait(30)
    finally:
        done.set()
        reader.join()
        watcher.kill()
    seen = parse_key_values(watcher.output())
    # Wine enforces no access lists, so the plant is made; on Windows the
    # setup folder's list refuses it already.
    assert seen.get("plant") == "made", watcher.output()
    assert r.code == 1603
    prompt, error = driver.records
    assert "DISK #2" in prompt["text"]
    assert "target.txt" in error["text"] and "Unable to save Extracted File!" in error["text"], error["text"]
    assert "was there before this setup made it" in error["text"], error["text"]
    assert contents == {b"planted"}, contents
    assert not (tmp_path / "r.txt").exists(), "no engine may start"
    wait_until(lambda: not list(temp_dir.glob("SETUP_*")), 30, "the setup folder was left behind")

"""The stub window of a running setup, as other programs meet it: one
instance per setup file, the private messages and the controller's
notifications, close requests during a long wait and during extraction.
postmsg.exe (tests/win/prog_postmsg_win.cpp) plays the other program."""
import shutil
import threading

import pytest

from helpers import package_manifest, parse_key_values, values_of, wait_until

SETUP = package_manifest("setup.exe")


class Background:
    """A wine.run in a thread; .result when it has ended."""

    def __init__(self, wine, exe, args=(), env=None, timeout=120):
        self.result = None
        self.error = None

        def go():
            try:
                self.result = wine.run(exe, list(args), cwd=exe.parent, env=env, timeout=timeout)
            except BaseException as e:  # noqa: BLE001 - handed to the test
                self.error = e

        self.thread = threading.Thread(target=go)
        self.thread.start()

    def join(self, timeout=180):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the run did not end"
        if self.error:
            raise self.error
        return self.result


@pytest.fixture
def setup_exe(tmp_path, build_package):
    build_package(SETUP, tmp_path / "a")
    return tmp_path / "a" / "setup.exe"


def postmsg(wine, programs, exe, *args, timeout=60):
    r = wine.run(programs.win("postmsg"), [f"/class={wine.to_win(exe)}", *args], timeout=timeout)
    return r.stdout.replace("\r\n", "\n")


def engine_env(wine, tmp_path, name, dialog_ms):
    return {"TESTENGINE_REPORT": wine.to_win(tmp_path / f"{name}.report"),
            "TESTENGINE_DETACH_DIALOG_MS": str(dialog_ms)}


def report_of(tmp_path, name):
    path = tmp_path / f"{name}.report"
    return parse_key_values(path.read_text("latin-1")) if path.exists() else {}


def test_one_instance_per_setup_file_and_two_copies_run_side_by_side(wine, programs, setup_exe, tmp_path, temp_dir):
    first = Background(wine, setup_exe, env=engine_env(wine, tmp_path, "first", 8000))
    try:
        assert "found=1" in postmsg(wine, programs, setup_exe, "/wait=30")
        # The same file again: another instance is running, so it ends at once.
        again = wine.run(setup_exe, [], cwd=setup_exe.parent, env=engine_env(wine, tmp_path, "again", 0), timeout=30)
        assert again.code == 0
        assert report_of(tmp_path, "again") == {}
        # A copy of it in another folder (same time stamp, so the same
        # setup folder name) runs, in a setup folder of its own.
        copy = tmp_path / "b" / "setup.exe"
        copy.parent.mkdir()
        shutil.copy2(setup_exe, copy)
        other = wine.run(copy, [], cwd=copy.parent, env=engine_env(wine, tmp_path, "copy", 0), timeout=60)
        assert other.code == 0
        copy_folder = report_of(tmp_path, "copy")["exedir"]
    finally:
        done = first.join()
    first_folder = report_of(tmp_path, "first")["exedir"]
    assert done.code == 0
    assert copy_folder == first_folder + "_1", (first_folder, copy_folder)
    assert not list(temp_dir.glob("SETUP_*")), "both setup folders must be gone"


def test_two_copies_started_together_at_different_paths_both_complete(wine, setup_exe, tmp_path, temp_dir):
    # Same file, same time stamp: both would pick the same setup folder name.
    copy = tmp_path / "b" / "setup.exe"
    copy.parent.mkdir()
    shutil.copy2(setup_exe, copy)
    runs = [Background(wine, exe, env=engine_env(wine, tmp_path, name, 2000))
            for exe, name in ((setup_exe, "one"), (copy, "two"))]
    assert [run.join().code for run in runs] == [0, 0]
    reports = [report_of(tmp_path, name) for name in ("one", "two")]
    assert reports[0]["exedir"] != reports[1]["exedir"], "each run needs a setup folder of its own"
    for report in reports:
        assert report["dialogclosed"] == "1"
    assert not list(temp_dir.glob("SETUP_*"))


def test_controller_registers_and_is_told_where_to_send_control_codes(wine, programs, setup_exe, tmp_path):
    run = Background(wine, setup_exe, env=engine_env(wine, tmp_path, "ctl", 4000))
    try:
        out = postmsg(wine, programs, setup_exe, "/post=1124:self:33024,1123:3:0",
                      "/send=1125:6:0,QueryCancelAutoPlay:0:0", "/listen=15000", timeout=90)
    finally:
        assert run.join().code == 0
    window = parse_key_values(out)["targetwindow"]
    got = values_of(out, "got")
    # 50 with the stub window, 51 with the control-code message, and 43 when
    # the window's loop has ended.
    assert got[:2] == [f"33024:50:{window}", "33024:51:465"]
    assert got[-1] == "33024:43:0"
    # An unknown control code gives 0. No further disk was awaited, so the
    # shell's AutoPlay query gets the usual answer (the spanned tests see 1).
    assert values_of(out, "result") == ["0", "0"]


def test_two_close_requests_during_the_engine_wait(wine, programs, setup_exe, tmp_path, temp_dir):
    run = Background(wine, setup_exe, env=engine_env(wine, tmp_path, "close", 5000))
    try:
        assert "found=1" in postmsg(wine, programs, setup_exe, "/wait=30")
        # The engine is running: its dialog (it stays 5 s) is up.
        wait_until(lambda: report_of(tmp_path, "close").get("dialogshown") == "1", 30, "the engine's dialog")
        out = postmsg(wine, programs, setup_exe, "/post=16:0:0,16:0:0", "/gap=500")
    finally:
        result = run.join()
    # The first request only sets the abort flag; the second closes.
    assert values_of(out, "alive") == ["1", "0"]
    # The engine was running: it finishes and its exit code is the run's.
    assert result.code == 0
    assert values_of((tmp_path / "close.report").read_text("latin-1"), "dialogclosed") == ["1"]
    assert not list(temp_dir.glob("SETUP_*"))


def test_closing_twice_during_a_long_extraction_cancels(wine, programs, tmp_path, build_package, temp_dir):
    work = tmp_path / "many"
    work.mkdir()
    files = []
    for i in range(4000):
        (work / f"f{i:04d}.dat").write_bytes(b"x" * 1024)
        files.append(f"[File f{i}]\nSource = ${{WORK}}/f{i:04d}.dat\n")
    build_package(package_manifest("setup.exe") + "\n".join(files), work)
    exe = work / "setup.exe"
    run = Background(wine, exe, env=engine_env(wine, tmp_path, "many", 0))
    out = postmsg(wine, programs, exe, "/visible", "/delay=1300", "/post=16:0:0,16:0:0", "/gap=200")
    result = run.join()
    # The first request leaves the window; the second ends the run as
    # cancelled (the window goes once the files written so far are removed,
    # which may take longer than the gap).
    assert values_of(out, "alive")[0] == "1"
    assert result.code == 1602
    assert report_of(tmp_path, "many") == {}, "no engine may start"
    assert not list(temp_dir.glob("SETUP_*"))


def test_the_stub_window_keeps_serving_messages_while_a_box_is_up(wine, programs, tmp_path, build_package):
    build_package(package_manifest("setup.exe", options="ConfirmExtraction = 1"), tmp_path / "q")
    exe = tmp_path / "q" / "setup.exe"
    with wine.drive_boxes(["key:N"], tmp_path / "boxes.log", settle_ms=4000) as driver:
        run = Background(wine, exe, env=engine_env(wine, tmp_path, "q", 0))
        # The question is up (the driver waits 4 s before answering); the
        # stub window answers a controller meanwhile.
        out = postmsg(wine, programs, exe, "/after=OMsgBox", "/post=1124:self:33024", "/listen=1000")
        result = run.join()
    assert [r["caption"] for r in driver.records] == ["Confirm"]
    assert values_of(out, "after") == ["1"]
    got = values_of(out, "got")
    assert got[:2] == [f"33024:50:{parse_key_values(out)['targetwindow']}", "33024:51:465"]
    assert result.code == 1602


@pytest.mark.parametrize("charset, status, activity, rtl", [
    (0, "70,20,340,18", "416,20,46,13", False),
    (177, "122,20,340,18", "70,20,46,13", True),
], ids=["left-to-right", "right-to-left"])
def test_the_progress_window_places_its_controls_for_the_language(wine, programs, tmp_path, build_package,
                                                                   charset, status, activity, rtl):
    manifest = package_manifest("setup.exe", options="ConfirmExtraction = 1").replace(
        "s0 = Demo Setup", f"s0 = Demo Setup\nCharset = {charset}\ns1 = Extracting now")
    build_package(manifest, tmp_path / "l")
    exe = tmp_path / "l" / "setup.exe"
    with wine.drive_boxes(["key:N"], tmp_path / "boxes.log", settle_ms=3000):
        run = Background(wine, exe, env=engine_env(wine, tmp_path, "l", 0))
        # The question comes after the status text was set.
        out = postmsg(wine, programs, exe, "/after=OMsgBox", "/children")
        assert run.join().code == 1602
    children = {}
    for line in values_of(out, "child"):
        cls, place, style, exstyle, text = line.split("|", 4)
        size = place.split(",")[2]
        kind = "status" if cls == "Static" else "main" if size == "392" else "activity"
        children[kind] = (place, int(style, 16), int(exstyle, 16), text)
    assert children["status"][0] == status and children["status"][3] == "Extracting now"
    assert children["main"][0] == "70,38,392,13"
    assert children["activity"][0] == activity
    assert bool(children["status"][1] & 0x2) == rtl       # SS_RIGHT
    assert bool(children["status"][2] & 0x2000) == rtl    # WS_EX_RTLREADING
    assert not children["activity"][1] & 0x10000000      # WS_VISIBLE: the package did not ask for it


def test_a_quit_sent_to_the_window_ends_the_run_and_starts_nothing(wine, programs, tmp_path, build_package,
                                                                    temp_dir):
    build_package(package_manifest("setup.exe", options="ConfirmExtraction = 1"), tmp_path / "w")
    exe = tmp_path / "w" / "setup.exe"
    with wine.debug_capture(tmp_path / "debug") as capture:
        with wine.drive_boxes(["key:Y"], tmp_path / "boxes.log", settle_ms=3000):
            run = Background(wine, exe, env=engine_env(wine, tmp_path, "quit", 0))
            # WM_QUIT sent straight to the window while the question is up;
            # then the user says Yes.
            postmsg(wine, programs, exe, "/after=OMsgBox", "/send=18:0:0")
            result = run.join()
    assert "- wm_Quit -" in capture.text
    assert result.code == 1602
    assert report_of(tmp_path, "quit") == {}, "no engine may start"
    assert not list(temp_dir.glob("SETUP_*"))

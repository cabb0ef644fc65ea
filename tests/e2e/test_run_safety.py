"""What an elevated setup run does against another process of the same user
that can write the temp folder and the folder the package lies in: a setup
folder it planted is never used and its program never runs, the package
cannot be changed between its check and the engine's start, and the setup
folder cannot be swapped while the run uses it. `tamper.exe`
(tests/win/prog_tamper_win.cpp) plays that process.

Wine runs every process elevated (its token says TokenElevationTypeFull,
with or without the administrator manifest), so these runs take the
elevated path. Wine keeps no access lists on files and enforces none: what
is tested is the mechanism (the folder is made by the run, with the access
list the debug channel shows; handles that refuse writing and renaming),
not the privilege, which tests/win/test_setup_folder_win.cpp checks with the
system's access check."""
import os
import re
import shutil
import time

import pytest

from helpers import files_of, package_manifest, parse_key_values, wait_until

README = b"Read me first.\r\n"


@pytest.fixture
def setup_exe(tmp_path, build_package):
    """setup_exe() -> a small package: the test engine and readme.txt."""
    def build():
        work = tmp_path / "pkg"
        work.mkdir(exist_ok=True)
        (work / "readme.txt").write_bytes(README)
        build_package(package_manifest("setup.exe") + "\n[File readme]\nSource = ${WORK}/readme.txt\n", work)
        return work / "setup.exe"
    return build


def setup_folder_name(exe):
    """SETUP_ + the packed time of day of the file's last write (local time)."""
    t = time.localtime(os.stat(exe).st_mtime)
    return f"SETUP_{(t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)}"


def access_entries(sddl):
    """(owner, protected, [(flags, rights, sid), ...]) of an SDDL text."""
    m = re.fullmatch(r"O:(\w+)D:(P?)((?:\([^)]*\))+)", sddl)
    assert m, sddl
    entries = []
    for ace in re.findall(r"\(([^)]*)\)", m.group(3)):
        kind, flags, rights, _, _, sid = ace.split(";")
        assert kind == "A", ace
        entries.append((flags, rights, sid))
    return m.group(1), m.group(2) == "P", entries


def test_a_planted_setup_folder_is_never_used_and_its_program_never_runs(setup_exe, run_setup, wine, programs,
                                                                           temp_dir, tmp_path):
    exe = setup_exe()
    stamp = int(time.time()) // 2 * 2
    os.utime(exe, (stamp, stamp))
    name = setup_folder_name(exe)
    # Another process made the folder the run would take, put its own
    # program under the engine's name there and keeps that file open.
    planted = temp_dir / name
    planted.mkdir()
    tamper = programs.win("tamper")
    (planted / "Engine.exe").write_bytes(tamper.read_bytes())
    holder = wine.start(tamper, ["hold", wine.to_win(planted / "Engine.exe"), "120"])
    marker = tmp_path / "planted-ran.txt"
    try:
        wait_until(lambda: "held=1" in holder.output(), 30, f"tamper could not hold the file: {holder.output()}")
        r = run_setup(exe, env={"TAMPER_MARKER": wine.to_win(marker)})
    finally:
        (planted / "Engine.exe.release").touch()
        holder.wait(30)
    try:
        assert r.code == 0
        # The run made the next name and extracted there.
        folder = r.report["exedir"]
        assert folder == f"{wine.to_win(temp_dir)}\\{name}_1", folder
        assert set(files_of(r.report_text)) == {"Engine.exe", "readme.txt"}
        assert not marker.exists(), "the planted program ran"
        assert (planted / "Engine.exe").read_bytes() == tamper.read_bytes(), "the planted file was written to"
        # Made with an access list of its own: only SYSTEM and the
        # Administrators may write, the user reads, nothing is inherited.
        [made] = [line for line in r.debug if line.startswith(f" ==== setup folder {folder} made with ")]
        owner, protected, entries = access_entries(made.rsplit(" ", 1)[1])
        assert owner == "BA" and protected
        assert {sid for flags, rights, sid in entries if rights == "FA"} == {"SY", "BA"}
        assert all(rights == "0x1200a9" for flags, rights, sid in entries if sid not in ("SY", "BA")), entries
        assert {sid for flags, rights, sid in entries} >= {"SY", "BA", "OW"}
        assert all(flags == "OICI" for flags, rights, sid in entries), "an inherited or uninheritable entry"
        assert r.left == []
    finally:
        shutil.rmtree(planted, ignore_errors=True)


@pytest.mark.parametrize("named", [False, True], ids=["the-setup-executable", "named-by-SpanDiskFName1"])
def test_the_checked_package_and_the_setup_folder_cannot_be_changed_while_the_run_uses_them(
        setup_exe, run_setup, wine, programs, temp_dir, named):
    exe = setup_exe()
    package, args = exe, []
    if named:
        # The same product's package in a file of its own.
        package = exe.with_name("payload.bin")
        shutil.copy(exe, package)
        args = [f"/SpanDiskFName1={wine.to_win(package)}"]
    tamper = programs.win("tamper")
    # From the moment the first file appears in the setup folder (the
    # package has been checked) until the engine starts, a second or more.
    watcher = wine.start(tamper, ["watch", wine.to_win(temp_dir), "Engine.exe", "60",
                                  "write=" + wine.to_win(package), "renamefolder"])
    try:
        r = run_setup(exe, args)
        watcher.wait(60)
    finally:
        watcher.kill()
    seen = parse_key_values(watcher.output())
    assert "folder" in seen, watcher.output()
    assert {k: seen.get(k) for k in ("write", "rename", "delete", "renamefolder")} == dict.fromkeys(
        ("write", "rename", "delete", "renamefolder"), "refused"), watcher.output()
    assert r.code == 0
    assert files_of(r.report_text)["readme.txt"][0] == len(README)
    assert r.left == []
    # Once the run has ended the file is open to changes again: the
    # refusals were the run's own hold.
    after = wine.run(tamper, ["try", "write=" + wine.to_win(package)])
    assert parse_key_values(after.stdout)["write"] == "done", after.stdout


# ------------------------------------------------ nothing is written through a link

@pytest.mark.parametrize("link", ["hard", "symbolic"])
def test_a_link_at_the_lock_name_is_never_followed(setup_exe, run_setup, wine, temp_dir, tmp_path, link):
    exe = setup_exe()
    stamp = int(time.time()) // 2 * 2
    os.utime(exe, (stamp, stamp))
    name = setup_folder_name(exe)
    outside = tmp_path / "outside.txt"
    outside.write_bytes(README)
    lock = temp_dir / f"{name}.lock"
    (os.link if link == "hard" else os.symlink)(outside, lock)
    try:
        r = run_setup(exe)
        assert r.code == 0
        # The name is taken by the link: the run takes the next one, and the
        # file the link leads to is neither emptied nor deleted.
        assert r.report["exedir"] == f"{wine.to_win(temp_dir)}\\{name}_1", r.report["exedir"]
        assert outside.read_bytes() == README
    finally:
        lock.unlink()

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
import struct
import time

import pytest

from helpers import agent_watcher, files_of, package_manifest, parse_key_values, wait_until, with_invoker_level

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


# ------------------------------------------- the file read is the file that runs

PLANTED = b"Planted by another process.\r\n"


def web_stub_manifest(base):
    """A web stub that takes its package from a folder (no download, no
    question) and leaves itself as the product's agent."""
    return f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/setup.exe

[Options]
WebStub = 1
InstallsAgent = 1

[Config]
UpdateURL = http://127.0.0.1/updates
InfoFile = Demo.info
AgentName = agent.exe
UpdateToken = demo-token

[Download]
URL = {base}
FileName = real.exe
WebToken = demo-web
SizeOf = ${{WORK}}/real/real.exe

[Language English]
s0 = Demo Web Setup
"""


@pytest.fixture
def started_file(tmp_path, build_package, wine, setup_exe):
    """started_file(kind) -> (the genuine file a user starts, a valid package
    of the same stub put under its name by another process: its readme is
    another file, planted.txt)."""
    def build(kind):
        planted_work = tmp_path / "planted"
        planted_work.mkdir(exist_ok=True)
        (planted_work / "planted.txt").write_bytes(PLANTED)
        build_package(package_manifest("setup.exe") + "\n[File planted]\nSource = ${WORK}/planted.txt\n",
                      planted_work)
        planted = planted_work / "setup.exe"
        if kind == "setup":
            return setup_exe(), planted
        work = tmp_path / kind
        work.mkdir()
        if kind == "web-stub":
            real = work / "real"
            real.mkdir()
            (real / "readme.txt").write_bytes(README)
            build_package(package_manifest("real.exe") + "\n[Download]\nWebToken = demo-web\n"
                          "\n[File readme]\nSource = ${WORK}/readme.txt\n", real)
            build_package(web_stub_manifest(wine.to_win(real)), work)
            return work / "setup.exe", planted
        # A spanned package started from its medium: stage 1 hands over to
        # its Y_ copy, which must be the genuine program.
        (work / "d0.bin").write_bytes(os.urandom(400000))
        build_package(package_manifest("setup.exe") + "\n[File d0]\nSource = ${WORK}/d0.bin\n"
                      "\n[Span]\nPartSize = 420000\nLayout = relaunch\n", work)
        return work / "setup.exe", planted
    return build


@pytest.mark.parametrize("kind", ["setup", "web-stub", "spanned"])
def test_a_package_put_under_the_started_files_name_before_its_first_instruction_is_never_read(
        started_file, run_setup, wine, programs, temp_dir, kind):
    exe, planted = started_file(kind)
    genuine = exe.read_bytes()
    # tamper starts the file suspended, renames it and puts the planted
    # package under its name, then lets it run: the race won outright.
    r = run_setup(programs.win("tamper"), ["swapstart", "early", wine.to_win(exe), wine.to_win(planted)],
                  answers=["enter"])
    seen = parse_key_values(r.stdout)
    assert seen.get("rename") == "done" and seen.get("planted") == "done", r.stdout
    assert exe.read_bytes() == planted.read_bytes() and exe.with_name("setup.exe.started").read_bytes() == genuine
    # Nothing of the planted package was read: no engine ran, no folder or
    # copy was made, and the run says why.
    assert r.code == 1620 and seen["exit"] == "1620"
    assert r.report == {}, r.report_text
    assert " ==== this is not the file that was started, or it cannot be held: nothing of it is read" in r.debug_text
    [box] = r.boxes
    assert box["caption"] == "Error" and "it was replaced, or another program holds it" in box["text"], box
    assert "STUB START" in r.debug_text and "SETUP_" not in r.debug_text
    assert r.left == []


@pytest.mark.parametrize("kind", ["setup", "web-stub"])
def test_the_started_file_cannot_be_renamed_once_it_runs_and_its_own_engine_runs(
        started_file, run_setup, wine, programs, temp_dir, kind):
    exe, planted = started_file(kind)
    genuine = exe.read_bytes()
    seen_agent = {}
    watcher = agent_watcher(temp_dir, seen_agent) if kind == "web-stub" else None
    # Once the stub window's loop runs (setup begins a second later), the
    # file is held: it can be neither renamed nor replaced.
    r = run_setup(programs.win("tamper"), ["swapstart", "late", wine.to_win(exe), wine.to_win(planted)],
                  env={"TESTENGINE_DETACH_DIALOG_MS": "3000"} if watcher else None)
    if watcher:
        watcher.join()
    seen = parse_key_values(r.stdout)
    assert seen.get("rename") == "refused", r.stdout
    assert exe.read_bytes() == genuine
    assert r.code == 0 and seen["exit"] == "0"
    # The genuine package's engine ran, with the genuine files beside it.
    assert set(files_of(r.report_text)) == {"Engine.exe", "readme.txt"} | ({"agent.exe"} if watcher else set())
    if watcher:
        # The agent the web stub left is the web stub itself (marked as
        # agent, asking for no rights of its own).
        package_end = struct.unpack_from("<I", genuine, 252)[0]
        expected = with_invoker_level(bytearray(genuine[:package_end]))
        expected[package_end - 74 + 69] = 1
        assert seen_agent.get("bytes") == bytes(expected)
    assert r.left == []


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

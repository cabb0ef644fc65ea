"""A packaged setup run from start to finish, the way a user meets it: a
real package made by stubpack on the real stub.exe, the test engine as its
launch record, message boxes answered by boxdriver, and what is left in the
temp folder afterwards."""
import os
import re
import struct
import subprocess
from pathlib import Path

import pytest

from helpers import (agent_watcher, authenticode_sign, files_of, package_manifest, parse_key_values, user_temp_folder,
                     values_of, with_invoker_level)

README = b"Read me first.\r\n"
LICENSE = b"Use it well.\r\n" * 100
BIG = bytes(range(256)) * (6 * 1024 * 1024 // 256)  # 6 MiB: the builder makes 5 MiB chunks


def manifest(output="setup.exe", *, options="", files="", launch="Engine.exe*", engine=""):
    return package_manifest(output, options=options, launch=launch, engine=engine) + files


FILES = """
[File readme]
Source = ${WORK}/readme.txt
Stamp = 2024-03-05 14:30:20

[File big]
Source = ${WORK}/big.bin
Name = big.bin

[File stored]
Source = ${WORK}/readme.txt
Name = stored.txt
Compression = stored

[File joined1]
Source = ${WORK}/readme.txt
Name = joined.txt

[File joined2]
Source = ${WORK}/license.txt
Name = joined.txt
"""


@pytest.fixture
def package(tmp_path, build_package):
    """package(text, name=...) -> path of the built setup executable."""
    def build(text, output="setup.exe", folder="pkg"):
        work = tmp_path / folder
        work.mkdir(exist_ok=True)
        (work / "readme.txt").write_bytes(README)
        (work / "big.bin").write_bytes(BIG)
        (work / "license.txt").write_bytes(LICENSE)
        build_package(text, work)
        return work / output
    return build


def test_a_normal_run_extracts_everything_and_passes_the_engines_exit_code_on(package, run_setup, wine):
    exe = package(manifest(files=FILES))
    r = run_setup(exe, ["/S", "/X=1"], env={"TESTENGINE_EXIT": "7", "TESTENGINE_DELETE_ATOM": "1"})
    assert r.code == 7
    report = r.report
    # "<setup folder>\Engine.exe" /S /X=1 /TH_ID=_<thread> /OriginExe="<exe>"
    folder = report["exedir"]
    assert re.fullmatch(r"C:\\users\\[^\\]+\\Temp\\SETUP_\d+", folder), folder
    token = report["token"]
    assert re.fullmatch(r"_\d+", token)
    assert report["commandline"] == (f'"{folder}\\Engine.exe" /S /X=1 /TH_ID={token} '
                                     f'/OriginExe="{wine.to_win(exe)}"')
    assert report["atomfound"] == "1" and report["atomdeleted"] == "1"
    assert report["show"] == "5"  # SW_SHOW: a foreground run
    files = files_of(r.report_text)
    assert set(files) == {"Engine.exe", "readme.txt", "big.bin", "big.bin.00002", "stored.txt", "joined.txt"}
    assert files["readme.txt"][0] == len(README) and files["stored.txt"][0] == len(README)
    assert (files["big.bin"][0], files["big.bin.00002"][0]) == (5 * 1024 * 1024, 1024 * 1024)
    # Records of one name are one file, in record order.
    assert files["joined.txt"][0] == len(README) + len(LICENSE)
    # The stamp is local time of the build machine's time zone; Wine's is UTC here.
    assert files["readme.txt"][1] == "2024-03-05 14:30:20"
    assert "\r\nFileInfo.FilesCount=7\r\n" in r.debug_text
    assert r.left == [], "the setup folder must be gone"


def test_hidden_run_asks_nothing_and_starts_the_engine_hidden(package, run_setup):
    exe = package(manifest(options="ConfirmExtraction = 1"))
    r = run_setup(exe, ["/hide", "/Q"])
    assert r.code == 0 and r.boxes == []
    assert " /hide /Q /TH_ID=" in r.report["commandline"]
    assert r.report["show"] == "0"  # SW_HIDE
    assert "========= ForegroundOp=FALSE ==========" in r.debug_text
    assert r.left == []


def test_the_confirmation_asks_before_extracting(package, run_setup):
    exe = package(manifest(options="ConfirmExtraction = 1"))
    yes = run_setup(exe, answers=["key:Y"])
    [box] = yes.boxes
    assert box["caption"] == "Confirm" and box["buttons"] == "&Yes|&No"
    assert box["text"].startswith(r"CONFIRM\n\nOndrix will extract files to your Temp Drive (C:)\n")
    assert re.search(r"\\n\\nEstimated space required on your Temp drive is: \\t  0\.\d{3} MB\\n", box["text"]), box["text"]
    assert box["text"].endswith(r"\n\nContinue with Setup?\n\n")
    assert yes.code == 0 and yes.report["exitcode"] == "0"

    no = run_setup(exe, answers=["key:N"])
    assert no.code == 1602
    assert no.report == {} and no.left == []


# ---------------------------------------------------------------- damage

def inspect_records(programs, exe):
    """(offset, kind, stored length, name) of each record, from stubpack."""
    out = subprocess.run([str(programs.stubpack), "inspect", str(exe)], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"\s+\d+\s+([\d,]+)\s+(deflated|stored)\s+([\d,]+)\s+[\d,]+\s+\S+ \S+\s+(.*)$", line)
        if m:
            rows.append((int(m.group(1).replace(",", "")), m.group(2), int(m.group(3).replace(",", "")),
                         m.group(4)))
    return rows


def spoil_inflate(data, rows):
    offset, _, length, _ = [r for r in rows if r[3] == "big.bin"][0]
    at = offset + 4 + length // 2
    data[at:at + 16] = bytes(b ^ 0xA5 for b in data[at:at + 16])


def spoil_name(data, rows):
    offset, _, length, _ = [r for r in rows if r[3] == "stored.txt"][0]
    at = data.index(b"|stored.txt|", offset)
    data[at + 1:at + 11] = b"..\\tor.txt"


def spoil_device_name(data, rows):
    # COM with a superscript one (byte B9 in the ANSI code page): Windows
    # opens the serial port for it, whatever the extension.
    offset, _, length, _ = [r for r in rows if r[3] == "stored.txt"][0]
    at = data.index(b"|stored.txt|", offset)
    data[at + 1:at + 11] = b"COM\xb9.a.txt"


def spoil_launch(data, rows):
    # The stored launch record loses its "*".
    offset = [r for r in rows if r[3] == "Engine.exe*"][0][0]
    at = data.index(b"|Engine.exe*|", offset)
    data[at + 11:at + 12] = b"x"


def spoil_length(data, rows):
    offset = [r for r in rows if r[3] == "stored.txt"][0][0]
    struct.pack_into("<i", data, offset, -0x7FFF0000)


def trailer_offset(data):
    """Where the trailer starts: 74 bytes before the package end pointer."""
    return struct.unpack_from("<I", data, 252)[0] - 74


def spoil_header_length(data, rows):
    # The configuration block's length turned negative (it used to be read
    # as its absolute value).
    start = struct.unpack_from("<I", data, trailer_offset(data) + 4)[0]
    at = start + 4 + struct.unpack_from("<i", data, start)[0]
    struct.pack_into("<i", data, at, -struct.unpack_from("<i", data, at)[0])


def spoil_end_pointer(data, rows):
    # Past the end of the file (it used to fall back to the file's end).
    struct.pack_into("<I", data, 252, len(data) + 4096)


def spoil_magic(data, rows):
    # No package at all, though its "continues" bit asks for a second disk.
    at = trailer_offset(data)
    struct.pack_into("<I", data, at + 12, 0)
    data[at + 65] |= 0x02


@pytest.mark.parametrize("spoil, reason", [
    (spoil_inflate, ""),
    (spoil_name, "is not a plain file name"),
    (spoil_device_name, "is not a plain file name"),
    (spoil_length, "remain before the trailer"),
    (spoil_launch, "The package names no program to start."),
    (spoil_header_length, "header block 2 has a negative length"),
    (spoil_end_pointer, "holds no package"),
    (spoil_magic, "holds no package"),
], ids=["inflate", "unsafe-name", "superscript-device-name", "length", "no-launch-record", "negative-header-block", "end-pointer", "no-magic"])
def test_a_damaged_package_says_why_starts_nothing_and_leaves_nothing(package, run_setup, programs, spoil, reason):
    exe = package(manifest(files=FILES, engine="Compression = stored"))
    data = bytearray(exe.read_bytes())
    spoil(data, inspect_records(programs, exe))
    exe.write_bytes(bytes(data))
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620
    [box] = r.boxes
    assert box["caption"] == "Error"
    assert box["text"].startswith(r"ERROR\n\nBad CRC!\nThis indicates that your setup file might be corrupted...")
    # After an empty line, the reason (for a record that fails to inflate,
    # zlib's own words).
    assert re.search(r"corrupted\.\.\.\\n\\n\S", box["text"]), box["text"]
    assert reason in box["text"]
    assert r.report == {}, "no engine may start"
    assert r.left == []
    assert not (Path(exe).parent / "tor.txt").exists()


# ------------------------------------------------------ the engine's end

def test_the_stub_waits_for_the_engines_dialog_and_writes_the_agent_copy(package, run_setup, temp_dir, programs):
    exe = package(manifest(options="InstallsAgent = 1"))
    seen = {}
    watcher = agent_watcher(temp_dir, seen)
    r = run_setup(exe, env={"TESTENGINE_DETACH_DIALOG_MS": "3000"})
    watcher.join()
    assert r.code == 0
    # The dialog outlived the engine; the stub waited until it closed.
    assert values_of(r.report_text, "dialogshown") == ["1"] and values_of(r.report_text, "dialogclosed") == ["1"]
    assert "agent.exe" in files_of(r.report_text)

    # The package up to its first record with the end pointer cleared and
    # the manifest asking for no rights (same length), then the agent
    # trailer.
    data = exe.read_bytes()
    first = inspect_records(programs, exe)[0][0]
    expected = bytearray(data[:first])
    struct.pack_into("<I", expected, 252, 0)
    with_invoker_level(expected)
    assert seen.get("bytes", b"").count(b'level="asInvoker"           ') == 1
    trailer = bytearray(data[-74:])
    trailer[69] = 1
    struct.pack_into("<I", trailer, 70, 74)
    assert seen.get("bytes") == bytes(expected + trailer)
    assert r.left == []


def test_an_engine_that_exits_with_259_does_not_keep_the_stub_waiting(package, run_setup):
    # 259 is what an exit code query answers while a process still runs.
    exe = package(manifest())
    r = run_setup(exe, ["/hide"], env={"TESTENGINE_EXIT": "259"}, timeout=60)
    assert r.code == 259
    assert r.report["exitcode"] == "259" and r.left == []


def test_an_engine_that_cannot_be_started_is_reported_and_fails_the_run(package, run_setup):
    # The launch record is no program at all.
    exe = package(manifest().replace("Source = ${TESTENGINE}", "Source = ${WORK}/readme.txt"))
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1603
    [box] = r.boxes
    assert box["caption"] == "Error"
    # The log writes a backslash doubled and a line break as \n.
    assert re.search(r"\\\\SETUP_\d+\\\\Engine\.exe\\n\\nUnable to start the setup program!\\n\\n\S",
                     box["text"]), box["text"]
    # The system's reason names the program where its text has a place for
    # a name, never "%1".
    reason = box["text"].split("Unable to start the setup program!")[1]
    assert "%1" not in reason and re.search(r"SETUP_\d+\\\\Engine\.exe", reason), reason
    assert r.left == []
    # Unattended, the failure is only in the exit code.
    quiet = run_setup(exe, ["/hide"])
    assert quiet.code == 1603 and quiet.boxes == [] and quiet.left == []


def test_an_ordinary_setup_leaves_shortcut_files_named_beside_it_alone(package, run_setup, wine):
    exe = package(manifest())
    folder = exe.parent
    target = folder / "victim.lnk"
    target.write_bytes(b"keep me")
    (folder / "Demo.original").write_text(f"[UnInstall]\r\nStartUpLink={wine.to_win(target)}\r\n"
                                          f"CheckforNewUpdateLink={wine.to_win(target)}\r\n")
    (folder / "Demo.info").write_text("[NewSetup]\r\nRemoveStartUpShortcut=1\r\nRemoveCheckForNewUpdateShortcut=1\r\n")
    r = run_setup(exe, env={"TESTENGINE_DELETE_ATOM": "1"})
    assert r.code == 0
    assert target.read_bytes() == b"keep me"


def test_read_only_files_the_engine_leaves_are_removed(package, run_setup):
    exe = package(manifest())
    r = run_setup(exe, env={"TESTENGINE_READONLY": "engine.log"})
    assert "engine.log" in files_of(r.report_text)
    assert r.code == 0 and r.left == []


# ------------------------------------------------------------ temp space

@pytest.fixture
def small_temp(wine, small_drive):
    """TEMP and TMP on the 16 MiB drive E: for the programs started next."""
    with user_temp_folder(wine, "E:\\"):
        yield small_drive


def test_a_temp_drive_too_small_moves_the_setup_to_the_roomiest_fixed_drive(package, run_setup, small_temp, wine):
    # 40 MiB needed beyond the files, 16 MiB on the temp drive.
    exe = package(manifest(options="ConfirmExtraction = 1", files=FILES) + "\n[Space]\nExtra = 40M\n")
    r = run_setup(exe, answers=["key:Y"])
    assert r.code == 0
    folder = r.report["exedir"]
    assert re.fullmatch(r"C:\\TEMP(\\TEMP)?_\d{5,6}", folder), folder
    # The question is asked about the drive the files go to.
    [box] = r.boxes
    assert "Temp Drive (C:)" in box["text"]
    assert not wine.from_win(folder).exists(), "the alternative setup folder must be gone"
    assert not list(small_temp.glob("SETUP_*")), "nothing may stay on the temp drive"
    assert not (wine.drive_c / "TEMP").exists() or not any((wine.drive_c / "TEMP").iterdir())


def test_a_package_signed_after_packing_still_runs(package, run_setup, tmp_path):
    exe = package(manifest(files=FILES))
    signed = authenticode_sign(exe, exe.with_name("signed.exe"), tmp_path)
    assert len(signed.read_bytes()) > len(exe.read_bytes())  # the signature follows the package
    r = run_setup(signed)
    assert r.code == 0
    assert files_of(r.report_text)["big.bin.00002"][0] == 1024 * 1024
    assert r.left == []


def test_a_full_disk_is_reported_once_and_starts_no_engine(package, run_setup, small_temp, tmp_path):
    # The package understates its needs, so the 16 MiB temp drive is used
    # and fills up: both 10 MiB files cannot fit.
    (tmp_path / "pkg").mkdir(exist_ok=True)
    for name in ("one.bin", "two.bin"):
        (tmp_path / "pkg" / name).write_bytes(os.urandom(10 * 1024 * 1024))
    files = "\n".join(f"[File {n}]\nSource = ${{WORK}}/{n}.bin\n" for n in ("one", "two"))
    exe = package(manifest(files=files) + "\n[Space]\nTable = 1 1 1 1 1 1 1 1 1\n")
    r = run_setup(exe, ["/hide"], answers=["enter"])
    assert r.code == 1603
    [box] = r.boxes  # one box per process, whatever else fails
    assert box["caption"] == "Error"
    assert "Unable to save Extracted File!" in box["text"]
    assert "Bytes Free: " in box["text"]
    assert r.report == {}, "no engine may start"
    assert not list(small_temp.glob("SETUP_*"))


@pytest.mark.parametrize("name, writes_agent", [("SETUP.EXE", True), ("setup.bin", False)])
def test_the_agent_copy_depends_on_the_packages_extension(package, run_setup, name, writes_agent):
    built = package(manifest(options="InstallsAgent = 1"))
    exe = built.with_name(name)
    built.rename(exe)
    r = run_setup(exe)
    assert r.code == 0
    assert ("agent.exe" in files_of(r.report_text)) == writes_agent


@pytest.mark.parametrize("needed, moved", [(16 * 1024 * 1024, True), (16 * 1024 * 1024 - 1, False)],
                         ids=["equal-is-short", "one-byte-less-fits"])
def test_free_space_equal_to_the_need_counts_as_short(package, run_setup, small_temp, needed, moved):
    exe = package(manifest() + "\n[Space]\nTable = " + " ".join([str(needed)] * 9) + "\n")
    r = run_setup(exe, ["/hide"])
    assert r.code == 0
    assert r.report["exedir"].startswith("C:\\TEMP" if moved else "E:\\SETUP_"), r.report["exedir"]

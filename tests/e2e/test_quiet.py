"""Quiet runs (/quiet) and the setup log (/log=), the way a deployment tool
meets them: every box a setup run and a web stub can show today, met in a
quiet run, where none is shown and nothing waits for an answer. The run
ends with the exit code of docs/exit-codes.md, and its log (every line of
the debug channel with a time stamp) says what happened: each box's
caption and text and the answer it was given, the engine's command line
and exit code, and the run's exit code. A box that waited would hold the
run until run_setup's time-out fails the test."""
import re

import pytest

from agent_fixture import ini
from helpers import package_manifest, parse_key_values, wait_until
from test_setup_run import FILES, inspect_records, manifest, package, small_temp, spoil_inflate  # noqa: F401
from test_spanned import medium  # noqa: F401
from test_update import journey, publish_inform  # noqa: F401
from test_web_stub import REAL, publish, real_package, web_stub  # noqa: F401

STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  ")
# Boxes suppressed by a quiet run, as the log has them: the box, then its answer.
BOX = re.compile(r"^\d+ ==== box \[(?P<caption>[^\]]*)\] (?P<text>.*)$")
TAKEN = re.compile(r"^\d+ ==== box not shown \(quiet run\), taken as (?P<answer>\w+)$")

# Every run must end well within this (the fixed waits of a run are about
# 6 s); a box that waited for an answer would hold it until then.
TIMEOUT = 60


def log_lines(path):
    """The lines of a log without their time stamps; every line must have one."""
    text = path.read_bytes().decode("latin-1")
    assert text.endswith("\r\n"), text[-200:]
    lines = text[:-2].split("\r\n")
    bad = [line for line in lines if not STAMP.match(line)]
    assert not bad, bad[:5]
    return [line[25:] for line in lines]


def quiet_boxes(lines):
    """(caption, text, answer) of each box the log names, in order."""
    boxes = []
    for i, line in enumerate(lines):
        m = BOX.match(line)
        if m:
            taken = TAKEN.match(lines[i + 1]) if i + 1 < len(lines) else None
            assert taken, f"a box that was not taken at once: {lines[i:i + 2]}"
            boxes.append((m["caption"], m["text"], taken["answer"]))
    return boxes


def check_boxes(found, expected):
    """expected: (caption, start of the text, answer) for each box."""
    assert [(c, a) for c, _, a in found] == [(c, a) for c, _, a in expected], found
    for (_, text, _), (_, start, _) in zip(found, expected):
        assert text.startswith(start), (text, start)


def spoil_checksum(exe, programs):
    data = bytearray(exe.read_bytes())
    spoil_inflate(data, inspect_records(programs, exe))
    exe.write_bytes(bytes(data))


# ------------------------------------------------------------ setup runs

# id, manifest, how the package is spoilt after building, test-engine
# environment, exit code, boxes (caption, start of the text, answer).
SETUP_CASES = [
    ("engine-runs", manifest(files=FILES), None, {"TESTENGINE_EXIT": "5"}, 5, []),
    ("confirmation-question", manifest(options="ConfirmExtraction = 1"), None, {}, 0,
     [("Confirm", "Ondrix will extract files to your Temp Drive (C:) | Estimated space required", "Yes")]),
    ("damaged-package", manifest(files=FILES, engine="Compression = stored"), spoil_checksum, {}, 1620,
     [("Error", "Bad CRC! | This indicates that your setup file might be corrupted... | ", "OK")]),
    ("engine-not-startable", manifest().replace("Source = ${TESTENGINE}", "Source = ${WORK}/readme.txt"), None, {},
     1603, [("Error", "", "OK")]),
]


@pytest.mark.parametrize("text, spoil, env, code, boxes", [c[1:] for c in SETUP_CASES],
                         ids=[c[0] for c in SETUP_CASES])
def test_a_quiet_setup_shows_no_box_and_ends_with_the_documented_code(package, run_setup, programs, tmp_path, wine,
                                                                      text, spoil, env, code, boxes):
    exe = package(text)
    if spoil:
        spoil(exe, programs)
    log = tmp_path / "logs" / "setup.log"
    log.parent.mkdir()
    r = run_setup(exe, ["/quiet", f'/log={wine.to_win(log)}', "/S"], env=env, timeout=TIMEOUT)
    assert r.code == code
    assert r.boxes == []
    lines = log_lines(log)
    check_boxes(quiet_boxes(lines), boxes)
    assert f" ==== exit code {code}" in "\n".join(lines)
    assert r.left == []
    if code == 1603:
        [box] = quiet_boxes(lines)
        assert re.search(r"\\SETUP_\d+\\Engine\.exe \| Unable to start the setup program! \| \S", box[1]), box
    if not r.report:
        return
    # The engine ran hidden, with /hide added (and the log switch, for an
    # engine that writes into the same log), and the log has its command
    # line and exit code.
    command = r.report["commandline"]
    assert f" /quiet /log={wine.to_win(log)} /S /hide /TH_ID=" in command, command
    assert r.report["show"] == "0"
    [started] = [line for line in lines if " ==== WinExec(Engine.exe) >>" in line]
    assert started.endswith(command + "<<")
    assert any(line.endswith(f" ==== the engine ended, exit code {code}") for line in lines), lines


def test_a_quiet_setup_on_a_short_drive_declines_and_a_full_disk_fails(package, run_setup, small_temp, wine,
                                                                       tmp_path):
    # No other fixed drive can take the files: a file stands where the
    # probe of C: would make its folder.
    blocker = wine.drive_c / "TEMP"
    if blocker.is_dir():
        blocker.rmdir()  # an empty one an earlier test left
    blocker.write_text("not a folder")
    try:
        log = tmp_path / "short.log"
        exe = package(manifest() + "\n[Space]\nTable = " + " ".join(["40000000"] * 9) + "\n")
        r = run_setup(exe, ["/quiet", f"/log={wine.to_win(log)}"], timeout=TIMEOUT)
        assert r.code == 1602
        assert r.report == {}, "no engine may start"
        check_boxes(quiet_boxes(log_lines(log)), [("Confirm", "Limited Free Space on your Temp Drive! (E:)", "No")])
    finally:
        blocker.unlink()

    # The package understates its needs: the drive fills up.
    for name in ("one.bin", "two.bin"):
        (tmp_path / "pkg" / name).write_bytes(bytes(10 * 1024 * 1024))
    files = "\n".join(f"[File {n}]\nSource = ${{WORK}}/{n}.bin\nCompression = stored\n" for n in ("one", "two"))
    exe = package(manifest(output="full.exe", files=files) + "\n[Space]\nTable = 1 1 1 1 1 1 1 1 1\n",
                  output="full.exe")
    log = tmp_path / "full.log"
    r = run_setup(exe, ["/quiet", f"/log={wine.to_win(log)}"], timeout=TIMEOUT)
    assert r.code == 1603 and r.report == {}
    [box] = quiet_boxes(log_lines(log))
    assert box[0] == "Error" and box[2] == "OK" and "Unable to save Extracted File!" in box[1], box
    assert not list(small_temp.glob("SETUP_*"))


def test_a_disk_prompt_in_a_quiet_spanned_run_ends_as_cancelled(medium, run_setup, tmp_path, temp_dir, wine):
    exe = medium("stub-first")
    (exe.parent / "setup.exe.002").unlink()
    log = tmp_path / "span.log"
    r = run_setup(exe, ["/quiet", f"/log={wine.to_win(log)}"], timeout=TIMEOUT)
    assert r.code == 1602 and r.report == {}
    check_boxes(quiet_boxes(log_lines(log)), [("Attention", "Please insert DISK #2 and press OK to continue", "Cancel")])
    assert not list(temp_dir.glob("SETUP_*"))


def test_a_quiet_start_from_the_medium_waits_for_its_copy_and_ends_with_its_code(medium, wine, tmp_path, temp_dir):
    # A relaunching package hands over to its copy in the temp folder; a
    # deployment tool still learns how the setup ended.
    exe = medium("relaunch")
    log, report = tmp_path / "relaunch.log", tmp_path / "report.txt"
    r = wine.run(exe, ["/quiet", f"/log={wine.to_win(log)}"], cwd=exe.parent, timeout=TIMEOUT, keep_children=True,
                 env={"TESTENGINE_REPORT": wine.to_win(report), "TESTENGINE_EXIT": "3010"})
    assert r.code == 3010
    assert parse_key_values(report.read_text("latin-1"))["exitcode"] == "3010"
    lines = log_lines(log)
    # Both processes wrote into the one log: the copy's end, then the medium's.
    ends = [line for line in lines if re.match(r"\d+ ==== exit code 3010$", line)]
    assert len({line.split()[0] for line in ends}) == 2, ends
    # The copy deletes itself once it has ended.
    wait_until(lambda: not list(temp_dir.glob("SETUP_*")), 60, "the copy to delete itself and its folder",
               context=lambda: sorted(p.name for p in temp_dir.iterdir()))


@pytest.mark.parametrize("case", ["folder", "missing-folder", "hard-link"])
def test_a_log_that_cannot_be_written_ends_the_run_before_anything_is_installed(case, package, run_setup, tmp_path,
                                                                               wine):
    exe = package(manifest())
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"a file the run must not touch\r\n")
    if case == "folder":
        log = tmp_path / "taken"  # a folder stands where the log would be
        log.mkdir()
    elif case == "missing-folder":
        log = tmp_path / "no such folder" / "setup.log"
    else:
        # A second name of a file elsewhere: appending would change that file.
        log = tmp_path / "setup.log"
        log.hardlink_to(outside)
    r = run_setup(exe, ["/quiet", f"/log={wine.to_win(log)}"], timeout=TIMEOUT)
    assert r.code == 1622, r.debug
    assert r.report == {} and r.left == [], (r.report, r.left)
    said = [line for line in r.debug if "cannot be written" in line]
    assert said and wine.to_win(log) in said[0], r.debug
    assert outside.read_bytes() == b"a file the run must not touch\r\n"
    if case == "hard-link":
        assert "link" in said[0], said

    # Where a person is at the screen, a box says why and what to do.
    r = run_setup(exe, [f"/log={wine.to_win(log)}"], answers=["enter"], timeout=TIMEOUT)
    assert r.code == 1622 and r.report == {}
    [box] = r.boxes
    assert box["caption"] == "Error" and "The log file cannot be written" in box["text"], box
    assert "Nothing was installed" in box["text"], box


def test_a_log_holds_the_command_line_so_that_it_runs_nothing(package, run_setup, tmp_path, wine):
    exe = package(manifest())
    # The log named like a script, and a command line that would be one.
    log = tmp_path / "x.cmd"
    r = run_setup(exe, ["&mkdir", "C:\\pwn", "|", "%PATH%", "/quiet", f"/log={wine.to_win(log)}"], timeout=TIMEOUT)
    assert r.code == 0, r.debug
    start = [line for line in log_lines(log) if " ==== STUB START ====>" in line]
    assert len(start) == 1 and "\\x26mkdir C:\\pwn \\x7C \\x25PATH\\x25 /quiet" in start[0], start
    assert not any(c in start[0] for c in "&|%^"), start
    # Every line is text: none is a bare time stamp.
    assert all(line.strip() for line in log_lines(log))


def test_a_log_is_appended_to_by_run_after_run(package, run_setup, tmp_path, wine):
    exe = package(manifest())
    # An existing log is appended to, the runs one after the other.
    log = tmp_path / "twice.log"
    log.write_bytes(b"2000-01-01 00:00:00.000  an earlier line\r\n")
    for _ in range(2):
        assert run_setup(exe, ["/quiet", f"/log={wine.to_win(log)}"], timeout=TIMEOUT).code == 0
    lines = log_lines(log)
    assert lines[0] == "an earlier line"
    assert len([line for line in lines if " ==== STUB START ====>" in line]) == 2


# ------------------------------------------------------------- web stubs

@pytest.mark.parametrize("case, code, boxes", [
    ("question", 7, []),
    ("missing", 1620, [("Error", "404 File Not Found... | URL: ", "OK")]),
    ("server-error", 1603, [("Error", f"{REAL} --- Server answered 500", "OK")]),
    ("foreign", 1620, [("Error", "Bad Secret Token!", "OK")]),
    ("no-connection", 1603, [("Error", "No valid Internet Connection. | Can not Download File!", "OK")]),
    ("names-nothing", 1620, [("Error", "Bad CRC! | ", "OK")]),
])
def test_a_quiet_web_stub_shows_no_box_and_ends_with_the_documented_code(web_stub, real_package, nginx, fault_server,
                                                                         run_setup, tmp_path, wine, case, code, boxes):
    env = {"TESTENGINE_EXIT": "7"}
    if case == "foreign":
        publish(real_package(web_token="someone-else", folder="foreign"), nginx.root / "dl")
    else:
        publish(web_stub.real, nginx.root / "dl")
    url = {"missing": nginx.url + "/missing", "server-error": fault_server.url + "/status/500"}.get(case,
                                                                                                 nginx.url + "/dl")
    exe = web_stub(url, options="ConfirmDownload = 1", file_name="" if case == "names-nothing" else REAL)
    if case == "no-connection":
        env["WINEDLLOVERRIDES"] = "wininet="
    log = tmp_path / "web.log"
    r = run_setup(exe, ["/quiet", f"/log={wine.to_win(log)}"], env=env, timeout=TIMEOUT)
    assert r.code == code
    lines = log_lines(log)
    check_boxes(quiet_boxes(lines), boxes)
    # The download is not asked about, as with /hide: it goes on.
    assert not [line for line in lines if "INTERNET DOWNLOAD" in line]
    if code == 7:
        assert r.report["show"] == "0"
        assert f" /quiet /log={wine.to_win(log)} /hide " in r.report["commandline"], r.report["commandline"]
        assert [a.status for a in nginx.access_log(wait_for=1) if a.path == "/dl/" + REAL] == [200]
    else:
        assert r.report == {}
    assert r.left == []


# ---------------------------------------------------------------- the agent

def test_a_quiet_agent_updates_informs_and_reports_without_a_box(journey, wine, tmp_path):
    j, agent = journey, journey.agent
    log = tmp_path / "logs" / "agent.log"
    log.parent.mkdir()
    j.start_product()
    agent.start("/quiet", f"/log={wine.to_win(log)}", env=j.env)
    agent.wait_started()

    def run(check=("check",), until="PerformAutoUpdate() - END"):
        before, lines_before = len(agent.trace()), len(log_lines(log))
        agent.ctl(*check)
        agent.wait_for(lambda: until in agent.trace()[before:], 90, until)
        # The log's lines are written as they happen, on the agent's one
        # thread: once a later tick (or the end of the process) is in the
        # log, every line of the tick that did the work is there too.
        done_at = len(log_lines(log))
        wait_until(lambda: any("AutoUpdateTimerCount=" in line or "==== STUB END ====" in line
                               for line in log_lines(log)[done_at:]), 30, "the next tick in the log",
                   context=lambda: "\n".join(log_lines(log)[-20:]))
        return agent.trace()[before:], log_lines(log)[lines_before:]

    # 1. Every question of an update: the download and the installation go
    # on as their Force variants, the finish question starts the product
    # again; the engine runs hidden with /hide.
    j.offer()
    trace, lines = run()
    assert "PerformAutoUpdate() - END    Result=TRUE" in trace
    assert agent.original_value("VersionOriginal") == "2"
    check_boxes(quiet_boxes(lines), [
        ("Attention", "A new version of Lumen Notes is ready. | Download it now? | "
                      "It is downloaded now; you will be asked before it is installed.", "OK"),
        ("Attention", "Lumen Notes is installed now.", "OK"),
        ("Confirm", "Lumen Notes is up to date. | Start it again now?", "Yes")])
    report = parse_key_values(j.report.read_text("latin-1"))
    assert report["show"] == "0" and " /hide " in report["commandline"] + " ", report["commandline"]
    agent.wait_for(lambda: j.product_text().count("start pid=") == 2, 20, "the product to start again")
    # The agent starts again with its switches, and writes on into the log.
    assert re.search(r'\.\. WinExec - "[^"]*\\agent\.exe" /_ZZ=99 /WAIT=10 /TRANSIENT=\|[^ ]*\| /quiet /log="'
                     + re.escape(wine.to_win(log)) + '"', trace), trace
    agent.wait_for(lambda: agent.trace().count("Create X_ File") == 2, 40, "the agent's restart")
    agent.wait_started()
    agent.ctl("quit-after", "100000")

    # 2. A check the user asks for: its prompt is taken as Yes, its outcome
    # (here "up to date") is only logged.
    trace, lines = run(("check", "--on-demand"), "GetOkToPerformAU = ")
    agent.wait_for(lambda: "up to date" in log.read_bytes().decode("latin-1").split("GetOkToPerformAU")[-1], 30,
                   "the check's outcome in the log")
    lines = log_lines(log)
    outcome = quiet_boxes(lines)[-2:]
    check_boxes(outcome, [("Confirm", "Check for a new version of Lumen Notes?", "Yes"),
                          ("Attention", "Lumen Notes is up to date.", "OK")])

    # 3. The product runs and only its user may close it: the update is put
    # off, nothing is installed, the box is logged once.
    j.offer(ShutDownMethod="Issue a Message Box", RequestConfirmationBeforeDownload=0,
            RequestConfirmationBeforeInstall=0)
    trace, lines = run()
    assert "PerformAutoUpdate() - END    Result=FALSE" in trace
    assert agent.original_value("VersionOriginal") == "2"
    check_boxes(quiet_boxes(lines), [("Attention", "Please close testproduct.exe to go on.", "OK")])
    assert any("the update is put off" in line for line in lines)
    assert j.product_running() and "WM_CLOSE" not in j.product_text().split("start pid=")[-1]
    # It is recorded like any other outcome, and a check the user asks for
    # that is put off the same way is no success for agentctl.
    put_off = "was put off: the product runs and only its user may close it"
    assert put_off in agent.original_value("LastUpdate")
    r = wine.run(agent.programs.win("agentctl"), [agent.exe.name, "check", "--on-demand"], timeout=120)
    out = parse_key_values(r.stdout)
    assert r.code == 5, r.stdout
    assert out["update"].startswith("8  (version ") and put_off in out["update"], r.stdout
    assert out["check"].startswith("6 "), r.stdout
    assert j.product_running()

    # 4. An inform is not shown; the release stays unseen.
    publish_inform(j, "Version 9 is out.", plain=True)
    trace, lines = run(until="PerformAutoInform() - END")
    assert "PerformAutoInform() - END FALSE" in trace
    assert any('the inform "Lumen Notes News" is not shown (quiet run)' in line for line in lines), lines
    assert agent.original_value("VersionOriginal") == "2"


def test_the_original_file_makes_an_agent_quiet(journey):
    j, agent = journey, journey.agent
    agent.original.write_text(agent.original.read_text().replace("[OriginalSetup]\n", "[OriginalSetup]\nQuiet=1\n"))
    assert agent.original_value("Quiet") == "1"
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")
    # Questions and a finish box that would each wait for an answer.
    j.offer(InformFinish=1, RestartProcess=0)
    before = len(agent.trace())
    agent.ctl("check")
    agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before:], 90, "the update, without a box")
    assert "Result=TRUE" in agent.trace()[before:]
    assert agent.original_value("VersionOriginal") == "2"

    # An engine that writes the .original file from its package's template
    # (which knows nothing of Quiet) does not make the next update wait for
    # a person: the agent keeps the administrator's setting.
    template = j.tmp / "template.original"
    template.write_text(ini({"OriginalSetup": {"VersionOriginal": 1, "ProbeSecondsInterval": 86400},
                             "Directories": {"TargetDir": j.wine.to_win(j.folder)}}))
    j.env["TESTENGINE_WRITE_ORIGINAL"] = j.wine.to_win(template)
    agent.stop()
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")
    for _ in range(2):
        j.offer(InformFinish=1, RestartProcess=0)
        before = len(agent.trace())
        agent.ctl("check")
        agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before:], 90, "the update, without a box")
        trace = agent.trace()[before:]
        assert "The administrator's Quiet=1 kept across the update" in trace, trace
        assert agent.original_value("Quiet") == "1"
        assert agent.original_value("ProbeSecondsInterval") == "-1", "the journey's own interval, kept too"

"""The agent's state on a user's machine when things go wrong: a .original
file cut short (the agent leaves it as it is and says so, and works again
with a good one), an agent killed in the middle of an installation (its next
start removes what it left), an update whose engine does not confirm (the
trace, the recorded outcome, agentctl), `agentctl check --on-demand` waiting
for the outcome, and what any other process on the desktop can do with the
agent's messages."""
import os
import re
import shutil
import time

import pytest

from agent_fixture import AGENT_CLASS, INFO, ORIGINAL, Agent, ini, update_manifest
from helpers import wait_until
from test_agent import reasons, values

GOOD_ORIGINAL = ini({
    "OriginalSetup": {"VersionOriginal": 4, "ProbeSecondsInterval": 3600, "ProgramName": "Lumen Notes",
                      "Stamp": 1},
    "AutoUpdate": {"s21": "PROG_NAME is up to date.",
                   "s22": "<B>Check for a new version of PROG_NAME?</B>", "s24": "<P>Continue?"},
}).encode("latin-1")


@pytest.fixture
def agent(tmp_path, wine, programs, nginx, build_package):
    a = Agent(wine, programs, tmp_path / "product", nginx, build_package)
    a.original.write_bytes(GOOD_ORIGINAL)
    a.publish_info(ini({"NewSetup": {"VersionNew": 4, "Stamp": 2}}))
    yield a
    a.stop()


def ctl(agent, *args, timeout=120):
    """agentctl for the agent: its exit code and its key=value lines."""
    r = agent.wine.run(agent.programs.win("agentctl"), [agent.exe.name, *map(str, args)], timeout=timeout)
    return r.code, r.stdout


def on_demand(agent, wine, log, answers):
    """An on-demand check through agentctl, its boxes answered in order: the
    exit code, agentctl's output and the boxes."""
    with wine.drive_boxes(answers, log) as driver:
        code, out = ctl(agent, "check", "--on-demand")
    return code, out, driver.records


# ------------------------------------------------ a .original file cut short

CUTS = [
    ("in the section header", GOOD_ORIGINAL[:9], "ends in the middle of a line"),
    ("in the VersionOriginal key", GOOD_ORIGINAL[:GOOD_ORIGINAL.index(b"Version") + 9], "ends in the middle of a line"),
    ("before the version's value", GOOD_ORIGINAL[:GOOD_ORIGINAL.index(b"=4") + 1] + b"\r\n",
     "holds no installed version"),
    ("in a text further on", GOOD_ORIGINAL[:GOOD_ORIGINAL.index(b"s22") + 2], "ends in the middle of a line"),
    ("padded with zeros", GOOD_ORIGINAL[:60] + b"\0" * 200, "holds NUL bytes"),
]


def test_a_cut_original_file_is_reported_and_left_as_it_is_until_a_good_one_comes(agent, wine, tmp_path):
    agent.start()
    agent.wait_started()
    # The first background check of the run (ProbeSecondsLast is missing).
    agent.wait_for(lambda: len(reasons(agent.trace())) == 1, 20, "the first check")
    for i, (where, cut, why) in enumerate(CUTS):
        agent.original.write_bytes(cut)
        code, out = ctl(agent, "status")
        status = values(out)
        assert status["VersionOriginal"] == "unreadable", (where, out)
        assert f"{ORIGINAL} {why}" in out, (where, out)
        # A background check: the reason, nothing appended.
        done = len(reasons(agent.trace()))
        ctl(agent, "check")
        agent.wait_for(lambda: len(reasons(agent.trace())) == done + 1, 20, f"the check, cut {where}")
        assert reasons(agent.trace())[-1] == ("1", "Error reading .ORIGINAL file")
        # On demand: an error box that names the file and what is wrong,
        # never "up to date", and agentctl fails.
        code, out, boxes = on_demand(agent, wine, tmp_path / f"cut{i}.log", ["key:Y", "enter"])
        assert code == 5, (where, out)
        assert values(out)["check"] == "1", out
        error = boxes[-1]
        assert error["caption"] == "Error", (where, boxes)
        assert "cannot be read" in error["text"] and why in error["text"], (where, error["text"])
        assert "up to date" not in error["text"]
        assert agent.original.read_bytes() == cut, f"{where}: the agent wrote into the broken file"
        assert "nothing written to it" in agent.trace()

    # A good file afterwards works again: read, judged, and written.
    agent.original.write_bytes(GOOD_ORIGINAL)
    assert values(ctl(agent, "status")[1])["VersionOriginal"] == "4"
    code, out, boxes = on_demand(agent, wine, tmp_path / "good.log", ["key:Y", "enter"])
    assert code == 0 and values(out)["check"] == "3", out
    assert boxes[-1]["text"].startswith("Lumen Notes is up to date."), boxes
    written = agent.original.read_bytes()
    assert written.startswith(GOOD_ORIGINAL.split(b"[AutoUpdate]")[0].rstrip(b"\r\n")), written
    assert re.search(rb"\r\nProbeSecondsLast=\d+\r\n__ProbeSecondsLast=", written), written
    assert written.endswith(b"[AutoUpdate]" + GOOD_ORIGINAL.split(b"[AutoUpdate]")[1]), "the texts moved"
    assert not (agent.folder / (ORIGINAL + ".new")).exists()


# --------------------------------------------- updates: outcomes and leftovers

def update_package(build_package, folder, name, launch):
    build_package(update_manifest(name, launch=f"Engine.exe* {launch}", title="Lumen Notes 5"), folder,
                  name=name + ".ini")
    return folder / name


def offer(agent, nginx, package, version, **keys):
    size = package.stat().st_size
    shutil.copy(package, agent.updates / package.name)
    agent.publish_info(ini({"NewSetup": {
        "VersionNew": version, "Stamp": version, "DownloadURL_UPDATE": nginx.url + "/updates",
        "NameOfUpdateFile": package.name, "SizeOfUpdateFile": size, "ShutDownMethod": "Don't Shut Down",
        "RestartProcess": 0, "ProgramName": "Lumen Notes", **keys}}))


def test_agentctl_waits_for_an_on_demand_check_and_says_how_it_ended(agent, wine, tmp_path, nginx, build_package):
    build = tmp_path / "build"
    failing = update_package(build_package, build, "Failing.exe", "/exit=7")
    working = update_package(build_package, build, "Update5.exe", "/deleteatom")
    env = {"TESTENGINE_REPORT": wine.to_win(tmp_path / "engine.txt")}
    agent.start(env=env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")  # the agent does not restart itself after an update

    # Nothing new: up to date, exit code 0.
    code, out, _ = on_demand(agent, wine, tmp_path / "same.log", ["key:Y", "enter"])
    assert code == 0 and values(out)["check"] == "3", out
    assert "notify=44:259" in out and "sent=31:2" in out  # 3, on demand

    # The engine ends without confirming: the trace says so, the version
    # stays, the outcome is recorded and agentctl fails.
    offer(agent, nginx, failing, 5)
    code, out, _ = on_demand(agent, wine, tmp_path / "fail.log", ["key:Y"])
    assert code == 5, out
    lines = values(out)
    assert lines["check"] == "6" and lines["update"] == "2", out
    expected = "version 5 failed: the setup engine did not confirm the installation (exit code 7)"
    assert f"update=2  ({expected})" in out, out
    assert "ERROR: the setup engine did not confirm the installation (exit code 7)" in agent.trace()
    assert agent.original_value("VersionOriginal") == "4"
    assert agent.original_value("LastUpdate") == expected
    status = values(ctl(agent, "status")[1])
    assert status["VersionOriginal"] == "4" and status["LastUpdate"] == expected, status

    # Installed: the new version, and the outcome that says so.
    offer(agent, nginx, working, 6)
    code, out, boxes = on_demand(agent, wine, tmp_path / "ok.log", ["key:Y", "enter"])
    assert code == 0, out
    assert "update=1  (installed version 6)" in out and values(out)["check"] == "6", out
    assert agent.original_value("VersionOriginal") == "6"
    status = values(ctl(agent, "status")[1])
    assert status["VersionOriginal"] == "6" and status["LastUpdate"] == "installed version 6", status

    # The description is missing on the server: a failure, exit code 5.
    (agent.updates / INFO).unlink()
    code, out, boxes = on_demand(agent, wine, tmp_path / "none.log", ["key:Y", "enter"])
    assert code == 5 and values(out)["check"] == "0", out
    assert boxes[-1]["caption"] == "Error"

    # The user says No to the check: not a failure.
    code, out, _ = on_demand(agent, wine, tmp_path / "no.log", ["key:N"])
    assert code == 0 and values(out)["check"] == "declined", out


def test_the_next_start_removes_what_an_agent_killed_during_an_installation_left(agent, wine, programs, tmp_path,
                                                                                nginx, build_package, temp_dir):
    build = tmp_path / "build"
    # The engine keeps its dialog open for a while: the installation runs.
    slow = update_package(build_package, build, "Slow5.exe", "/deleteatom /dialog=12000")
    report = tmp_path / "engine.txt"
    agent.start(env={"TESTENGINE_REPORT": wine.to_win(report)})
    agent.wait_started()
    before = set(temp_dir.glob("SETUP_*"))
    offer(agent, nginx, slow, 5, InformFinish=0)
    agent.ctl("check")
    agent.wait_for(lambda: "dialogshown=1" in (report.read_text("latin-1") if report.exists() else ""), 60,
                   "the engine's dialog")
    setup_folders = set(temp_dir.glob("SETUP_*")) - before
    assert [p for p in setup_folders if p.is_dir()], "no setup folder while the engine runs"
    assert agent.original_value("InstallingUpdate") == "Slow5.exe"
    assert agent.original_value("LastUpdate") == "version 5 is being installed"

    # The X_ agent is ended by its process id, as a crash or a kill would.
    out = wine.run(programs.win("postmsg"), [f"/class={AGENT_CLASS}", "/terminate"], timeout=60).stdout
    assert "terminated=1" in out, out
    agent.wait_for(lambda: not agent.running(), 20, "the killed agent's window to go")
    package = agent.folder / "Slow5.exe"
    assert package.exists(), "the package is there before the next start"

    # The next start: the package goes at once; the setup folder, which the
    # engine still runs from, goes once the engine has ended.
    agent.start()
    agent.wait_started()
    agent.wait_for(lambda: not package.exists(), 20, "the package left to be removed")
    assert [p for p in setup_folders if p.exists()], "the folder was removed under the running engine"
    agent.wait_for(lambda: "dialogclosed=1" in report.read_text("latin-1"), 30, "the engine to end")
    agent.wait_for(lambda: not [p for p in setup_folders if p.exists()], 40, "the setup folder left to be removed")
    assert not [p for p in temp_dir.glob("SETUP_*.lock")]
    expected = "version 5 failed: the agent ended before its installation was confirmed"
    agent.wait_for(lambda: agent.original_value("LastUpdate") == expected, 10, "the outcome recorded")
    assert agent.original_value("InstallingUpdate") is None
    assert values(ctl(agent, "status")[1])["LastUpdate"] == expected


# ----------------------------------------- messages from any process on the desktop

def test_a_posted_registration_or_setting_cannot_misdirect_the_agent_or_switch_checks_off(agent, wine, programs):
    agent.start()
    agent.wait_started()
    watch = wine.start(programs.win("agentctl"), ["agent.exe", "--watch", "60"])
    try:
        wait_until(lambda: "notify=51:1125" in watch.output(), 30, "the controller's registration",
                   context=watch.output)
        postmsg = programs.win("postmsg")
        # Registrations that would have the agent post WM_CLOSE or another
        # system message (below WM_USER) to another program's window, or
        # anything to itself: refused, and the controller stays. (A
        # top-level window may take a WM_USER message; a control may not.)
        for post in ("1124:self:16", "1124:self:1023", "1124:target:33024", "1124:123456:33024"):
            out = wine.run(postmsg, [f"/class={AGENT_CLASS}", f"/post={post}", "/listenall", "/listen=1500"],
                           timeout=60).stdout
            assert "got=" not in out, (post, out)
            assert "alive=1" in out, (post, out)
        # The watching controller still hears the next check.
        agent.ctl("check")
        wait_until(lambda: "notify=44:" in watch.output(), 30, "the end of the check", context=watch.output)
        assert "notify=40:1" in watch.output() and "notify=44:3" in watch.output(), watch.output()
    finally:
        watch.kill()

    # -1 holds for this agent only; the file keeps its interval.
    out = wine.run(programs.win("postmsg"), [f"/class={AGENT_CLASS}", "/send=1125:12:-1"], timeout=60).stdout
    assert "result=0" in out
    assert values(ctl(agent, "get", "ProbeSecondsInterval")[1])["ProbeSecondsInterval"] == "-1"
    assert agent.original_value("ProbeSecondsInterval") == "3600"
    # A hundred years: refused. A time in 2036: taken as now.
    ctl(agent, "set", "ProbeSecondsInterval", str(100 * 365 * 86400))
    assert agent.original_value("ProbeSecondsInterval") == "3600"
    assert values(ctl(agent, "set", "ProbeSecondsLast", "4294967295")[1])["ProbeSecondsLast"] != "4294967295"
    now = time.time() - time.mktime((1899, 12, 30, 0, 0, 0, 0, 0, -1))
    assert abs(int(agent.original_value("ProbeSecondsLast")) - now) < 120
    assert "ProbeSecondsInterval=-1 holds until this agent ends" in agent.trace()
    assert agent.original.read_bytes().startswith(GOOD_ORIGINAL.split(b"[AutoUpdate]")[0].rstrip(b"\r\n")), \
        "a key the agent does not write changed"
    # The next agent reads the file: checks run again.
    agent.stop()
    agent.start()
    agent.wait_started()
    assert values(ctl(agent, "get", "ProbeSecondsInterval")[1])["ProbeSecondsInterval"] == "3600"


@pytest.mark.parametrize("link", ["hard", "symbolic"])
def test_the_lock_of_an_ended_installation_is_never_taken_through_a_link(agent, wine, temp_dir, tmp_path, link):
    # The .original file says an installation was under way when the agent
    # ended: its next start looks at the setup folders the installation
    # could have left (SETUP_<n> from the agent's time stamp) and their locks.
    agent.original.write_bytes(ini({
        "OriginalSetup": {"VersionOriginal": 4, "ProbeSecondsInterval": 3600, "ProgramName": "Lumen Notes",
                          "Stamp": 1, "InstallingUpdate": "Gone5.exe", "LastUpdateVersion": 5}}).encode("latin-1"))
    t = time.localtime(agent.exe.stat().st_mtime)
    folder = temp_dir / f"SETUP_{(t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)}"
    folder.mkdir()
    # Another process of the user planted a link under the lock's name.
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"a file of the user's, outside the temp folder\r\n")
    lock = folder.with_name(folder.name + ".lock")
    (os.link if link == "hard" else os.symlink)(outside, lock)
    try:
        agent.start()
        agent.wait_started()
        expected = "version 5 failed: the agent ended before its installation was confirmed"
        agent.wait_for(lambda: agent.original_value("LastUpdate") == expected, 20, "the outcome recorded")
        # The link was refused as a lock: the file it leads to is neither
        # emptied nor deleted, and the folder counts as another run's.
        assert outside.read_bytes() == b"a file of the user's, outside the temp folder\r\n"
        assert folder.is_dir()
    finally:
        lock.unlink(missing_ok=True)
        shutil.rmtree(folder, ignore_errors=True)

"""The auto-update agent beside an installed product, the way it runs on a
user's machine: the plain agent makes and starts its X_ agent, which checks
the update server (nginx on 127.0.0.1) on its schedule, answers other
programs (agentctl.exe, a second plain start) and deletes itself when it
ends. What it did is read from nginx's access log, the trace log, the debug
channel and the .original file."""
import re
import subprocess
import threading
import time
from pathlib import Path

import pytest

from agent_fixture import AGENT_CLASS, INFO, Agent, agent_manifest, ini
from helpers import wait_until

# Version 2, whose package the server does not hold at the announced size.
NEW_RELEASE = {"VersionNew": 2, "Stamp": 7, "NameOfUpdateFile": "Update2.exe", "SizeOfUpdateFile": 5000}


@pytest.fixture
def agent(tmp_path, wine, programs, nginx, build_package):
    a = Agent(wine, programs, tmp_path / "product", nginx, build_package)
    a.write_original()
    a.publish_info(ini({"NewSetup": {**NEW_RELEASE, "DownloadURL_UPDATE": nginx.url + "/updates"}}))
    yield a
    a.stop()


def reasons(trace):
    """The reason lines of the checks in a trace log, in order."""
    return re.findall(r"GetOkToPerformAU = (\d) - (.*?)\r\n", trace)


# ---------------------------------------------------------- the X_ agent

def test_the_plain_agent_starts_its_copy_which_checks_at_its_fourth_tick(agent, debug_capture, tmp_path):
    with debug_capture(tmp_path / "debug") as capture:
        plain = agent.start()
        assert plain.code == 0
        agent.wait_started()
        assert agent.x_exe.exists()
        agent.wait_for(lambda: agent.info_requests() == 1, 30, "the first check")
        agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace(), 15, "the check's verdict")
        # A second start forwards /STOP=0 and makes no second copy.
        second = agent.start("/STOP=0")
        assert second.code == 0
        agent.wait_for(lambda: not agent.running(), 30, "the agent to end")
        agent.wait_for(lambda: not agent.x_exe.exists(), 60, "X_agent.exe to delete itself")
    text = capture.text
    counts = [int(n) for n in re.findall(r" AutoUpdateTimerCount=(-?\d+)", text)]
    assert counts[:4] == [-2, -1, 0, 1], counts
    assert re.search(r" AutoUpdateTimerCount=1\r\n\d+ ShotTimeStatus=1\r\n\d+ Fire  \d\d-[A-Z]{3}-\d{4} ", text)
    assert text.count(" CreateAndRun_X_Exe-2") == 1, "the second start made a copy while one ran"

    trace = agent.trace()
    # The trace log: X_ + the base name + .log, the X_ agent's lines marked.
    assert re.search(r"   === START === .*\\agent\.exe\r\n", trace)
    assert re.search(r" X === START === .*\\X_agent\.exe\r\n", trace)
    assert "PostProcessMessage(wm_ShutDown) to: " in trace
    assert reasons(trace) == [("5", "Download file size error")]
    # The check's time, with its readable companion.
    last = int(agent.original_value("ProbeSecondsLast"))
    readable = agent.original_value("__ProbeSecondsLast")
    assert re.fullmatch(r"\d\d-[A-Z]{3}-\d{4} \d\d:\d\d:\d\d", readable), readable
    now = (time.time() - time.mktime((1899, 12, 30, 0, 0, 0, 0, 0, -1)))
    assert abs(last - now) < 120, (last, now)


def test_test_1_starts_the_copy_checks_at_once_and_ends_it(agent):
    plain = agent.start("/TEST=1")
    assert plain.code == 0
    agent.wait_for(lambda: agent.info_requests() == 1, 20, "the forced check")
    # /TEST= with no agent running also ends it two ticks later.
    agent.wait_for(lambda: not agent.running(), 20, "the agent to end by itself")
    agent.wait_for(lambda: not agent.x_exe.exists(), 60, "X_agent.exe to delete itself")
    assert "PostProcessMessage(wm_AgentMsg) to: " in agent.trace()


def test_a_renamed_agent_file_runs_the_setup_flow_not_a_second_agent(tmp_path, wine, programs, nginx, build_package,
                                                                     run_setup, temp_dir):
    # An agent package that carries an engine, under a name that is neither
    # the agent name nor its X_ form.
    folder = tmp_path / "renamed"
    folder.mkdir()
    files = "[File Engine]\nSource = ${TESTENGINE}\nName = Engine.exe*\n"
    build_package(agent_manifest(nginx.url + "/updates", files=files, output="Lumen Tool.exe"), folder)
    r = run_setup(folder / "Lumen Tool.exe", ["/S"])
    assert r.code == 0
    assert r.report["commandline"].endswith(" /AutoUpdateProg"), r.report["commandline"]
    assert "RunMode=Setup" in r.debug_text and "AutoUpdateTimerCount" not in r.debug_text
    assert not nginx.access_log(), "it checked for updates"
    assert r.left == []


def test_an_agent_without_the_trace_option_writes_no_trace_log(tmp_path, wine, programs, nginx, build_package):
    a = Agent(wine, programs, tmp_path / "quiet", nginx, build_package, trace=False)
    a.write_original()
    a.publish_info(ini({"NewSetup": NEW_RELEASE}))
    try:
        a.start()
        a.wait_for(lambda: a.info_requests() == 1, 30, "the first check")
    finally:
        a.stop()
    assert not list(a.folder.glob("*.log"))


def x_agent_processes(agent):
    """The running processes of this agent's X_ agent, found by the Windows
    path on their command lines."""
    wanted = agent.wine.to_win(agent.x_exe).lower()
    found = []
    for cmdline in Path("/proc").glob("[0-9]*/cmdline"):
        try:
            text = cmdline.read_bytes().replace(b"\0", b" ").decode("latin-1").lower()
        except OSError:
            continue
        if wanted in text:
            found.append(cmdline.parent.name)
    return found


def test_starts_at_the_same_moment_leave_one_x_agent_which_stop_ends(agent):
    for round in range(3):
        barrier = threading.Barrier(5)
        results = []

        def start():
            barrier.wait()
            results.append(agent.start().code)
        starts = [threading.Thread(target=start) for _ in range(5)]
        for t in starts:
            t.start()
        for t in starts:
            t.join()
        assert results == [0] * 5, results
        # Every start has ended, and a start ends only after CreateProcess of
        # its copy returned: every copy of this round exists by now, and no
        # other can come. A copy that lost the race ends at once; the one
        # left works.
        agent.wait_for(lambda: len(x_agent_processes(agent)) == 1 and agent.running(), 30,
                       f"round {round}: one X_ agent")

        agent.start("/STOP=0")
        agent.wait_for(lambda: not x_agent_processes(agent), 30, f"round {round}: no X_ agent after /STOP=0")
        assert not agent.running()
        agent.wait_for(lambda: not agent.x_exe.exists(), 60, "X_agent.exe to delete itself")


def test_a_process_squatting_on_the_x_lock_does_not_stop_the_agent(agent, wine, programs, tmp_path):
    """Another process takes the X_ lock's name first (on Windows an
    unelevated one cannot: the name lies in a namespace bound to the
    Administrators group; Wine has no private namespaces, so the session's
    name is used and the squatter gets it). The agent says so and works."""
    release = tmp_path / "release-mutex"
    squatter = wine.start(programs.win("tamper"), ["holdmutex", r"Local\.AutoUpdate.X_AGENT", "120",
                                                  wine.to_win(release)])
    try:
        wait_until(lambda: "mutex=held" in squatter.output(), 30, "the squatter to hold the name",
                   context=squatter.output)
        agent.start()
        agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace(), 60, "a check despite the squatter")
        assert "The X_ lock is held by a process that is no agent of this product: going on without it" \
            in agent.trace(), agent.trace()[-3000:]
        assert len(x_agent_processes(agent)) == 1
    finally:
        release.write_text("done")
        squatter.kill()


def test_the_copy_deletes_itself_without_writing_a_script(agent, temp_dir):
    agent.start()
    agent.wait_started()
    seen = set()
    done = threading.Event()

    def watch():
        while not done.is_set():
            for folder in (temp_dir, agent.folder):
                seen.update(p.name for p in folder.iterdir() if p.suffix.lower() in (".bat", ".cmd"))
            time.sleep(0.01)
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        agent.start("/STOP=0")
        agent.wait_for(lambda: not agent.running(), 30, "the agent to end")
        agent.wait_for(lambda: not agent.x_exe.exists(), 60, "X_agent.exe to delete itself")
    finally:
        done.set()
        watcher.join()
    assert not seen, seen
    assert not x_agent_processes(agent)


# ----------------------------------------------------- other programs

def values(text):
    """agentctl's key=value lines, the value's first word."""
    out = {}
    for line in text.replace("\r", "").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            out[key] = value.split("  ")[0]
    return out


def test_every_control_code_through_agentctl(agent):
    agent.write_original(ProbeSecondsInterval=-1, ReAskSecondsInterval=86400, VersionOriginal=3)
    agent.start()
    agent.wait_started()
    status = values(agent.ctl("status"))
    assert status["found"] == "1"
    assert status["VersionOriginal"] == "3" and status["ProbeSecondsInterval"] == "-1"
    assert status["ReAskSecondsInterval"] == "86400" and status["activity"] == "0"
    assert status["ProbeSecondsLast"] == "0" and status["VersionNew"] == "0"

    # Writes land in the .original file; the times with their readable form.
    for name, value in [("ProbeSecondsInterval", "7200"), ("ReAskSecondsInterval", "60")]:
        assert values(agent.ctl("set", name, value))[name] == value
        assert agent.original_value(name) == value
    out = values(agent.ctl("set", "ProbeSecondsLast", "now"))
    written = int(agent.original_value("ProbeSecondsLast"))
    assert int(out["ProbeSecondsLast"]) == written
    now = time.time() - time.mktime((1899, 12, 30, 0, 0, 0, 0, 0, -1))
    assert abs(written - now) < 120, "a time of today must stay today, not a date of 1888"
    assert re.fullmatch(r"\d\d-[A-Z]{3}-20\d\d \d\d:\d\d:\d\d", agent.original_value("__ProbeSecondsLast"))
    assert values(agent.ctl("set", "ReAskSecondsLast", "3918809229"))["ReAskSecondsLast"] == "3918809229"
    assert agent.original_value("__ReAskSecondsLast") == "05-MAR-2024 14:07:09"

    # A refresh of the .info file fetches it and decides nothing.
    assert agent.info_requests() == 0
    agent.ctl("refresh-info")
    agent.wait_for(lambda: agent.info_requests() == 1, 15, "the .info refresh")
    agent.wait_for(lambda: agent.info.exists() and b"VersionNew=2" in agent.info.read_bytes(), 15, "the .info file")
    assert values(agent.ctl("get", "VersionNew"))["VersionNew"] == "2"
    assert "GetOkToPerformAU" not in agent.trace()

    # The quit countdown ends the agent after that many ticks.
    agent.ctl("quit-after", "2")
    agent.wait_for(lambda: not agent.running(), 15, "the countdown to end the agent")


def test_a_controller_hears_every_step_and_the_end(agent, wine, programs, tmp_path):
    agent.start()
    agent.wait_started()
    watch = wine.start(programs.win("agentctl"), ["agent.exe", "--watch", "60"])
    try:
        wait_until(lambda: "notify=51:1125" in watch.output(), 30, "the controller's registration",
                   context=watch.output)
        registered = re.search(r"registered=(\d+) .* at window (0x[0-9a-fA-F]+)", watch.output())
        assert registered, watch.output()
        # The same registration made from the command line of a plain start.
        agent.start(f"/WM_MSG={int(registered.group(2), 16)}:{registered.group(1)}")
        agent.ctl("check")
        agent.wait_for(lambda: "notify=40:2" in watch.output(), 20, "the check's notifications")
        agent.ctl("stop")
        watch.wait(30)
    finally:
        watch.kill()
    notes = re.findall(r"notify=(\d+):(\w+)", watch.output())
    codes = [c for c, _ in notes]
    assert codes.count("50") == 2 and codes.count("51") == 2, notes
    assert ("40", "1") in notes and ("40", "2") in notes
    assert codes.index("40") < codes.index("43") and codes[-1] == "43", notes


# ------------------------------------------------------------- the schedule

def ticks_decided(capture):
    """How many ticks of the agent have decided whether a check is due."""
    return capture.read().count(" ShotTimeStatus=")


def test_intervals_never_due_and_once(agent, debug_capture, tmp_path):
    with debug_capture(tmp_path / "debug") as capture:
        intervals_never_due_and_once(agent, capture)


def intervals_never_due_and_once(agent, capture):
    agent.write_original(ProbeSecondsInterval=-1)
    agent.start()
    agent.wait_started()
    # Ticks, not seconds: each of them decided against a check.
    agent.wait_for(lambda: ticks_decided(capture) >= 6, 30, "six ticks of the agent")
    assert agent.info_requests() == 0, "-1: no background check"
    agent.ctl("check")
    agent.wait_for(lambda: agent.info_requests() == 1, 15, "a forced check despite -1")
    # Every 3 seconds from the last check.
    agent.ctl("set", "ProbeSecondsInterval", "3")
    agent.wait_for(lambda: agent.info_requests() >= 3, 15, "checks every 3 seconds")
    # 0: the next due check is the last one of this run.
    agent.ctl("set", "ProbeSecondsInterval", "0")
    agent.ctl("set", "ProbeSecondsLast", "0")
    before = agent.info_requests()
    agent.wait_for(lambda: agent.info_requests() == before + 1, 10, "the one check of 0")
    ticks = ticks_decided(capture)
    agent.wait_for(lambda: ticks_decided(capture) >= ticks + 5, 30, "five more ticks of the agent")
    assert agent.info_requests() == before + 1, "0: one check, then none"
    agent.ctl("check")
    agent.wait_for(lambda: agent.info_requests() == before + 2, 15, "a forced check after the one check")


def test_each_reason_of_a_release_not_offered(agent, nginx, wine, tmp_path):
    (nginx.root / "updates" / "Update2.exe").write_bytes(b"u" * 1000)
    url = nginx.url + "/updates"
    release = {"VersionNew": 5, "DownloadURL_UPDATE": url, "NameOfUpdateFile": "Update2.exe", "SizeOfUpdateFile": 1000}
    agent.write_original(ProbeSecondsInterval=-1, VersionOriginal=4, Stamp=1)
    agent.start()
    agent.wait_started()

    def check(expected):
        done = len(reasons(agent.trace()))
        agent.ctl("check")
        agent.wait_for(lambda: len(reasons(agent.trace())) == done + 1, 20, f"the check for reason {expected}")
        assert reasons(agent.trace())[-1][0] == str(expected), reasons(agent.trace())[-1]

    (nginx.root / "updates" / INFO).unlink()
    check(0)
    assert not agent.info.exists(), "a failed check leaves no .info file where there was none"
    cases = [
        ({**release, "Stamp": 1}, 2),                       # offered before, never re-asked
        ({**release, "Stamp": 2, "VersionNew": 4}, 3),      # not newer
        ({**release, "Stamp": 2, "ValidVersions": "3, 4"}, 4),
        ({**release, "Stamp": 2, "ValidVersions": "44"}, 4),
        ({**release, "Stamp": 2, "SizeOfUpdateFile": 1100}, 5),
        ({**release, "Stamp": 2, "SizeOfUpdateFile": 900}, 5),
        ({**release, "Stamp": 2, "ValidVersions": "3,4", "SizeOfUpdateFile": 1099}, 6),
    ]
    for info, expected in cases:
        agent.publish_info(ini({"NewSetup": info}))
        if expected == 6:
            # Offered: the update is fetched, and this "package" (1,000 bytes
            # of nothing) is refused as another product's.
            with wine.drive_boxes(["enter"], tmp_path / "token.log") as driver:
                check(expected)
            assert driver.records[0]["text"].startswith(r"ERROR\n\nBad Secret Token!"), driver.records
            agent.wait_for(lambda: "PerformAutoUpdate() - END    Result=FALSE" in agent.trace(), 20, "the refusal")
        else:
            check(expected)
    assert not (agent.folder / "Update2.exe").exists()
    assert agent.original_value("Stamp") == "2", "the offered release's stamp is recorded"
    # The size that did not match is in the trace.
    assert "  InfoSize=1100\r\n" in agent.trace() and "  HttpSize=1000\r\n" in agent.trace()

    # No .original file: the product's version is unknown; nothing is made.
    agent.original.rename(agent.folder / "kept.original")
    check(1)
    assert not agent.original.exists(), "the agent made a .original file"


# ------------------------------------------------------------ on demand

def test_an_on_demand_check_asks_then_says_there_is_nothing_new(agent, wine, tmp_path):
    agent.publish_info(ini({"NewSetup": {"VersionNew": 1, "Stamp": 3}}))
    agent.start()
    agent.wait_started()
    with wine.drive_boxes(["key:Y", "enter"], tmp_path / "boxes.log") as driver:
        agent.ctl("check", "--on-demand")
    prompt, answer = driver.records
    assert prompt["caption"] == "Confirm" and prompt["buttons"] == "&Yes|&No"
    assert prompt["text"].startswith(r"Check for a new version of Lumen Notes?\nThe check needs an Internet connection."
                                     r"\nContinue?"), prompt["text"]
    assert answer["caption"] == "Attention" and answer["text"].startswith("Lumen Notes is up to date."), answer
    assert reasons(agent.trace())[-1][0] == "3"


def test_an_on_demand_check_without_a_connection_says_so(tmp_path, wine, programs, nginx, build_package):
    a = Agent(wine, programs, tmp_path / "offline", nginx, build_package)
    a.write_original()
    a.publish_info(ini({"NewSetup": NEW_RELEASE}))
    try:
        # The agent's copy inherits the environment: WinINet cannot be bound.
        a.start(env={"WINEDLLOVERRIDES": "wininet="})
        a.wait_started()
        with wine.drive_boxes(["key:Y", "enter"], tmp_path / "boxes.log") as driver:
            a.ctl("check", "--on-demand")
        prompt, error = driver.records
        assert error["caption"] == "Error"
        assert error["text"].startswith(r"ERROR\n\nNo Internet connection: the check could not be made."), error
        assert nginx.access_log() == []
    finally:
        a.stop()


def test_an_on_demand_check_says_what_went_wrong_and_up_to_date_only_when_it_is(agent, nginx, wine, tmp_path):
    """Up to date is said only for a release judged and not wanted; a broken
    .original file, a release of another size and a web page in place of a
    file each say what is wrong."""
    url = nginx.url + "/updates"
    (agent.updates / "Update2.exe").write_bytes(b"u" * 1000)
    release = {"VersionNew": 2, "Stamp": 3, "DownloadURL_UPDATE": url, "NameOfUpdateFile": "Update2.exe"}
    agent.start()
    agent.wait_started()

    def answer_of_check():
        with wine.drive_boxes(["key:Y", "enter"], tmp_path / "boxes.log") as driver:
            agent.ctl("check", "--on-demand")
        prompt, answer = driver.records
        return answer

    portal = "<!DOCTYPE html><html><head><title>Hotel Wi-Fi</title></head><body>Sign in</body></html>"
    cases = [
        # the .original file holds no installed version
        (lambda: agent.write_original(VersionOriginal=0), ini({"NewSetup": {**release, "SizeOfUpdateFile": 1000}}),
         "Error", r"ERROR\n\nThe update settings of this installation hold no installed version."),
        # the server's package is not of the announced size
        (agent.write_original, ini({"NewSetup": {**release, "SizeOfUpdateFile": 5000}}),
         "Error", r"ERROR\n\nThe update on the server does not have the announced size."),
        # a captive portal answers 200 with its page for the .info file
        (agent.write_original, portal,
         "Error", r"ERROR\n\nThe server answered with a web page instead of Demo.info. A network sign-in may be"),
        # judged and not wanted: up to date
        (agent.write_original, ini({"NewSetup": {**release, "VersionNew": 1}}),
         "Attention", "Lumen Notes is up to date."),
    ]
    for arrange, info, caption, start in cases:
        arrange()
        agent.publish_info(info)
        answer = answer_of_check()
        assert answer["caption"] == caption and answer["text"].startswith(start), answer

    # A portal's page in place of the package (of the announced size, so
    # that it is offered): said as such, not as "Bad Secret Token!".
    page = (portal + " " * 1000)[:1000].encode()
    (agent.updates / "Update2.exe").write_bytes(page)
    agent.write_original()
    agent.publish_info(ini({"NewSetup": {**release, "Stamp": 4, "SizeOfUpdateFile": len(page)}}))
    answer = answer_of_check()
    assert answer["caption"] == "Error" and answer["text"].startswith(
        r"ERROR\n\nThe server answered with a web page instead of Update2.exe."), answer
    assert not (agent.folder / "Update2.exe").exists()


def test_a_missing_text_falls_back_to_a_default_that_names_the_product(tmp_path, wine, programs, nginx,
                                                                        build_package):
    from test_update import Journey
    j = Journey(tmp_path, wine, programs, nginx, build_package)
    agent = j.agent
    agent.original.write_text(re.sub(r"(?m)^s16=.*\n", "", agent.original.read_text()))
    try:
        agent.start(env=j.env)
        agent.wait_started()
        agent.ctl("quit-after", "100000")
        j.offer(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0,
                RestartProcess=0, InformFinish=1)
        boxes, trace = j.check(["enter"])
        assert "Result=TRUE" in trace, trace
        [finish] = boxes
        assert finish["text"].startswith("Lumen Notes has been updated."), finish
    finally:
        agent.stop()


def test_a_box_holds_the_ticks_and_a_stop_meanwhile_still_ends_the_agent(agent, wine, programs, debug_capture,
                                                                        tmp_path):
    agent.start()
    agent.wait_started()
    with debug_capture(tmp_path / "debug") as capture:
        with wine.drive_boxes(["key:N"], tmp_path / "boxes.log", settle_ms=6000) as driver:
            # Asked the way a product asks (agentctl would wait for the end).
            wine.run(programs.win("postmsg"), [f"/class={AGENT_CLASS}", "/send=1125:31:2"], timeout=40)
            found = wine.run(programs.win("postmsg"), ["/class=OMsgBox", "/visible", "/wait=20"], timeout=40)
            assert "found=1" in found.stdout
            shown = capture.read().count("AutoUpdateTimerCount")
            time.sleep(2.5)  # the absence of a tick takes a tick period or two to show: no event marks it
            assert capture.read().count("AutoUpdateTimerCount") == shown, "a tick ran while the box was up"
            agent.start("/STOP=0")
        assert len(driver.records) == 1
        agent.wait_for(lambda: not agent.running(), 15, "the agent to end once the box was answered")
    assert agent.info_requests() == 0, "the check was declined"


# ------------------------------------------------------------ test mode

def set_test_mode(wine, *values):
    key = r"HKCU\Software\Brelmoor\Ondrix\AutoUpdate"
    if not values:
        wine.wine_tool(["reg", "delete", key, "/f"])
        return
    for name, value in values:
        wine.wine_tool(["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"])


def test_test_mode_takes_the_files_from_a_folder_for_the_day_given(agent, wine, tmp_path):
    folder = tmp_path / "testsource"
    folder.mkdir()
    (folder / INFO).write_text(ini({"NewSetup": {"VersionNew": 1, "Stamp": 9}}))
    today = time.strftime("%d-%b-%Y").upper()
    yesterday = time.strftime("%d-%b-%Y", time.localtime(time.time() - 86400)).upper()
    agent.write_original(ProbeSecondsInterval=86400, ProbeSecondsLast=4000000000)
    set_test_mode(wine, ("TestMode", "1"), ("TestModeDate", today), ("TestModeURL", wine.to_win(folder)))
    try:
        agent.start()
        agent.wait_started()
        # Every 5 seconds, from the folder, never from the server.
        agent.wait_for(lambda: len(reasons(agent.trace())) >= 2, 20, "two checks in test mode")
        assert agent.info_requests() == 0
        assert "TestMode=TRUE" in agent.trace()
        assert b"Stamp=9" in agent.info.read_bytes()
        # Yesterday's date: the next check goes to the server again.
        set_test_mode(wine, ("TestModeDate", yesterday))
        agent.ctl("check")
        agent.wait_for(lambda: agent.info_requests() == 1, 20, "a check on the server")
    finally:
        set_test_mode(wine)


# ---------------------------------------------------------------- bad input

BAD_INFO = [
    ("empty", b""),
    ("truncated", b"[NewSetup]\r\nVersionNew=5\r\nStamp=4\r\nNameOfUpdate"),
    ("binary", bytes(range(256)) * 8),
    ("absurd numbers", b"[NewSetup]\r\nVersionNew=99999999999999999999\r\nStamp=-9223372036854775808\r\n"
                       b"SizeOfUpdateFile=-9223372036854775808\r\nNameOfUpdateFile=Update2.exe\r\n"),
    ("a 100 KB value", b"[NewSetup]\r\nVersionNew=5\r\nStamp=5\r\nValidVersions=" + b"1," * 51200 + b"\r\n"),
    ("names that leave the folder", b"[NewSetup]\r\nVersionNew=5\r\nStamp=6\r\nSizeOfUpdateFile=-1\r\n"
                                    b"NameOfUpdateFile=..\\..\\evil.exe\r\nDownloadURL_UPDATE=C:\\windows\r\n"),
    ("a device name", b"[NewSetup]\r\nVersionNew=5\r\nStamp=7\r\nNameOfUpdateFile=CON\r\n"
                      b"DownloadURL_UPDATE=C:\\windows\\system32\r\n"),
    ("an HTML page", b"<html><head><title>Not here</title></head><body>It moved.</body></html>"),
]


def test_bad_description_files_are_judged_and_the_agent_runs_on(agent, tmp_path):
    agent.write_original(ProbeSecondsInterval=-1, VersionOriginal=4, Stamp=1)
    before = {p for p in tmp_path.rglob("*") if "nginx" not in p.parts[-2] and "product" not in p.parts}
    agent.start()
    agent.wait_started()
    for what, body in BAD_INFO:
        (agent.updates / INFO).write_bytes(body)
        done = len(reasons(agent.trace()))
        agent.ctl("check")
        agent.wait_for(lambda: len(reasons(agent.trace())) == done + 1, 20, f"the check of {what}")
        assert agent.running(), f"{what}: the agent ended"
        assert agent.original_value("VersionOriginal") == "4", f"{what}: a setting was lost"
    # The HTML page was not kept as the description.
    assert agent.info.stat().st_size == 0
    after = {p for p in tmp_path.rglob("*") if "nginx" not in p.parts[-2] and "product" not in p.parts}
    assert after == before, "the agent wrote outside its folder"
    assert sorted(p.name for p in agent.folder.iterdir()) == ["Demo.info", "Demo.original", "X_agent.exe",
                                                              "X_agent.log", "agent.exe"]


def test_a_read_only_or_missing_original_file_keeps_the_agent_running(agent):
    agent.write_original(ProbeSecondsInterval=-1)
    # Read-only for everyone, root included (the tests run as root, whom
    # file modes do not stop).
    locked = subprocess.run(["chattr", "+i", str(agent.original)], capture_output=True).returncode == 0
    try:
        agent.start()
        agent.wait_started()
        agent.ctl("check")
        agent.wait_for(lambda: len(reasons(agent.trace())) == 1, 20, "a check with a read-only .original")
        assert agent.running()
        if locked:
            assert agent.original_value("ProbeSecondsLast") is None, "the read-only file was written"
            assert values(agent.ctl("set", "ProbeSecondsInterval", "60"))["ProbeSecondsInterval"] == "-1"
    finally:
        subprocess.run(["chattr", "-i", str(agent.original)], capture_output=True)
    agent.original.unlink()
    agent.ctl("check")
    agent.wait_for(lambda: len(reasons(agent.trace())) == 2, 20, "a check without a .original")
    assert reasons(agent.trace())[-1] == ("1", "Error reading .ORIGINAL file")
    assert agent.running() and not agent.original.exists()


# ------------------------------------------------------- the agent's restart

def test_the_copy_gets_its_delay_and_overrides_and_a_restart_replaces_it(agent, wine, programs, debug_capture,
                                                                        tmp_path):
    overrides = "|1|0|255|255|255|255|255|255|"
    with debug_capture(tmp_path / "debug") as capture:
        # Override 1 asks before every check: the copy applies the list of
        # its own command line, so its first (background) check asks.
        with wine.drive_boxes(["key:N"], tmp_path / "boxes.log", wait=40) as driver:
            agent.start("/DELAY=6", f"/TRANSIENT={overrides}")
        assert len(driver.records) == 1 and driver.records[0]["caption"] == "Confirm"
        assert f'X_agent.exe" /TRANSIENTx={overrides} /SleepX=6\r\n' in agent.trace()
        counts = [int(n) for n in re.findall(r" AutoUpdateTimerCount=(-?\d+)", capture.read())]
        assert counts[0] == -5, "/SleepX=6 starts the count at -6"
        assert agent.info_requests() == 0, "the check was declined"
        # Declined, the check counts as made: the question does not come back
        # at the next tick but when the check is due again.
        agent.wait_for(lambda: agent.original_value("ProbeSecondsLast") not in (None, "0"), 10,
                       "the declined check to count as made")
        ticks = ticks_decided(capture)
        agent.wait_for(lambda: ticks_decided(capture) >= ticks + 2, 30, "two more ticks of the agent")
        found = wine.run(programs.win("postmsg"), ["/class=OMsgBox", "/wait=1"], timeout=30)
        assert "found=0" in found.stdout, "the question came back"

        # The agent's restart: the X_ agent ends, the new start waits and
        # then makes and starts a fresh X_ agent.
        agent.ctl("quit-after", "1")
        restart = agent.start("/_ZZ=99", "/WAIT=4")
        assert restart.code == 0
        agent.wait_started()
    trace = agent.trace()
    assert "Wait 4 SEC" in trace
    assert trace.count("Create X_ File") == 2


# ------------------------------------------------------- bounded downloads

def test_a_server_that_sends_more_than_the_release_announces_is_cut_off(agent, fault_server, nginx):
    package = b"MZ" + b"p" * 4000
    (fault_server.root / "Update2.exe").write_bytes(package)
    agent.write_original(ProbeSecondsInterval=-1)
    # The size query (HEAD) sees the announced size; the transfer then sends
    # 100 KB more without a length.
    agent.publish_info(ini({"NewSetup": {**NEW_RELEASE, "SizeOfUpdateFile": len(package),
                                         "DownloadURL_UPDATE": fault_server.url + "/padded"}}))
    agent.start()
    agent.wait_started()
    agent.ctl("check")
    agent.wait_for(lambda: "PerformAutoUpdate() - END    Result=FALSE" in agent.trace(), 40, "the refused update")
    limit = len(package) + 99
    assert f"ERROR: Update2.exe --- The server sent more than the {limit} bytes expected" in agent.trace()
    assert [r.method for r in fault_server.requests] == ["HEAD", "GET"]
    assert agent.original_value("VersionOriginal") == "1"
    assert sorted(p.name for p in agent.folder.glob("Update2.exe*")) == [], "nothing of it is kept"

    # A description larger than any can be is not even read.
    (agent.updates / INFO).write_bytes(b"[NewSetup]\r\n" + b";" * (2 << 20))
    before = agent.info_requests()
    agent.ctl("check")
    agent.wait_for(lambda: f"ERROR: {INFO} --- The server sent more than the 1048576 bytes expected" in agent.trace(),
                   30, "the refused .info")
    assert agent.info_requests() == before + 1

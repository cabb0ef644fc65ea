"""Applying updates and informs, the way a user's machine meets them: an
installed product (testproduct.exe, running) with its agent, an update
server (nginx on 127.0.0.1) offering the next version as a package made by
stubpack with the test engine as its engine, and the agent finding,
fetching and installing it, shutting the product down and starting it
again. Questions are answered by boxdriver."""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

import http_servers
from agent_fixture import INFO, Agent, ini, update_manifest
from helpers import parse_key_values, wait_until
from signing_fixture import keys, sign  # noqa: F401 (a fixture)

TEXTS = {
    "s11": "<B>A new version of PROG_NAME is ready.</B><P>Download it now?",
    "s12": "<P>It will be installed at once.",
    "s13": "<P>You will be asked before it is installed.",
    "s14": "Install the new version of PROG_NAME now?",
    "s15": "Please close PROG_NAME to go on.",
    "s16": "PROG_NAME is up to date.",
    "s17": "<P>Start it again now?",
    "s18": "<P>It is downloaded now.",
    "s19": "<P>It is downloaded now; you will be asked before it is installed.",
    "s20": "PROG_NAME is installed now.",
    "s34": "Lumen Notes News",
    "s35": "Get it",
}


class Journey:
    """A product folder (with a space in its path) holding the product and
    its agent, and the update server's folder."""

    def __init__(self, tmp_path, wine, programs, nginx, build_package, public_key=None, folder_name="Lumen Notes"):
        self.wine, self.programs, self.nginx, self.tmp = wine, programs, nginx, tmp_path
        self.folder = tmp_path / folder_name
        self.agent = Agent(wine, programs, self.folder, nginx, build_package, public_key=public_key)
        self.product = self.folder / "testproduct.exe"
        shutil.copy(programs.win("testproduct"), self.product)
        self.product_log = self.folder / "product.log"
        self.report = tmp_path / "engine.txt"
        self.shortcut = self.folder / "Lumen Notes.lnk"
        self.shortcut.write_bytes(b"a shortcut")
        self.agent.write_original(
            ProbeSecondsInterval=-1,
            texts=TEXTS,
            **{"VersionOriginal": 1})
        text = self.agent.original.read_text()
        text += ini({"Directories": {"TargetDir": wine.to_win(self.folder)},
                     "UnInstall": {"StartUpLink": wine.to_win(self.shortcut)}})
        self.agent.original.write_text(text)
        build = tmp_path / "build"
        # Failing.exe's engine does not confirm the installation.
        for name, kw in [("Update.exe", {}), ("Failing.exe", {"launch": "Engine.exe*"}),
                         ("Foreign.exe", {"token": "someone-else"})]:
            build_package(update_manifest(name, **kw), build, name=name + ".ini")
            shutil.copy(build / name, self.agent.updates / name)
        self.version = 1
        self.env = {"TESTPRODUCT_LOG": wine.to_win(self.product_log), "TESTENGINE_REPORT": wine.to_win(self.report)}

    def offer(self, package="Update.exe", server=None, **keys):
        """Publishes the next version with stubpack info and the given keys;
        the package is fetched from `server` (an nginx; the journey's own by
        default)."""
        self.version += 1
        template = self.tmp / "template.info"
        base = {"RequestConfirmationBeforeDownload": 1, "RequestConfirmationBeforeInstall": 1,
                "ShutDownMethod": "Using WM_CLOSE", "RunningProcess": r"<InstallDir>\testproduct.exe",
                "RestartProcess": 1, "InformFinish": 1, "ProgramName": "Lumen Notes",
                "RemoveStartUpShortcut": 1}
        base.update(keys)
        template.write_text(ini({"NewSetup": base}))
        subprocess.run([str(self.programs.stubpack), "info", str(self.agent.updates / package), "--version",
                        str(self.version), "--stamp", str(self.version), "--url", (server or self.nginx).url + "/updates",
                        "--template", str(template), "-o", str(self.agent.updates / INFO)], check=True)

    def start_product(self, *args):
        self.product_log.unlink(missing_ok=True)
        self.wine.start(self.product, [f"/log={self.wine.to_win(self.product_log)}", "/lifetime=600000", *args])
        wait_until(lambda: "ready" in self.product_text(), 30, "the product to start", context=self.product_text)

    def product_text(self):
        return self.product_log.read_text("latin-1") if self.product_log.exists() else ""

    def product_pids(self):
        """The processes of this journey's product (started by the test or
        by the agent): their command line names testproduct.exe in this
        journey's own folder, whichever way the path is written."""
        marks = (f"{self.tmp.parent.name}/{self.tmp.name}", f"{self.tmp.parent.name}\\{self.tmp.name}")
        pids = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                line = (entry / "cmdline").read_bytes().decode("latin-1")
            except OSError:
                continue
            if "testproduct.exe" in line.lower() and any(m in line for m in marks):
                pids.append(int(entry.name))
        return pids

    def product_running(self):
        return bool(self.product_pids())

    def kill_product(self):
        """Ends this journey's product processes, by their ids."""
        for pid in self.product_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def check(self, answers, settle_ms=0):
        """A background check the agent is told to make; the boxes it shows,
        answered in order."""
        before = len(self.agent.trace())
        with self.wine.drive_boxes(answers, self.tmp / f"boxes{self.version}.log", wait=60,
                                   settle_ms=settle_ms) as driver:
            self.agent.ctl("check")
            self.agent.wait_for(lambda: "PerformAutoUpdate() - END" in self.agent.trace()[before:], 90,
                                "the update to end")
        return driver.records, self.agent.trace()[before:]


@pytest.fixture
def journey(tmp_path, wine, programs, nginx, build_package, user_shell):
    # The shell: the agent starts the product again as the shell's user.
    j = Journey(tmp_path, wine, programs, nginx, build_package)
    yield j
    j.agent.stop()
    j.kill_product()


def test_the_whole_update_journey(journey, wine, programs):
    j, agent = journey, journey.agent
    j.start_product()
    agent.start(env=j.env)
    agent.wait_started()

    # 1. WM_CLOSE: asked, downloaded, the product closed, installed, the
    # version recorded, the product started again, the agent restarted.
    j.offer()
    boxes, trace = j.check(["key:Y", "key:Y", "key:Y"])
    download, install, finish = boxes
    assert download["caption"] == "Confirm" and download["text"].startswith(
        r"CONFIRM\n\nA new version of Lumen Notes is ready.\nDownload it now?\nYou will be asked"), download
    assert install["text"].startswith(r"CONFIRM\n\nInstall the new version of Lumen Notes now?"), install
    assert finish["text"].startswith(r"Lumen Notes is up to date.\nStart it again now?"), finish
    assert "PerformAutoUpdate() - END    Result=TRUE" in trace
    assert agent.original_value("VersionOriginal") == "2"
    report = parse_key_values(j.report.read_text("latin-1"))
    assert f'/OriginalInfoFile="{wine.to_win(agent.info)}"' in report["commandline"]
    assert report["commandline"].endswith(" /AutoUpdateProg"), report["commandline"]
    assert not (agent.folder / "Update.exe").exists(), "the package stays after the installation"
    assert not j.shortcut.exists(), "the start-up shortcut was to be removed"
    # Closed by WM_CLOSE, then started again by the agent (the copy logs
    # into the same file).
    agent.wait_for(lambda: j.product_text().count("start pid=") == 2, 20, "the product to start again")
    assert "WM_CLOSE" in j.product_text(), j.product_text()
    assert j.product_running(), "the product was not started again"
    assert re.search(r'\.\. WinExec - "[^"]*\\agent\.exe" /_ZZ=99 /WAIT=10 /TRANSIENT=\|255\|', trace), trace
    # The fresh agent after its ten seconds.
    agent.wait_for(lambda: agent.trace().count("Create X_ File") == 2, 40, "the agent's restart")
    agent.wait_started()
    # From here on the agent is told to stay (no restart after an update).
    agent.ctl("quit-after", "100000")

    # 2. WM_QUIT and 3. Terminate Process: no finish question without a
    # restart, since the product ends in each.
    for method, mark in [("Using WM_QUIT", "WM_QUIT"), ("Using Terminate Process", None)]:
        if not j.product_running():
            j.start_product()
        j.offer(ShutDownMethod=method, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0)
        boxes, trace = j.check(["key:N"])
        assert "Result=TRUE" in trace, method
        assert agent.original_value("VersionOriginal") == str(j.version), method
        assert [b["text"][:26] for b in boxes] == [r"Lumen Notes is up to date."], (method, boxes)
        if mark:
            assert mark in j.product_text()
        assert not j.product_running(), f"{method}: declined, the product stays closed"

    # 4. The message-box method: asked again until the product is closed;
    # the user closes it only after the second box.
    j.start_product("/ignoreclose")
    j.offer(ShutDownMethod="Issue a Message Box", RequestConfirmationBeforeDownload=0,
            RequestConfirmationBeforeInstall=0, InformFinish=0)
    log = j.tmp / "close-boxes.log"

    def close_after_first_box():
        wait_until(lambda: log.exists() and "answer=" in log.read_text("latin-1"), 60, "the first box's answer")
        # The product still runs: the second box comes; meanwhile the user
        # closes the product.
        j.wine.run(programs.win("postmsg"), ["/class=OMsgBox", "/visible", "/wait=30"], timeout=60)
        j.kill_product()
    closer = threading.Thread(target=close_after_first_box)
    before = len(agent.trace())
    with j.wine.drive_boxes(["enter", "enter"], log, wait=60, settle_ms=2000) as driver:
        closer.start()
        agent.ctl("check")
        closer.join()
    agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before:], 90, "the update")
    assert len(driver.records) == 2, driver.records
    assert all(b["text"].startswith(r"ATTENTION\n\nPlease close testproduct.exe to go on.") for b in driver.records)
    assert agent.original_value("VersionOriginal") == str(j.version)
    # The product the update closed is started again; it is ended here, so
    # that its start cannot be counted as step 5's.
    agent.wait_for(lambda: j.product_text().count("ready") >= 2, 30, "the closed product to start again")
    j.kill_product()
    agent.wait_for(lambda: not j.product_running(), 20, "the product to end")

    # 5. Don't Shut Down: the product keeps running and is not restarted.
    j.start_product()
    j.offer(ShutDownMethod="Don't Shut Down", RequestConfirmationBeforeDownload=0,
            RequestConfirmationBeforeInstall=0)
    boxes, trace = j.check(["enter"])
    assert "Result=TRUE" in trace and j.product_running()
    assert j.product_text().count("start pid=") == 1, "the running product was started a second time"
    assert [b["caption"] for b in boxes] == ["Attention"], boxes


def test_a_product_that_takes_seconds_to_close_has_ended_before_the_engine_starts(journey):
    # The product saves its state for 3 s after WM_CLOSE, its window still
    # there; the agent waits for it (up to 20 s), installs, and starts it
    # again.
    j, agent = journey, journey.agent
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")  # no restart of the agent after the update
    j.start_product("/closedelay=3000")
    j.offer(RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0, InformFinish=0)

    # Whether the product had ended when the engine wrote its report.
    seen = {}

    def watch():
        deadline = time.monotonic() + 90
        while not j.report.exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        seen["product log"] = j.product_text()
    watcher = threading.Thread(target=watch)
    watcher.start()
    before = len(agent.trace())
    agent.ctl("check")
    agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before:], 90, "the update to end")
    watcher.join()
    trace = agent.trace()[before:]

    assert "PerformAutoUpdate() - END    Result=TRUE" in trace
    assert "WM_CLOSE" in seen["product log"] and "end exit=0" in seen["product log"], \
        "the engine started while the product was still running:\n" + seen["product log"]
    waited = re.search(r"Shut Down Process\(\) - waited (\d+) ms\r\n.*Shut Down Process\(\) - END\r\n", trace)
    assert waited and 2500 <= int(waited.group(1)) < 20000, trace
    # Ended, so started again.
    agent.wait_for(lambda: j.product_text().count("start pid=") == 2, 20, "the product to start again")
    log = j.product_text()
    assert log.index("WM_CLOSE") < log.index("end exit=0") < log.rindex("start pid="), log
    assert j.product_running()


@pytest.mark.parametrize("shell", [True, False], ids=["shell", "no-shell"])
def test_an_elevated_agent_starts_the_product_again_only_as_the_shells_user(journey, user_shell, shell):
    # Under Wine every process is elevated: the agent starts the product it
    # stopped with the token of the shell's process, and without a shell
    # window not at all (never with its own token), and says why.
    j, agent = journey, journey.agent
    if not shell:
        user_shell.kill()
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")  # no restart of the agent after the update
    j.start_product()
    j.offer(RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0, InformFinish=0)
    before = len(agent.trace())
    agent.ctl("check")
    agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before:], 90, "the update to end")
    trace = agent.trace()[before:]

    assert "PerformAutoUpdate() - END    Result=TRUE" in trace
    assert agent.original_value("VersionOriginal") == "2"
    assert "end exit=0" in j.product_text(), "the update stopped the product"
    if shell:
        assert "starts the product as the shell's user" in trace, trace
        assert "is not started again" not in trace, trace
        agent.wait_for(lambda: j.product_text().count("start pid=") == 2, 20, "the product to start again")
        assert j.product_running()
    else:
        assert "the product is not started again: no shell window" in trace, trace
        assert "as the shell's user" not in trace, trace
        # Not started: the start would have come before the update's end.
        assert j.product_text().count("start pid=") == 1 and not j.product_running(), j.product_text()


def test_updates_that_fail_are_declined_foreign_or_in_the_background(journey, nginx):
    j, agent = journey, journey.agent
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")  # no restart of the agent after an update

    # A failed installation (the engine leaves the launch atom): the version
    # stays, the package and the setup folder go, the product is started
    # again, and the agent is not restarted.
    j.start_product()
    j.offer("Failing.exe")
    boxes, trace = j.check(["key:Y", "key:Y"])
    assert "PerformAutoUpdate() - END    Result=FALSE" in trace
    assert agent.original_value("VersionOriginal") == "1"
    assert len(boxes) == 2, "no finish message after a failed installation"
    assert not (agent.folder / "Failing.exe").exists()
    agent.wait_for(lambda: j.product_text().count("start pid=") == 2, 20, "the stopped product to start again")
    assert ".. WinExec" not in trace

    # A declined download fetches nothing and stops nothing: the package is
    # asked for once, by the size check.
    def requests():
        return len([a for a in nginx.access_log() if a.path == "/updates/Update.exe"])
    before = requests()
    j.offer()
    boxes, trace = j.check(["key:N"])
    assert len(boxes) == 1 and "Result=FALSE" in trace
    assert requests() == before + 1
    assert j.product_running() and "WM_CLOSE" not in j.product_text().split("start pid=")[-1]

    # A package of another product is deleted and said so.
    j.offer("Foreign.exe")
    boxes, trace = j.check(["key:Y", "enter"])
    assert boxes[1]["caption"] == "Error" and boxes[1]["text"].startswith(r"ERROR\n\nBad Secret Token!"), boxes
    assert not (agent.folder / "Foreign.exe").exists() and "Result=FALSE" in trace

    # In the background, with the product not running: the engine runs
    # hidden, nothing is shut down or started, no restart question.
    j.kill_product()
    # Gone for Wine too before the check: a product still ending when the
    # agent looks would be shut down, awaited and started again.
    agent.wait_for(lambda: not j.product_running(), 20, "the product to end")
    postmsg = agent.programs.win("postmsg")
    wait_until(lambda: "found=0" in j.wine.run(postmsg, ["/class=OTestProduct", "/wait=1"], timeout=30).stdout, 30,
               "Wine to see the product's window gone")
    j.report.unlink(missing_ok=True)
    j.offer(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0)
    boxes, trace = j.check(["enter"])
    assert "Result=TRUE" in trace
    assert parse_key_values(j.report.read_text("latin-1"))["show"] == "0", "the engine ran visibly"
    assert [b["caption"] for b in boxes] == ["Attention"], "a restart was asked for a product that was not running"
    assert not j.product_running()
    assert not [a for a in nginx.access_log() if a.path.endswith(".sig")], "without a key no signature is asked for"


# ----------------------------------------------------------------- informs

RTF = r"{\rtf1\ansi{\fonttbl\f0\fswiss Arial;}\f0\pard {\b Lumen Notes 3} is out!\par Faster search.\par}"


def publish_inform(j, text, *, plain=False, address=None):
    j.version += 1
    source = j.tmp / "news.txt"
    source.write_text(text)
    args = [str(j.programs.stubpack), "inform", "demo-update", str(source), "-o", str(j.agent.updates / "news.inform")]
    if plain:
        args.append("--plain")
    subprocess.run(args, check=True)
    args = [str(j.programs.stubpack), "info", "--inform", str(j.agent.updates / "news.inform"), "--version",
            str(j.version), "--stamp", str(j.version), "--url", j.nginx.url + "/updates", "-o",
            str(j.agent.updates / INFO)]
    if address:
        args += ["--address", address]
    subprocess.run(args, check=True)


HTTP_HANDLER = r"HKCR\http\shell\open\command"


@pytest.fixture
def web_opens_product(journey, wine):
    """The shell opens http: addresses with the test product (an
    administrator's choice of browser, in effect), so that an address the
    inform window opens can be seen; the prefix's own handler comes back
    afterwards."""
    before = wine.wine_tool(["reg", "query", HTTP_HANDLER, "/ve"]).stdout
    old = re.search(r"REG_\w+\s+(.*\S)", before)
    wine.wine_tool(["reg", "add", HTTP_HANDLER, "/ve", "/d", f'"{wine.to_win(journey.product)}" "%1"', "/f"])
    try:
        yield
    finally:
        if old:
            wine.wine_tool(["reg", "add", HTTP_HANDLER, "/ve", "/d", old[1], "/f"])


def test_informs_show_their_text_and_open_only_a_web_address_on_a_click(journey, wine, tmp_path, web_opens_product):
    j, agent = journey, journey.agent
    agent.start(env=j.env)
    agent.wait_started()
    address = j.nginx.url + "/news.html"

    # An RTF text, scrambled, with a button that opens the address.
    publish_inform(j, RTF, address=address)
    shot = wine.shoot_window_when_shown("ORichEditBox", tmp_path / "inform.png", (460, 332, 360, 360), delay=1.0)
    with wine.drive_boxes(["Get it"], tmp_path / "inform.log", box_class="ORichEditBox", settle_ms=2500) as d:
        agent.ctl("check")
    shot.join(60)
    [dialog] = d.records
    assert dialog["caption"] == "Lumen Notes News" and dialog["buttons"] == "Get it"
    assert dialog["text"].startswith(r"Lumen Notes 3 is out!\nFaster search."), dialog["text"]
    assert dialog["bold"] == "Lumen Notes 3"
    agent.wait_for(lambda: "start pid=" in j.product_text(), 20, "the address to be opened")
    assert address in j.product_text()
    agent.wait_for(lambda: agent.original_value("VersionOriginal") == str(j.version), 10, "the version advanced")
    assert (tmp_path / "inform.png").exists()
    j.kill_product()

    # No address: no button; the text fills the dialog, closed by its box.
    publish_inform(j, "Version 4 is out.", plain=True)
    with wine.drive_boxes(["close"], tmp_path / "inform2.log", box_class="ORichEditBox") as d:
        agent.ctl("check")
    [dialog] = d.records
    assert dialog["buttons"] == "" and dialog["text"].startswith("Version 4 is out.")
    agent.wait_for(lambda: agent.original_value("VersionOriginal") == str(j.version), 10, "the version advanced")

    # An address that is a program (or any other scheme): no button, and
    # nothing is started.
    j.product_log.unlink(missing_ok=True)
    publish_inform(j, "Version 5 is out.", plain=True, address=wine.to_win(j.product))
    with wine.drive_boxes(["close"], tmp_path / "inform3.log", box_class="ORichEditBox") as d:
        agent.ctl("check")
    [dialog] = d.records
    assert dialog["buttons"] == "" and dialog["text"].startswith("Version 5 is out.")
    agent.wait_for(lambda: agent.original_value("VersionOriginal") == str(j.version), 10, "the version advanced")
    assert "start pid=" not in j.product_text()

    # An empty text with an address: the address is the text, and it opens
    # only when the user clicks.
    publish_inform(j, "", address=address)
    with wine.drive_boxes(["close"], tmp_path / "inform4.log", box_class="ORichEditBox") as d:
        agent.ctl("check")
    [dialog] = d.records
    assert dialog["text"].startswith(address) and dialog["buttons"] != "", dialog
    agent.wait_for(lambda: agent.original_value("VersionOriginal") == str(j.version), 10, "the version advanced")
    assert "start pid=" not in j.product_text()


# ------------------------------------------------------ differential updates

def product_manifest(output, files, *, stamp_dir):
    """An update package of the product with many files (stored as they are
    named by `files`, a dict name -> bytes written into stamp_dir)."""
    sections = []
    for name, data in files.items():
        path = stamp_dir / name
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)
            os.utime(path, (1700000000, 1700000000))
        sections.append(f"[File {name}]\nSource = {path}\n")
    return update_manifest(output, package_options="Map = 1", files="\n".join(sections))


def publish_release(j, build_package, name, files, server=None):
    """Builds the product's package `name` of `files` with its map, puts
    both on the update server and offers it for a silent background update
    (fetched from `server`, an nginx, when given)."""
    work = j.tmp / "releases"
    work.mkdir(exist_ok=True)
    build_package(product_manifest(name, files, stamp_dir=work), work, name=name + ".ini")
    for suffix in ("", ".map"):
        shutil.copy(work / (name + suffix), j.agent.updates / (name + suffix))
    j.offer(name, server, BackgroundUpdate=1, RequestConfirmationBeforeDownload=0,
            RequestConfirmationBeforeInstall=0, RestartProcess=0, InformFinish=0)


def start_silent_agent(j):
    j.agent.start(env=j.env)
    j.agent.wait_started()
    j.agent.ctl("quit-after", "100000")  # no restart of the agent after an update


def test_a_release_that_changes_two_files_fetches_only_them(journey, nginx, programs, build_package):
    j, agent = journey, journey.agent
    start_silent_agent(j)
    files = {f"file{i:02}.dat": os.urandom(20000) for i in range(50)}

    def release(name, files):
        publish_release(j, build_package, name, files)

    # Release 2 is fetched whole: nothing is kept yet.
    release("Lumen-2.exe", files)
    boxes, trace = j.check([])
    assert "Result=TRUE" in trace, trace
    assert "Differential download not possible: no package of an earlier update is kept (Demo.kept); the whole " \
           "package is fetched" in trace, trace
    kept = agent.folder / "Demo.kept"
    assert kept.read_bytes() == (agent.updates / "Lumen-2.exe").read_bytes(), "the installed package is kept"

    # Release 3 changes two files: the map and the ranges that changed.
    files = dict(files, **{"file07.dat": os.urandom(20000), "file31.dat": os.urandom(20000)})
    release("Lumen-3.exe", files)
    before = len(nginx.access_log())
    boxes, trace = j.check([])
    assert "Result=TRUE" in trace, trace
    fetched = [a for a in nginx.access_log()[before:] if a.path.startswith("/updates/Lumen-3.exe")]
    assert [a.path for a in fetched if a.range is None] == ["/updates/Lumen-3.exe", "/updates/Lumen-3.exe.map"], \
        [(a.method, a.path, a.range) for a in fetched]
    assert fetched[0].method == "HEAD", "the size query asks with HEAD"
    ranged = [a for a in fetched if a.range]
    assert ranged and all(a.status == 206 for a in ranged)
    body = sum(a.body_bytes for a in ranged)
    assert 2 * 20000 <= body <= 1.1 * 2 * 20000 + 4096, body
    assert re.search(r"Differential download: reused \d+ bytes, fetched \d+ bytes in \d+ requests", trace), trace
    assert kept.read_bytes() == (agent.updates / "Lumen-3.exe").read_bytes(), "byte for byte the published package"
    assert agent.original_value("VersionOriginal") == str(j.version)

    # A map that is not the bound one: one full download instead.
    files = dict(files, **{"file12.dat": os.urandom(20000)})
    release("Lumen-4.exe", files)
    with open(agent.updates / "Lumen-4.exe.map", "ab") as f:
        f.write(b"\n")
    before = len(nginx.access_log())
    boxes, trace = j.check([])
    assert "Result=TRUE" in trace and "Differential download not possible: the map is not the one" in trace, trace
    gets = [a for a in nginx.access_log()[before:] if a.path == "/updates/Lumen-4.exe" and a.method == "GET"]
    assert len(gets) == 1 and gets[0].range is None and gets[0].status == 200


def map_records(path):
    """(offset, length, SHA-256) of each record range of a package map."""
    rows = [line.split() for line in path.read_text().splitlines()[1:]]
    return [(int(o), int(n), h) for o, n, h, kind in rows if kind == "record"]


def flip_trailer_magic(kept, published_map, next_map):
    """A byte of the trailer's magic number: no package layout is left."""
    data = bytearray(kept.read_bytes())
    data[len(data) - 74 + 12] ^= 0xFF
    kept.write_bytes(bytes(data))
    return 0


def flip_unchanged_record(kept, published_map, next_map):
    """A byte inside a record the next release has too; returns that
    record's length, which must now be fetched as well."""
    unchanged = {h for _, _, h in map_records(next_map)}
    offset, length, _ = [r for r in map_records(published_map) if r[2] in unchanged][20]
    data = bytearray(kept.read_bytes())
    data[offset + length // 2] ^= 0xFF
    kept.write_bytes(bytes(data))
    return length


@pytest.mark.parametrize("server_config, alter, says, whole", [
    pytest.param("max_ranges 0;", None, r"Differential download not possible: .* did not answer the range request "
                 r"\(200\); the whole package is fetched", True, id="server-ignores-range"),
    pytest.param("", flip_trailer_magic, r"Differential download not possible: the kept package cannot be read; "
                 r"the whole package is fetched", True, id="kept-package-no-longer-a-package"),
    pytest.param("", flip_unchanged_record, r"Differential download: reused \d+ bytes, fetched \d+ bytes", False,
                 id="kept-package-with-a-changed-record"),
])
def test_a_differential_update_that_cannot_use_what_it_has(journey, nginx, build_package, server_config, alter,
                                                            says, whole):
    """What goes wrong on the way falls back to one full download; a kept
    record that no longer matches is fetched like a changed one. Either way
    the installed package is the published one, byte for byte."""
    j, agent = journey, journey.agent
    start_silent_agent(j)
    files = {f"file{i:02}.dat": os.urandom(20000) for i in range(50)}
    publish_release(j, build_package, "Lumen-2.exe", files)
    boxes, trace = j.check([])
    kept = agent.folder / "Demo.kept"
    assert "Result=TRUE" in trace and kept.read_bytes() == (agent.updates / "Lumen-2.exe").read_bytes(), trace

    with http_servers.NginxServer(nginx.root, j.tmp / "nginx-case", server_config=server_config) as server:
        files = dict(files, **{"file07.dat": os.urandom(20000), "file31.dat": os.urandom(20000)})
        publish_release(j, build_package, "Lumen-3.exe", files, server)
        refetched = alter(kept, agent.updates / "Lumen-2.exe.map", j.tmp / "releases" / "Lumen-3.exe.map") \
            if alter else 0
        boxes, trace = j.check([])
        log = server.access_log()
    published = (agent.updates / "Lumen-3.exe").read_bytes()
    assert "Result=TRUE" in trace and re.search(says, trace), trace
    assert kept.read_bytes() == published, "byte for byte the published package"
    assert agent.original_value("VersionOriginal") == str(j.version)
    gets = [a for a in log if a.path == "/updates/Lumen-3.exe" and a.method == "GET"]
    full = [a for a in gets if a.range is None]
    ranged = [a for a in gets if a.range is not None]
    assert [a.path for a in log if a.path == "/updates/Lumen-3.exe.map"] == ["/updates/Lumen-3.exe.map"], log
    if whole:
        assert len(full) == 1 and full[0].status == 200 and full[0].body_bytes == len(published), gets
        # A server that ignores Range is asked once: the answer's status
        # ends the differential attempt.
        assert all(a.status == 200 for a in ranged) and len(ranged) == (1 if server_config else 0), gets
    else:
        assert not full and ranged and all(a.status == 206 for a in ranged), gets
        body = sum(a.body_bytes for a in ranged)
        assert 2 * 20000 + refetched <= body <= 1.1 * (2 * 20000 + refetched) + 4096, body


@pytest.mark.parametrize("quiet", [False, True], ids=["shown", "quiet"])
def test_a_release_that_does_not_come_up_is_rolled_back_to_the_version_before(journey, build_package, quiet):
    j, agent = journey, journey.agent
    # Two releases of the product: one whose files let it start, one whose
    # files make it end at once (the engine leaves testproduct.mode).
    work = j.tmp / "undo"
    for name, mode in [("Good.exe", "run"), ("Bad.exe", "exit")]:
        build_package(update_manifest(name, launch=f"Engine.exe* /deleteatom /productmode={mode}",
                                      title=f"Lumen Notes {mode}"), work, name=name + ".ini")
        shutil.copy(work / name, agent.updates / name)
    if quiet:
        agent.original.write_bytes(agent.original.read_bytes().replace(b"[OriginalSetup]", b"[OriginalSetup]\r\nQuiet=1", 1))
        assert agent.original_value("Quiet") == "1"
    start_silent_agent(j)
    j.start_product()
    keys = dict(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0,
                InformFinish=0, HealthySeconds=3)

    # Release 2 installs and its package is kept, bound by its hash.
    j.offer("Good.exe", **keys)
    boxes, trace = j.check([])
    assert "Result=TRUE" in trace, trace
    good = (agent.updates / "Good.exe").read_bytes()
    assert agent.original_value("KeptSha256").lower() == hashlib.sha256(good).hexdigest()
    wait_until(j.product_running, 30, "the product started again")

    # Release 3 does not come up: started again twice, it ends at once, and
    # the package of release 2 is installed again.
    j.offer("Bad.exe", **keys)
    watch = agent.wine.start(j.programs.win("agentctl"), [agent.exe.name, "--watch", "120"])
    try:
        wait_until(lambda: "notify=51:" in watch.output(), 30, "the controller's registration", context=watch.output)
        boxes, trace = j.check([] if quiet else ["enter"])
        wait_until(lambda: "notify=44:" in watch.output(), 30, "the end of the check", context=watch.output)
    finally:
        watch.kill()
    assert_rolled_back_to_2(j, "the product ended within 3 seconds of its start twice in a row", trace,
                            watch.output(), boxes, quiet, good)
    assert j.product_text().count("exit at once") == 2, j.product_text()
    assert not (agent.folder / "Demo.previous").exists()
    assert (agent.folder / "testproduct.mode").read_text() == "run"


def assert_rolled_back_to_2(j, why, trace, heard, boxes, quiet, kept):
    """Release 3 was rolled back to release 2 for why: said, recorded,
    notified, release 2's package kept again, the product running, and the
    box shown unless the agent is quiet."""
    agent = j.agent
    assert f"Rolling back version 3 to version 2: {why}" in trace, trace
    assert agent.original_value("VersionOriginal") == "2"
    assert agent.original_value("LastUpdate") == f"version 3 was rolled back to version 2: {why}"
    assert agent.original_value("RolledBackVersion") == "3"
    assert "notify=45:9  (release applied: rolled back)" in heard, heard
    assert (agent.folder / "Demo.kept").read_bytes() == kept
    wait_until(j.product_running, 30, "release 2 started again")
    if quiet:
        assert boxes == [], boxes
    else:
        [box] = boxes
        assert "Lumen Notes has been rolled back." in box["text"], box


def watched_check(j, answers):
    """A background check the agent is told to make, with a controller
    watching: the boxes it shows (answered in order), the trace it wrote and
    what the controller heard, once it heard the check end."""
    agent = j.agent
    before = len(agent.trace())
    watch = agent.wine.start(j.programs.win("agentctl"), [agent.exe.name, "--watch", "120"])
    try:
        wait_until(lambda: "notify=51:" in watch.output(), 30, "the controller's registration", context=watch.output)
        with j.wine.drive_boxes(answers, j.tmp / f"recall{j.version}.log", wait=60) as driver:
            agent.ctl("check")
            wait_until(lambda: "notify=44:" in watch.output(), 90, "the end of the check", context=watch.output)
    finally:
        watch.kill()
    return driver.records, agent.trace()[before:], watch.output()


def signed_recall(j, programs, keys):
    info = j.agent.updates / INFO
    sign(programs, info, keys["publisher"])


def unsigned_recall(j, programs, keys):
    (j.agent.updates / (INFO + ".sig")).unlink()


def recall_added_after_signing(j, programs, keys):
    info = j.agent.updates / INFO
    text = info.read_text().replace("Recall=3", "")
    info.write_text(text)
    sign(programs, info, keys["publisher"])
    info.write_text(text.replace("[NewSetup]", "[NewSetup]\nRecall=3", 1))


REFUSED = "GetOkToPerformAU = 0 - "


AS_USUAL = "Recall=3: version 3 is recalled, but the package installed before it is not held: the release is " \
           "judged as usual"


@pytest.mark.parametrize("publish, quiet, gone, outcome", [
    pytest.param(signed_recall, False, None, "rolled back", id="signed"),
    pytest.param(signed_recall, True, None, "rolled back", id="signed-quiet"),
    pytest.param(unsigned_recall, False, None, f"{INFO}.sig --- no signature file", id="unsigned"),
    pytest.param(recall_added_after_signing, False, None,
                 f"{INFO}.sig --- the signature does not match (the file was changed, or another key signed it)",
                 id="changed-after-signing"),
    pytest.param(signed_recall, False, "deleted", AS_USUAL, id="previous-package-deleted"),
    # Release 3 proves itself (the restarted product is watched by its
    # process, not by a window it may not have made yet): the previous
    # package goes, and the recall finds nothing to go back to.
    pytest.param(signed_recall, False, "proved", AS_USUAL, id="release-proved-itself"),
])
def test_a_recalled_release_goes_back_to_the_package_installed_before(tmp_path, wine, programs, nginx, build_package,
                                                                      keys, user_shell, publish, quiet, gone, outcome):
    """Releases 2 and 3 are installed through the agent (which keeps the
    package of 2 as the previous one), then a description offering release
    4 recalls 3. Signed by the publisher it puts 2 back without fetching
    anything; unsigned or changed after signing it is refused whole; an
    installation that no longer holds the package of 2 (deleted, or gone
    when release 3 proved itself) is offered release 4 as usual."""
    j = Journey(tmp_path, wine, programs, nginx, build_package, public_key=f"{keys['publisher']}.pub")
    agent = j.agent
    try:
        work = j.tmp / "recall"
        packages = {}
        for version in (2, 3, 4):
            name = f"Lumen-{version}.exe"
            build_package(update_manifest(name, launch=f"Engine.exe* /deleteatom /productmode=v{version}",
                                          title=f"Lumen Notes {version}"), work, name=name + ".ini")
            shutil.copy(work / name, agent.updates / name)
            sign(programs, agent.updates / name, keys["publisher"])
            packages[version] = (agent.updates / name).read_bytes()
        if quiet:
            agent.original.write_bytes(agent.original.read_bytes().replace(b"[OriginalSetup]",
                                                                           b"[OriginalSetup]\r\nQuiet=1", 1))
            assert agent.original_value("Quiet") == "1"
        start_silent_agent(j)
        j.start_product()
        keys_ = dict(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0,
                     InformFinish=0)

        def offer(version, **more):
            j.offer(f"Lumen-{version}.exe", **keys_, **more)
            sign(programs, agent.updates / INFO, keys["publisher"])

        for version, more in [(2, {}), (3, {"HealthySeconds": 2} if gone == "proved" else {})]:
            offer(version, **more)
            boxes, trace = j.check([])
            assert "PerformAutoUpdate() - END    Result=TRUE" in trace, trace
            wait_until(j.product_running, 30, f"release {version} started again")
        assert agent.original_value("VersionOriginal") == "3"
        previous = agent.folder / "Demo.previous"
        if gone == "proved":
            assert "Version 3 has proved itself" in trace and not previous.exists(), trace
        else:
            assert previous.read_bytes() == packages[2]
            assert agent.original_value("PreviousSha256").lower() == hashlib.sha256(packages[2]).hexdigest()
        if gone == "deleted":
            previous.unlink()

        offer(4, Recall=3)
        publish(j, programs, keys)
        before = len(nginx.access_log())
        boxes, trace, heard = watched_check(j, ["enter"] if outcome == "rolled back" and not quiet else [])
        # Downloads only: judging the offer may ask the package's size (HEAD).
        fetched = [a.path for a in nginx.access_log()[before:]
                   if a.path.startswith("/updates/Lumen-") and a.method == "GET"]
        mode = (agent.folder / "testproduct.mode").read_text()

        if outcome == "rolled back":
            assert_rolled_back_to_2(j, "the publisher recalled it", trace, heard, boxes, quiet, packages[2])
            assert mode == "v2" and fetched == [], (mode, fetched)
            assert not previous.exists() and agent.original_value("PreviousSha256") is None
        elif gone:
            assert outcome in trace, trace
            assert "PerformAutoUpdate() - END    Result=TRUE" in trace and "Rolling back" not in trace, trace
            assert agent.original_value("VersionOriginal") == "4" and mode == "v4"
            assert "/updates/Lumen-4.exe" in fetched, fetched
            assert (agent.folder / "Demo.kept").read_bytes() == packages[4]
            assert boxes == [], boxes
        else:
            # Refused before its Recall is read: the installed version stays,
            # nothing is installed or fetched, the previous package stays.
            assert REFUSED in trace and outcome in trace, trace
            assert "Recall=" not in trace and "Rolling back" not in trace and "PerformAutoUpdate" not in trace, trace
            assert agent.original_value("VersionOriginal") == "3" and mode == "v3"
            assert fetched == [] and boxes == [], (fetched, boxes)
            assert previous.read_bytes() == packages[2]
            assert "notify=45:" not in heard, heard
    finally:
        agent.stop()
        j.kill_product()

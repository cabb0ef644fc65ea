"""Applying updates and informs, the way a user's machine meets them: an
installed product (testproduct.exe, running) with its agent, an update
server (nginx on 127.0.0.1) offering the next version as a package made by
stubpack with the test engine as its engine, and the agent finding,
fetching and installing it, shutting the product down and starting it
again. Questions are answered by boxdriver."""
import re
import shutil
import subprocess
import threading
import time

import pytest

from agent_fixture import INFO, Agent, ini
from helpers import parse_key_values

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


def update_manifest(output, *, token="demo-update", succeed=True):
    launch = "Engine.exe* /deleteatom" if succeed else "Engine.exe*"
    return f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/{output}
[Config]
UpdateURL = http://127.0.0.1/updates
InfoFile = Demo.info
AgentName = agent.exe
UpdateToken = {token}
[Language English]
s0 = Lumen Notes 2
[File Engine]
Source = ${{TESTENGINE}}
Name = {launch}
"""


class Journey:
    """A product folder (with a space in its path) holding the product and
    its agent, and the update server's folder."""

    def __init__(self, tmp_path, wine, programs, nginx, build_package):
        self.wine, self.programs, self.nginx, self.tmp = wine, programs, nginx, tmp_path
        self.folder = tmp_path / "Lumen Notes"
        self.agent = Agent(wine, programs, self.folder, nginx, build_package)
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
        for name, kw in [("Update.exe", {}), ("Failing.exe", {"succeed": False}),
                         ("Foreign.exe", {"token": "someone-else"})]:
            build_package(update_manifest(name, **kw), build, name=name + ".ini")
            shutil.copy(build / name, self.agent.updates / name)
        self.version = 1
        self.env = {"TESTPRODUCT_LOG": wine.to_win(self.product_log), "TESTENGINE_REPORT": wine.to_win(self.report)}

    def offer(self, package="Update.exe", **keys):
        """Publishes the next version with stubpack info and the given keys."""
        self.version += 1
        template = self.tmp / "template.info"
        base = {"RequestConfirmationBeforeDownload": 1, "RequestConfirmationBeforeInstall": 1,
                "ShutDownMethod": "Using WM_CLOSE", "RunningProcess": r"<InstallDir>\testproduct.exe",
                "RestartProcess": 1, "InformFinish": 1, "ProgramName": "Lumen Notes",
                "RemoveStartUpShortcut": 1}
        base.update(keys)
        template.write_text(ini({"NewSetup": base}))
        subprocess.run([str(self.programs.stubpack), "info", str(self.agent.updates / package), "--version",
                        str(self.version), "--stamp", str(self.version), "--url", self.nginx.url + "/updates",
                        "--template", str(template), "-o", str(self.agent.updates / INFO)], check=True)

    def start_product(self, *args):
        self.product_log.unlink(missing_ok=True)
        self.wine.start(self.product, [f"/log={self.wine.to_win(self.product_log)}", "/lifetime=600000", *args])
        deadline = time.monotonic() + 30
        while "ready" not in self.product_text():
            assert time.monotonic() < deadline, "the product did not start"
            time.sleep(0.2)

    def product_text(self):
        return self.product_log.read_text("latin-1") if self.product_log.exists() else ""

    def product_running(self):
        out = subprocess.run(["pgrep", "-f", "testproduct.exe"], capture_output=True, text=True).stdout
        return bool(out.strip())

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
def journey(tmp_path, wine, programs, nginx, build_package):
    j = Journey(tmp_path, wine, programs, nginx, build_package)
    yield j
    j.agent.stop()
    subprocess.run(["pkill", "-f", "testproduct.exe"], capture_output=True)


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
    j.wine.run(programs.win("postmsg"), ["/class=OTestProduct", "/wait=20"], timeout=40)
    assert "WM_CLOSE" in j.product_text() and j.product_text().count("start pid=") == 2, j.product_text()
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
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (log.exists() and "answer=" in log.read_text("latin-1")):
            time.sleep(0.2)
        # The product still runs: the second box comes; meanwhile the user
        # closes the product.
        j.wine.run(programs.win("postmsg"), ["/class=OMsgBox", "/visible", "/wait=30"], timeout=60)
        subprocess.run(["pkill", "-f", "testproduct.exe"], capture_output=True)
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

    # 5. Don't Shut Down: the product keeps running and is not restarted.
    j.start_product()
    j.offer(ShutDownMethod="Don't Shut Down", RequestConfirmationBeforeDownload=0,
            RequestConfirmationBeforeInstall=0)
    boxes, trace = j.check(["enter"])
    assert "Result=TRUE" in trace and j.product_running()
    assert j.product_text().count("start pid=") == 1, "the running product was started a second time"
    assert [b["caption"] for b in boxes] == ["Attention"], boxes

"""The example setup engine (examples/engine) keeping the engine's contract
(docs/engine.md) the way a publisher meets it: the example product packed by
examples/engine/lumen-notes.ini installs into a product folder with its
agent and .original file, a failing installation's exit code is setup.exe's,
and the agent updates the installed product through the same engine: a
refused update is not counted, not offered again under the same stamp, and
installed once it is published again with a new one."""
from __future__ import annotations

import configparser
import re
import xml.etree.ElementTree as ET
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from helpers import wait_until

ROOT = Path(__file__).resolve().parents[2]
MANIFEST = ROOT / "examples" / "engine" / "lumen-notes.ini"
AGENT = "LumenNotesAgent.exe"
AGENT_CLASS = ".AutoUpdate.X_LumenNotesAgent"
TASK = "AutoUpdate.LumenNotesAgent"
TASK_NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"


def task_file(wine) -> Path:
    """Where Wine's Task Scheduler keeps the agent's log-on task."""
    return wine.drive_c / "windows" / "system32" / "tasks" / TASK


def read_ini(path: Path) -> configparser.ConfigParser:
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    ini.optionxform = str
    ini.read_string(path.read_bytes().decode("latin-1"))
    return ini


@pytest.fixture(scope="module")
def payload(tmp_path_factory):
    folder = tmp_path_factory.mktemp("payload")
    subprocess.run([str(ROOT / "examples" / "product" / "make_payload.sh"), str(folder)], check=True,
                   capture_output=True)
    return folder


@pytest.fixture
def build(programs, payload, tmp_path):
    """build(version, update_url, log=None) -> the package of that version,
    made from the example's own manifest (copied with the files it names);
    with log, the engine also writes its log there (the launch record gets
    /log=)."""
    examples = tmp_path / "examples"
    shutil.copytree(ROOT / "examples" / "engine", examples / "engine")
    shutil.copytree(ROOT / "examples" / "product" / "files", examples / "product" / "files")
    counter = [0]

    def make(version, update_url="http://127.0.0.1/updates", log=None, version_file=False):
        counter[0] += 1
        out = tmp_path / f"build{counter[0]}"
        text = MANIFEST.read_text()
        if version_file:
            # The pattern of docs/update-server.md: the version in a record of
            # its own, the launch record the same in every release.
            (examples / "engine" / "release.ini").write_text(f"[Release]\r\nVersion={version}\r\n")
            text = text.replace("/version=${VERSION}", "/versionfile=release.ini")
            text += "\n[File release]\nSource = release.ini\nStamp = 2024-01-01 00:00:00\n"
        if log:
            text = re.sub(r"^(Name = Engine\.exe\*.*)$", lambda m: f'{m.group(1)} /log="{log}"', text, count=1,
                          flags=re.M)
        manifest = examples / "engine" / f"build{counter[0]}.ini"
        manifest.write_text(text)
        done = subprocess.run(
            [str(programs.stubpack), "build", str(manifest), "-D", f"WINBUILD={programs.stub.parent}",
             "-D", f"PAYLOAD={payload}", "-D", f"OUT={out}", "-D", f"VERSION={version}",
             "-D", f"UPDATE_URL={update_url}"], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        assert "warning" not in done.stderr, done.stderr
        return out / f"LumenNotes-{version}.exe"
    return make


def engine_lines(log: Path) -> str:
    """The engine's lines of a log the stub writes into too (the stub's
    lines begin with their time stamp)."""
    return "".join(line for line in log.read_text().splitlines(keepends=True)
                   if not re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  ", line))


def is_agent(stubpack, path: Path) -> bool:
    out = subprocess.run([str(stubpack), "inspect", str(path)], capture_output=True, text=True).stdout
    return bool(re.search(r"^\s*is agent\s+1\s*$", out, re.M))


def test_the_example_product_installs_with_its_agent_and_original_file(build, run_setup, wine, programs, payload,
                                                                       tmp_path):
    setup = build(1)
    product = tmp_path / "Program Files" / "Lumen Notes"
    log = tmp_path / "engine.log"
    # The user chose the beta channel on setup's command line.
    r = run_setup(setup, ["/hide", f"/dir={wine.to_win(product)}", f"/log={wine.to_win(log)}", "/channel=Beta"])
    assert r.code == 0, (r.code, log.read_text() if log.exists() else "", r.debug_text[-2000:])

    installed = sorted(p.name for p in product.iterdir())
    assert installed == sorted(["readme.txt", "license.txt", "settings.cfg", "manual.bin", AGENT,
                                "LumenNotes.original"]), installed
    examples = ROOT / "examples" / "product" / "files"
    assert (product / "license.txt").read_bytes() == (examples / "license.txt").read_bytes(), "prefix dropped"
    assert (product / "manual.bin").read_bytes() == (payload / "manual.bin").read_bytes(), "the two records joined"
    assert is_agent(programs.stubpack, product / AGENT), "the agent copy is marked as an agent"

    original = read_ini(product / "LumenNotes.original")
    assert original["OriginalSetup"]["VersionOriginal"] == "1"
    assert original["OriginalSetup"]["ProgramName"] == "Lumen Notes"
    assert original["Directories"]["TargetDir"] == wine.to_win(product)
    assert original["OriginalSetup"]["Channel"] == "Beta"

    text = engine_lines(log)
    assert re.search(r"^confirmed: AutoUpdateAtomTokenByOndrix_\d+ deleted$", text, re.M), text
    assert text.rstrip().endswith("exit code 0"), text
    # The stub's own log (its /log= switch) is the same file: its lines,
    # time-stamped, come before and after the engine's.
    stub = log.read_text()
    assert stub.index("==== WinExec(Engine.exe)") < stub.index("confirmed: ") < stub.index("==== exit code 0"), stub
    assert r.left == [], "nothing stays in the temp folder"
    # Outside the Program Files folders: installed for one user, no task.
    assert not task_file(wine).exists() and "task " not in text, text


def test_an_all_users_installation_registers_the_agents_log_on_task_and_uninstall_removes_it(build, run_setup, wine,
                                                                                            tmp_path):
    setup = build(1)
    # The folder the engine's 32-bit %ProgramFiles% names in this prefix.
    program_files = next(wine.drive_c / name for name in ("Program Files (x86)", "Program Files")
                         if (wine.drive_c / name).is_dir())
    product = program_files / f"Lumen Notes {tmp_path.name}"
    task, log = task_file(wine), tmp_path / "engine.log"
    try:
        r = run_setup(setup, ["/hide", f"/dir={wine.to_win(product)}", f"/log={wine.to_win(log)}"])
        assert r.code == 0, engine_lines(log) if log.exists() else r.debug_text[-1500:]
        # Wine keeps a registered task under its name but none of its
        # definition (no trigger, principal or command): the definition is
        # read from the engine's log, which records what it registered.
        [definition] = re.findall(rf"^task {re.escape(TASK)} (<Task .*</Task>)$", engine_lines(log), re.M)
        assert task.is_file(), "the log-on task is registered"
        root = ET.fromstring(definition)
        ns = TASK_NS
        command = root.find(f"{ns}Actions/{ns}Exec/{ns}Command")
        assert command is not None and command.text == wine.to_win(product / AGENT), definition
        assert root.find(f"{ns}Actions/{ns}Exec/{ns}Arguments").text == "/task"
        assert root.find(f"{ns}Triggers/{ns}LogonTrigger") is not None
        principal = root.find(f"{ns}Principals/{ns}Principal")
        assert principal.find(f"{ns}RunLevel").text == "HighestAvailable"
        assert principal.find(f"{ns}GroupId").text == "S-1-5-32-545"
        assert not list(product.glob("*.xml")), "the definition's file is deleted"

        r = run_setup(setup, ["/hide", "/uninstall", f"/dir={wine.to_win(product)}", f"/log={wine.to_win(log)}"])
        assert r.code == 0, (log.read_text(), r.debug_text[-2000:])
        text = engine_lines(log)
        assert f"task {TASK} removed" in text, text
        assert not task.exists(), "the uninstallation removes the task"
        assert not product.exists(), f"the product folder stays: {sorted(p.name for p in product.iterdir())}"
    finally:
        shutil.rmtree(product, ignore_errors=True)
        task.unlink(missing_ok=True)


def test_with_the_version_in_a_record_of_its_own_a_release_changes_no_byte_of_the_engine(build, run_setup, wine,
                                                                                         programs, tmp_path):
    first, second = build(1, version_file=True), build(2, version_file=True)
    maps = []
    for package in (first, second):
        subprocess.run([str(programs.stubpack), "map", str(package)], check=True, capture_output=True)
        lines = Path(str(package) + ".map").read_text().splitlines()[1:]
        maps.append([(int(length), digest, kind) for _, length, digest, kind in (l.split() for l in lines)])
    known = {digest for _, digest, _ in maps[0]}
    changed = [(length, kind) for length, digest, kind in maps[1] if digest not in known]
    # Only the package end pointer, the header and the small version record
    # differ: an agent holding release 1 fetches a few hundred bytes.
    assert sum(length for length, _ in changed) < 1024, changed
    engine = next((length, digest) for length, digest, kind in maps[1] if kind == "record")  # the launch record
    assert engine[1] in known and engine[0] > 10000, "the engine's record is the same in both releases"

    product = tmp_path / "Program Files" / "Lumen Notes"
    r = run_setup(second, ["/hide", f"/dir={wine.to_win(product)}"])
    assert r.code == 0, r.debug_text[-2000:]
    assert read_ini(product / "LumenNotes.original")["OriginalSetup"]["VersionOriginal"] == "2"
    assert not (product / "release.ini").exists(), "the version's record is no file of the product"


def test_a_failed_installation_is_setups_exit_code_and_says_why(build, run_setup, wine, tmp_path):
    setup = build(1)
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("a file where the product folder would go")
    log = tmp_path / "engine.log"
    # Shown: the engine tells the user; the answer closes its box.
    with wine.drive_boxes(["enter"], tmp_path / "boxes.log", wait=90, box_class="#32770") as driver:
        r = run_setup(setup, [f"/dir={wine.to_win(blocker)}\\Lumen Notes", f"/log={wine.to_win(log)}"])
    assert r.code == 1603, r.code
    assert "StartSetup() done, exit code 1603" in r.debug_text
    text = engine_lines(log)
    assert "failed: " in text and text.rstrip().endswith("exit code 1603"), text
    assert "confirmed" not in text
    box = driver.records[0]
    assert box["caption"] == "Setup" and "The installation failed." in box["text"], box
    assert "not-a-folder" in box["text"], box


class Installed:
    """The example product installed in a product folder, its agent and the
    update server (nginx)."""

    def __init__(self, wine, programs, nginx, build, run_setup, tmp_path):
        self.wine, self.programs, self.tmp = wine, programs, tmp_path
        self.updates = nginx.root / "updates"
        self.updates.mkdir(parents=True, exist_ok=True)
        self.url = nginx.url + "/updates"
        self.build = build
        self.folder = tmp_path / "Lumen Notes"
        self.log = tmp_path / "engine.log"
        r = run_setup(build(1, self.url), ["/hide", f"/dir={wine.to_win(self.folder)}"])
        assert r.code == 0, r.debug_text[-2000:]
        self.original = self.folder / "LumenNotes.original"
        self.trace_file = self.folder / "X_LumenNotesAgent.log"

    def publish(self, package: Path, version: int, stamp: int) -> None:
        shutil.copy(package, self.updates / package.name)
        template = self.tmp / "release.info.in"
        template.write_text("[NewSetup]\r\nShutDownMethod=Don't Shut Down\r\nBackgroundUpdate=1\r\n"
                            "ProgramName=Lumen Notes\r\n")
        subprocess.run([str(self.programs.stubpack), "info", str(self.updates / package.name), "--version",
                        str(version), "--stamp", str(stamp), "--url", self.url, "--template", str(template), "-o",
                        str(self.updates / "LumenNotes.info")], check=True, capture_output=True)

    def trace(self) -> str:
        return self.trace_file.read_bytes().decode("latin-1") if self.trace_file.exists() else ""

    def value(self, key: str) -> str:
        return read_ini(self.original)["OriginalSetup"].get(key, "")

    def running(self) -> bool:
        r = self.wine.run(self.programs.win("postmsg"), [f"/class={AGENT_CLASS}", "/wait=1"], timeout=30)
        return "found=1" in r.stdout

    def wait_for(self, what, timeout, message):
        wait_until(what, timeout, message, context=lambda: self.trace()[-3000:], interval=0.25)

    def ctl(self, *args) -> str:
        return self.wine.run(self.programs.win("agentctl"), [AGENT, *args], timeout=60).stdout

    def check(self) -> str:
        """A check the agent is told to make now; the trace it wrote."""
        before = len(self.trace())
        self.ctl("check")
        self.wait_for(lambda: "GetOkToPerformAU = " in self.trace()[before:], 60, "the check")
        if "GetOkToPerformAU = 6" in self.trace()[before:]:
            self.wait_for(lambda: "PerformAutoUpdate() - END" in self.trace()[before:], 120, "the update")
        return self.trace()[before:]

    def stop(self) -> None:
        if self.running():
            self.ctl("stop")
            self.wait_for(lambda: not self.running(), 30, "the agent to end")
        self.wait_for(lambda: not (self.folder / "X_LumenNotesAgent.exe").exists(), 60, "X_ to delete itself")


@pytest.fixture
def installed(wine, programs, nginx, build, run_setup, tmp_path):
    product = Installed(wine, programs, nginx, build, run_setup, tmp_path)
    yield product
    product.stop()


def test_the_agent_updates_through_the_engine_and_a_refused_update_waits_for_a_new_stamp(installed, wine):
    p = installed
    log = wine.to_win(p.log)
    # A release that was not rebuilt: the package still installs version 1.
    p.publish(p.build(1, p.url, log=log), version=2, stamp=1)
    p.wine.run(p.folder / AGENT, [], cwd=p.folder, keep_children=True)
    p.wait_for(lambda: "PerformAutoUpdate() - END" in p.trace(), 120, "the first update")
    trace = p.trace()
    assert "GetOkToPerformAU = 6 - OK" in trace
    assert "PerformAutoUpdate() - END    Result=FALSE" in trace, trace[-2000:]
    assert "This package installs version 1, but version 1 is installed already." in p.log.read_text()
    assert p.value("VersionOriginal") == "1", "not confirmed: the version stays"
    assert p.value("Stamp") == "1", "the release counts as offered"

    # The same release again: too early, whatever the agent is told.
    trace = p.check()
    assert "GetOkToPerformAU = 2 - Too early for retesting" in trace, trace

    # The agent's rollout bucket (drawn when first asked for) is kept by an
    # update like its times.
    bucket = re.search(r"^RolloutBucket=(\d+)", p.ctl("get", "RolloutBucket"), re.M).group(1)
    assert p.value("RolloutBucket") == bucket

    # Published again, rebuilt and with a new stamp: installed.
    p.publish(p.build(2, p.url, log=log), version=2, stamp=2)
    trace = p.check()
    assert "PerformAutoUpdate() - END    Result=TRUE" in trace, trace[-2000:]
    assert p.value("VersionOriginal") == "2"
    assert p.value("Stamp") == "2", "the engine kept the agent's stamp"
    assert p.value("RolloutBucket") == bucket, "and its rollout bucket"
    assert p.value("ProbeSecondsLast") not in ("", "0"), "the engine kept the agent's time of the check"
    assert p.value("__ProbeSecondsLast"), "and its readable form"
    assert read_ini(p.original)["Directories"]["TargetDir"] == wine.to_win(p.folder)
    text = p.log.read_text()
    assert f"update into {wine.to_win(p.folder)}" in text, text
    assert b"Lumen Notes 2 Setup" in (p.folder / AGENT).read_bytes(), "the agent of version 2 replaced the first"
    # The agent starts itself again from the file the engine replaced.
    p.wait_for(lambda: p.trace().count("Create X_ File") == 2, 60, "the agent's restart")
    p.wait_for(p.running, 30, "the restarted agent")

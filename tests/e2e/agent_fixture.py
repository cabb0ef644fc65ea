"""An installed product's auto-update agent for the end-to-end tests: a
product folder with agent.exe (an agent package made by stubpack on the real
stub.exe) and its .original file, the update server (nginx on 127.0.0.1,
serving updates/Demo.info), and the ways a test talks to the running X_
agent: agentctl.exe, plain-agent switches, the trace log, the debug channel
and nginx's access log."""
from __future__ import annotations

import re
import subprocess
import time
from pathlib import Path
from typing import Callable, Optional

import helpers

AGENT_CLASS = ".AutoUpdate.X_agent"
INFO = "Demo.info"
ORIGINAL = "Demo.original"

# The [AutoUpdate] texts and the [MsgBox] look of a product's .original file.
TEXTS = {
    "s2": "No Internet connection: the check could not be made.",
    "s21": "PROG_NAME is up to date.",
    "s22": "<B>Check for a new version of PROG_NAME?</B>",
    "s23": "<P>The check needs an Internet connection.",
    "s24": "<P>Continue?",
}


def ini(sections: dict) -> str:
    """INI text of {section: {key: value}} with CR LF line ends."""
    lines = []
    for section, keys in sections.items():
        lines.append(f"[{section}]")
        lines += [f"{k}={v}" for k, v in keys.items()]
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


def agent_manifest(update_url: str, *, trace: bool = True, files: str = "", output: str = "agent.exe",
                   public_key: Optional[Path] = None) -> str:
    key = f"PublicKey = {public_key}" if public_key else ""
    return f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/{output}

[Options]
IsAgent = 1
AgentTrace = {1 if trace else 0}

[Config]
UpdateURL = {update_url}
InfoFile = {INFO}
AgentName = agent.exe
UpdateToken = demo-update
{key}

[Language English]
s0 = Lumen Notes
{files}
"""


def update_manifest(output: str, *, token: str = "demo-update", launch: str = "Engine.exe* /deleteatom",
                    title: str = "Lumen Notes 2", package_options: str = "", files: str = "") -> str:
    """The manifest of an update package of the agent's product: the test
    engine (started as `launch`: with /deleteatom it confirms the
    installation), the product's token, and `files` (manifest sections)."""
    options = f"{package_options}\n" if package_options else ""
    return f"""
[Package]
{options}Stub = ${{STUB}}
Output = ${{WORK}}/{output}
[Config]
UpdateURL = http://127.0.0.1/updates
InfoFile = {INFO}
AgentName = agent.exe
UpdateToken = {token}
[Language English]
s0 = {title}
[File Engine]
Source = ${{TESTENGINE}}
Name = {launch}
{files}"""


class Agent:
    """One product folder with its agent, in the session's Wine prefix. Its
    update URL is nginx's /updates, over TLS (nginx.https_url) with
    https=True."""

    def __init__(self, wine, programs, folder: Path, nginx, build_package, *, trace: bool = True,
                 https: bool = False, public_key: Optional[Path] = None):
        self.wine = wine
        self.programs = programs
        self.folder = Path(folder)
        self.nginx = nginx
        self.updates = nginx.root / "updates"
        self.updates.mkdir(parents=True, exist_ok=True)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.update_url = (nginx.https_url if https else nginx.url) + "/updates"
        build_package(agent_manifest(self.update_url, trace=trace, public_key=public_key), self.folder)
        (self.folder / "package.ini").unlink()
        self.exe = self.folder / "agent.exe"
        self.x_exe = self.folder / "X_agent.exe"
        self.original = self.folder / ORIGINAL
        self.info = self.folder / INFO
        self.log = self.folder / "X_agent.log"

    # ------------------------------------------------------------ files
    def write_original(self, *, texts: Optional[dict] = None, msgbox: Optional[dict] = None, **setup) -> None:
        keys = {"VersionOriginal": 1, "ProbeSecondsInterval": 3600, "ProgramName": "Lumen Notes"}
        keys.update(setup)
        self.original.write_text(ini({"OriginalSetup": keys, "MsgBox": msgbox or {},
                                      "AutoUpdate": {**TEXTS, **(texts or {})}}))

    def publish_info(self, text: str) -> None:
        (self.updates / INFO).write_text(text)

    def original_value(self, key: str) -> Optional[str]:
        m = re.search(rf"^{re.escape(key)}=(.*)$", self.original.read_text(), re.M)
        return m.group(1).rstrip("\r") if m else None

    def trace(self) -> str:
        return self.log.read_bytes().decode("latin-1") if self.log.exists() else ""

    def info_requests(self) -> int:
        return len([a for a in self.nginx.access_log() if a.path == f"/updates/{INFO}"])

    # ---------------------------------------------------------- running
    def start(self, *args, env=None, timeout: float = 60):
        """Runs the plain agent (it ends at once); the X_ agent it starts
        keeps running."""
        return self.wine.run(self.exe, list(args), cwd=self.folder, keep_children=True, env=env, timeout=timeout)

    def ctl(self, *args, timeout: float = 60) -> str:
        r = self.wine.run(self.programs.win("agentctl"), [str(self.exe.name), *map(str, args)], timeout=timeout)
        return r.stdout

    def running(self) -> bool:
        r = self.wine.run(self.programs.win("postmsg"), [f"/class={AGENT_CLASS}", "/wait=1"], timeout=30)
        return "found=1" in r.stdout

    def wait_for(self, what: Callable[[], bool], timeout: float = 30, message: str = "") -> None:
        helpers.wait_until(what, timeout, message or "the agent", context=lambda: self.trace()[-3000:],
                           interval=0.25)

    def wait_started(self) -> None:
        self.wait_for(self.running, 30, "the X_ agent's window")

    def stop(self) -> None:
        """Ends a running X_ agent and waits until its copy has deleted
        itself."""
        if self.running():
            self.wine.run(self.programs.win("postmsg"), [f"/class={AGENT_CLASS}", "/post=1123:0:0", "/wait=5"],
                          timeout=30)
            self.wait_for(lambda: not self.running(), 30, "the X_ agent to end")
        self.wait_for(lambda: not self.x_exe.exists(), 60, "X_agent.exe to delete itself")

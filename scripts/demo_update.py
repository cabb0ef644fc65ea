#!/usr/bin/env python3
"""`make demo-update`: the example product updated by its agent, for real,
in a Wine prefix under build/demo-update.

1. The example product's setup (examples/product/product.ini, pointed at a
   local nginx) runs; its agent copy is installed beside a stand-in product
   (testproduct.exe as LumenNotes.exe) with a .original file of version 1.
2. Version 2 (the same product, the same token) is built with stubpack,
   described with `stubpack info` and served by nginx on 127.0.0.1.
3. The product runs; the agent is started and told to check. It asks, the
   questions are answered (and photographed), it downloads, closes the
   product, installs, records version 2 and starts the product again.
4. An inform for version 3 is published; the agent shows it (photographed).

It prints the agent's debug channel and what changed, and leaves the
screenshots in build/demo/."""
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import helpers  # noqa: E402
from agent_fixture import ini  # noqa: E402
from http_servers import NginxServer  # noqa: E402

DEMO = ROOT / "build" / "demo"
WORK = ROOT / "build" / "demo-update"
AGENT = "LumenNotesAgent.exe"
TOKEN_LINE = re.compile(r"^UpdateURL = .*$", re.M)


def step(text):
    print(f"\n=== {text}", flush=True)


def product_ini(update_url, *, engine_switches=""):
    """The example product's manifest, with the update server given and the
    engine's launch switches added."""
    text = (ROOT / "examples" / "product" / "product.ini").read_text()
    text = TOKEN_LINE.sub(f"UpdateURL = {update_url}", text)
    if engine_switches:
        text = re.sub(r"^(Name = Engine\.exe\*.*)$", r"\1 " + engine_switches, text, count=1, flags=re.M)
    return text


def build(stubpack, manifest_text, folder, out_name):
    folder.mkdir(parents=True, exist_ok=True)
    manifest = folder / "product.ini"
    manifest.write_text(manifest_text.replace("${OUT}/LumenNotesSetup.exe", "${OUT}/" + out_name))
    # Relative sources of the manifest stay where the example is.
    for sub in ("files",):
        if not (folder / sub).exists():
            shutil.copytree(ROOT / "examples" / "product" / sub, folder / sub)
    subprocess.run([str(stubpack), "build", str(manifest), "-D", f"WINBUILD={ROOT / 'build' / 'win'}",
                    "-D", f"PAYLOAD={WORK / 'payload'}", "-D", f"OUT={folder}"], check=True, stdout=subprocess.DEVNULL)
    return folder / out_name


def shoot_boxes(wine, programs, count, prefix, stop):
    """Photographs each of the next `count` message boxes while it is up."""
    def go():
        for i in range(1, count + 1):
            if stop.is_set():
                return
            r = wine.run(programs.win("postmsg"), ["/class=OMsgBox", "/visible", "/wait=60"], timeout=90)
            if "found=1" not in r.stdout:
                return
            time.sleep(0.6)
            wine.screenshot(DEMO / f"{prefix}-{i}.png")
            # Until this box has gone.
            while "found=1" in wine.run(programs.win("postmsg"), ["/class=OMsgBox", "/wait=1"], timeout=30).stdout:
                time.sleep(0.3)
    thread = threading.Thread(target=go)
    thread.start()
    return thread


def main():
    programs = helpers.Programs()
    stubpack = programs.stubpack
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    DEMO.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(ROOT / "examples" / "product" / "make_payload.sh"), str(WORK / "payload")], check=True)

    with NginxServer(WORK / "www", WORK / "nginx") as nginx, helpers.wine_session(WORK / "wine", programs,
                                                                                 keep=True) as wine:
        updates = nginx.root / "updates"
        updates.mkdir(parents=True)
        url = nginx.url + "/updates"

        step("Building version 1 (the setup) and version 2 (the update) with stubpack")
        setup = build(stubpack, product_ini(url), WORK / "v1", "LumenNotesSetup.exe")
        update = build(stubpack, product_ini(url, engine_switches="/deleteatom"), WORK / "v2", "LumenNotes-2.exe")
        shutil.copy(update, updates / update.name)

        step("Installing version 1: the setup runs; its agent goes beside the product")
        product_dir = wine.drive_c / "Program Files" / "Lumen Notes"
        product_dir.mkdir(parents=True, exist_ok=True)
        temp = next(p for p in (wine.drive_c / "users").glob("*/Temp") if p.parent.name != "Public")
        seen = {}
        watcher = helpers.agent_watcher(temp, seen, AGENT)
        r = wine.run(setup, ["/hide"], cwd=setup.parent, timeout=300, env={"TESTENGINE_DETACH_DIALOG_MS": "3000"})
        watcher.join()
        print(f"setup exit code {r.code}")
        copies = list(temp.glob(f"SETUP_*/{AGENT}"))
        agent_bytes = seen.get("bytes") or (copies[0].read_bytes() if copies else None)
        if agent_bytes is None:
            sys.exit("the setup left no agent copy")
        (product_dir / AGENT).write_bytes(agent_bytes)
        shutil.copy(programs.win("testproduct"), product_dir / "LumenNotes.exe")
        (product_dir / "LumenNotes.original").write_text(ini({
            "OriginalSetup": {"VersionOriginal": 1, "ProbeSecondsInterval": -1, "ProgramName": "Lumen Notes"},
            "Directories": {"TargetDir": wine.to_win(product_dir)},
            "AutoUpdate": {
                "s11": "<B>Lumen Notes PROG_NAME</B><P>A new version is ready. Download it now?",
                "s13": "<P>You will be asked before it is installed.",
                "s14": "Install the new version of Lumen Notes now?<P>Lumen Notes will be closed for a moment.",
                "s16": "<B>Lumen Notes is up to date.</B>",
                "s17": "<P>Start it again now?",
                "s34": "Lumen Notes News", "s35": "Read more"}}))

        step("Publishing version 2 with stubpack info")
        template = WORK / "release.info.in"
        template.write_text(ini({"NewSetup": {
            "RequestConfirmationBeforeDownload": 1, "RequestConfirmationBeforeInstall": 1,
            "ShutDownMethod": "Using WM_CLOSE", "RunningProcess": r"<InstallDir>\LumenNotes.exe",
            "RestartProcess": 1, "InformFinish": 1, "ProgramName": "2"}}))
        subprocess.run([str(stubpack), "info", str(updates / update.name), "--version", "2", "--url", url,
                        "--template", str(template), "-o", str(updates / "LumenNotes.info")], check=True)
        print((updates / "LumenNotes.info").read_text())

        product_log = WORK / "product.log"
        env = {"TESTPRODUCT_LOG": wine.to_win(product_log)}
        with wine.debug_capture(DEMO / "update-debug") as capture:
            step("Lumen Notes runs; its agent starts and is told to check")
            wine.start(product_dir / "LumenNotes.exe", [f"/log={wine.to_win(product_log)}", "/title=Lumen Notes",
                                                        "/lifetime=600000"])
            time.sleep(2)
            wine.run(product_dir / AGENT, [], cwd=product_dir, keep_children=True, env=env)
            time.sleep(3)
            stop = threading.Event()
            shots = shoot_boxes(wine, programs, 3, "update-prompt", stop)
            with wine.drive_boxes(["key:Y", "key:Y", "key:Y"], WORK / "boxes.log", wait=120, settle_ms=1500):
                wine.run(programs.win("agentctl"), [AGENT, "check"])
            stop.set()
            shots.join(120)
            deadline = time.monotonic() + 60
            original = product_dir / "LumenNotes.original"
            while "VersionOriginal=2" not in original.read_text() and time.monotonic() < deadline:
                time.sleep(0.5)
            time.sleep(3)

            step("Publishing an inform for version 3; the agent shows it")
            news = WORK / "news.rtf"
            news.write_text(r"{\rtf1\ansi{\fonttbl\f0\fswiss Arial;}\f0\pard {\b Lumen Notes 3} is coming."
                            r"\par\par Sync between devices, a dark theme and a faster search.\par}")
            subprocess.run([str(stubpack), "inform", "LumenNotes-2.1-7f3c9a1e", str(news), "-o",
                            str(updates / "news-3.inform")], check=True)
            subprocess.run([str(stubpack), "info", "--inform", str(updates / "news-3.inform"), "--version", "3",
                            "--url", url, "--address", "https://example.com/lumen/3", "-o",
                            str(updates / "LumenNotes.info")], check=True)
            # The agent restarted itself after the update (ten seconds' wait).
            for _ in range(60):
                if "found=1" in wine.run(programs.win("agentctl"), [AGENT, "status"]).stdout:
                    break
                time.sleep(1)
            shooter = wine.shoot_window_when_shown("ORichEditBox", DEMO / "inform.png", (460, 332, 360, 360),
                                                   delay=1.0)
            with wine.drive_boxes(["close"], WORK / "inform.log", box_class="ORichEditBox", wait=60, settle_ms=2500):
                wine.run(programs.win("agentctl"), [AGENT, "check"])
            shooter.join(60)
            wine.run(programs.win("agentctl"), [AGENT, "stop"])
            time.sleep(3)

        step("The agent's debug channel")
        print(capture.text.replace("\r\n", "\n"), end="")
        step("What changed")
        print(original.read_text())
        print("product log:\n" + (product_log.read_text("latin-1") if product_log.exists() else "(none)"))
        step("Screenshots: " + ", ".join(sorted(p.name for p in DEMO.glob("update-prompt-*.png")) +
                                         (["inform.png"] if (DEMO / "inform.png").exists() else [])))
        ok = "VersionOriginal=3" in original.read_text() and product_log.read_text("latin-1").count("start pid=") >= 2
        # The product ends with the demo's own prefix (its wineserver is
        # stopped on the way out); nothing outside it is touched.
        print("\nDemo " + ("succeeded: Lumen Notes was updated to version 2, restarted, and told of version 3."
                          if ok else "did not reach its end; see the debug channel above."))
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

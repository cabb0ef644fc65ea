#!/usr/bin/env python3
"""The main job: build the example product into a setup executable with
stubpack, show what the package holds, run it under Wine (on a virtual
display when there is none) and show the debug channel of the run and its
exit code. Everything it makes stays under build/demo/."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import helpers  # noqa: E402  (the end-to-end tests' Wine helpers)

DEMO = ROOT / "build" / "demo"


def step(text):
    print(f"\n=== {text}", flush=True)


def main():
    DEMO.mkdir(parents=True, exist_ok=True)
    stubpack = ROOT / "build" / "host" / "stubpack"
    step("Making the example payload")
    subprocess.run([str(ROOT / "examples" / "product" / "make_payload.sh"), str(DEMO / "payload")], check=True)

    step("Building the setup executable with stubpack")
    subprocess.run([str(stubpack), "build", str(ROOT / "examples" / "product" / "product.ini"),
                    "-D", f"WINBUILD={ROOT / 'build' / 'win'}", "-D", f"PAYLOAD={DEMO / 'payload'}",
                    "-D", f"OUT={DEMO}"], check=True)
    setup = DEMO / "LumenNotesSetup.exe"

    step(f"stubpack inspect {setup.relative_to(ROOT)}")
    subprocess.run([str(stubpack), "inspect", str(setup)], check=True)

    step("Running it under Wine (first start of a new Wine prefix takes a while)")
    report = DEMO / "engine-report.txt"
    report.unlink(missing_ok=True)
    shot = DEMO / "progress.png"
    with helpers.wine_session(DEMO / "wine", keep=True) as wine:
        with wine.debug_capture(DEMO / "debug") as capture:
            # The progress window, once extraction is done (it stays a second).
            width, height = 492, 110
            screen_w, screen_h = 1280, 1024
            rect = ((screen_w - width) // 2, (screen_h - height) // 2, width, height)
            shooter = wine.shoot_window_when_shown(wine.to_win(setup), shot, rect, delay=1.5)
            result = wine.run(setup, [], cwd=DEMO, timeout=300, env={"TESTENGINE_REPORT": wine.to_win(report)})
            shooter.join(60)
        step("Debug channel of the run")
        print(capture.text.replace("\r\n", "\n"), end="")
    step("The setup engine's report (what it was started with and what it found)")
    print(report.read_text("latin-1").replace("\r\n", "\n") if report.exists() else "(no report: no engine ran)",
          end="")
    step(f"Screenshot of the progress window: {shot.relative_to(ROOT) if shot.exists() else 'not taken'}")
    step(f"Exit code: {result.code}")
    return 0 if result.code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

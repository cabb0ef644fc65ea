#!/usr/bin/env python3
"""Takes the screenshots kept under docs/img: message boxes shown by
boxdemo.exe, and the web stub's progress window during a download, on a
virtual display under Wine, each cut out of the screen.
Run by `make screenshots` after `make all`."""
import shutil
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import helpers  # noqa: E402
from http_servers import FaultServer  # noqa: E402

OUT = ROOT / "docs" / "img"
HEBREW = "\u05d4\u05d0\u05dd \u05dc\u05d4\u05de\u05e9\u05d9\u05da \u05d1\u05d4\u05ea\u05e7\u05e0\u05d4?"

BOXES = [
    # file, boxdemo options, (caption, text) in Hebrew or None
    ("box-error.png", ["/style=16", "/mode=0", "/caption=Error",
                       "/text=Bad CRC!<P>This indicates that your setup file might be corrupted..."], None),
    ("box-yesno.png", ["/style=36", "/mode=0", "/caption=Confirm",
                       "/text=Limited Free Space on your Temp Drive! (C:)<P><P>Estimated space required on your "
                       "Temp drive is: <T>  216.5 MB<P>Free space available on your Temp drive is: <T>  5.25 MB<P>"
                       "<P>Continue with Setup?<P>"], None),
    ("box-unsigned.png", ["/style=16", "/mode=0", "/caption=Error",
                          "/text=The package is not signed by the publisher.<P><P>LumenNotes-2.exe: the signature "
                          "does not match (the file was changed, or another key signed it)."], None),
    ("box-hebrew.png", ["/style=36", "/mode=1", "/charset=177"], ("\u05d0\u05d9\u05e9\u05d5\u05e8", HEBREW)),
]


def shoot(wine, programs, scratch, name, options, text):
    args = list(options)
    if text is not None:
        for kind, value in zip(("caption", "text"), text):
            path = scratch / f"{name}.{kind}"
            path.write_bytes(value.encode("cp1255"))
            args.append(f"/{kind}file=" + wine.to_win(path))
    # A Hebrew text needs the Hebrew ANSI code page, as on a Hebrew Windows.
    env = {"LC_ALL": "he_IL.UTF-8"} if text is not None else None
    demo = wine.start(programs.win("boxdemo"), args + ["/report"], env=env)
    try:
        deadline = time.monotonic() + 60
        while "closeGreyed=" not in demo.output():
            if not demo.running() or time.monotonic() > deadline:
                raise SystemExit(f"{name}: the box did not come up:\n{demo.output()}")
            time.sleep(0.1)
        time.sleep(0.7)  # painted
        box = [int(n) for n in helpers.parse_key_values(demo.output())["box"].split(",")]
        wine.screenshot(OUT / name, crop=box)
        print(f"docs/img/{name}: {box[2]}x{box[3]}")
        with wine.drive_boxes(["escape"], scratch / (name + ".log")):
            pass
        demo.wait(30)
    finally:
        demo.kill()


def shoot_download(wine, programs, base):
    """The web stub's window while it fetches a package from a slow server;
    then the window is closed, which aborts the download."""
    work = base / "web"
    (work / "real").mkdir(parents=True)
    (work / "stub").mkdir()
    # A few megabytes, so that the picture catches the download under way.
    (work / "real" / "payload.bin").write_bytes(bytes(range(256)) * 12288)
    helpers.build_package(programs, helpers.package_manifest("real.exe") + "\n[Download]\nWebToken = shot\n"
                          "[File payload]\nSource = ${WORK}/payload.bin\nCompression = stored\n", work / "real")
    with FaultServer(work / "www", slow_piece=16384, slow_pause=0.03) as server:
        shutil.copy(work / "real" / "real.exe", server.root / "real.exe")
        helpers.build_package(programs, f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/LumenNotesWebSetup.exe
[Options]
WebStub = 1
ShowActivityBar = 1
[Download]
URL = {server.url}/slow
FileName = real.exe
WebToken = shot
[Language English]
s0 = Lumen Notes Setup
""", work / "stub")
        exe = work / "stub" / "LumenNotesWebSetup.exe"
        rect = ((1280 - 492) // 2, (1024 - 110) // 2, 492, 110)
        shooter = wine.shoot_window_when_shown(wine.to_win(exe), OUT / "download.png", rect, delay=2.0)
        closer = wine.start(programs.win("postmsg"), [f"/class={wine.to_win(exe)}", "/visible", "/wait=60",
                                                      "/delay=4000", "/post=16:0:0"])
        with wine.drive_boxes(["escape"], base / "download.log"):
            wine.run(exe, [], timeout=120)
        shooter.join(60)
        closer.wait(60)
    print("docs/img/download.png: 492x110")


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    programs = helpers.Programs()
    base = Path(tempfile.mkdtemp(prefix="stub-shots-"))
    with helpers.wine_session(base, programs) as wine:
        scratch = wine.scratch
        for name, options, text in BOXES:
            shoot(wine, programs, scratch, name, options, text)
        shoot_download(wine, programs, base)


if __name__ == "__main__":
    main()

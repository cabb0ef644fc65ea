#!/usr/bin/env python3
"""Extraction benchmark: the stub against a plain inflate-and-write loop
(plainloop.exe) and an NSIS installer of the same payload, side by side in
one Wine session. See bench/README.md.

    make bench-extract            (or: python3 bench/extract/run.py)
    BENCH_RUNS=5 make bench-extract
    BENCH_ONLY=zeros make bench-extract      (one payload: part of its label)

Prints, per payload, the median time of each contender, the throughput in
MB/s (10^6 bytes), the ratios, and the stub's peak resident memory (as
Linux sees the Wine process, so Wine's own share is in it)."""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import helpers  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
from common import ONLY, RUNS, PeakRss, flush_writes, rate_text, spread, timed  # noqa: E402

MiB = 1024 * 1024


def words_file(path, size, rng):
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                  for _ in range(3000)]
    chunks, total = [], 0
    while total < size:
        line = " ".join(rng.choices(vocabulary, k=12)) + "\n"
        chunks.append(line)
        total += len(line)
    path.write_bytes("".join(chunks).encode()[:size])


def make_mixed(folder, rng):
    for i in range(10):
        (folder / f"random{i:02d}.bin").write_bytes(os.urandom(10 * MiB))
        words_file(folder / f"text{i:02d}.txt", 10 * MiB, rng)


def make_small(folder, rng):
    for i in range(5000):
        size = rng.randint(1024, 20 * 1024)
        (folder / f"f{i:04d}.dat").write_bytes(os.urandom(size // 2) + bytes(size - size // 2))


def make_zeros(folder, rng):
    (folder / "zeros.bin").write_bytes(bytes(20 * MiB))


# label, maker, runs per BENCH_RUNS: the zeros take some 20 ms a run, where
# one hiccup of the machine moves a median of five by a quarter.
PAYLOADS = [("200 MiB mixed, 5 MiB records", make_mixed, 1),
            ("5,000 files of 1-20 KiB", make_small, 1),
            ("20 MiB of zeros", make_zeros, 3)]
RUNS_OF = {label: times for label, _, times in PAYLOADS}


def make_payloads(base, only=""):
    """The payload folders by label; BENCH_ONLY=<part of a label> makes one."""
    payloads = {}
    for label, make, _ in PAYLOADS:
        if only and only not in label:
            continue
        folder = base / re.sub(r"\W+", "_", label)
        folder.mkdir(parents=True)
        make(folder, random.Random(7))
        payloads[label] = folder
    return payloads


def build_stub_package(programs, folder, out):
    files = "\n".join(f"[File f{i}]\nSource = {p}\n" for i, p in enumerate(sorted(folder.iterdir())))
    manifest = helpers.package_manifest("setup.exe") + "\n" + files
    helpers.build_package(programs, manifest, out)
    return out / "setup.exe"


def build_nsis(folder, out):
    script = out / "bench.nsi"
    script.write_text(f"""Unicode true
SetCompressor zlib
OutFile "{out / 'nsis.exe'}"
InstallDir "C:\\nsisout"
RequestExecutionLevel user
SilentInstall silent
Section
SetOutPath $INSTDIR
File /r "{folder}/*.*"
SectionEnd
""")
    subprocess.run(["makensis", "-V1", str(script)], check=True)
    return out / "nsis.exe"


def payload_bytes(folder):
    return sum(p.stat().st_size for p in folder.iterdir())


def main():
    if not shutil.which("makensis"):
        sys.exit("makensis is missing: run scripts/bootstrap.sh (it installs nsis)")
    programs = helpers.Programs()
    base = Path(tempfile.mkdtemp(prefix="stub-bench-"))
    try:
        print("making the payloads ...", flush=True)
        payloads = make_payloads(base / "payload", ONLY)
        with helpers.wine_session(base / "wine", programs) as wine:
            # The cost of starting any program, taken off the NSIS times
            # (the other two time themselves).
            start_cost = statistics.median(
                timed(lambda: wine.run(programs.win("plainloop"), [])) for _ in range(3))
            rows = []
            for label, folder in payloads.items():
                work = base / re.sub(r"\W+", "_", label)
                work.mkdir()
                print(f"{label}: building the packages ...", flush=True)
                setup = build_stub_package(programs, folder, work / "stub")
                nsis = build_nsis(folder, work)
                size = payload_bytes(folder)
                def run_stub(watch=False):
                    with wine.debug_capture(work / "debug") as capture:
                        if watch:
                            with PeakRss("setup.exe", wine.prefix) as rss:
                                r = wine.run(setup, ["/hide"], timeout=600)
                        else:
                            r = wine.run(setup, ["/hide"], timeout=600)
                    assert r.code == 0, f"stub run failed: {r.code}"
                    return float(re.search(r"UnCompressTime: (\d+) MS", capture.text).group(1)), \
                        (rss.peak if watch else 0)

                def run_plain():
                    target = "C:\\plainout"
                    out = wine.run(programs.win("plainloop"), [wine.to_win(setup), target], timeout=600)
                    assert out.code == 0, out.stderr
                    shutil.rmtree(wine.from_win(target), ignore_errors=True)
                    return float(re.search(r"ms=([\d.]+)", out.stdout).group(1))

                def run_nsis():
                    seconds = timed(lambda: wine.run(nsis, ["/S", "/D=C:\\nsisout"], timeout=600))
                    shutil.rmtree(wine.from_win("C:\\nsisout"), ignore_errors=True)
                    return max(0.0, seconds - start_cost) * 1000

                # What the build wrote goes to disk first; a warm-up round
                # puts the package files in the page cache for everyone;
                # then the contenders take turns in changing order, so none
                # always runs right after another's writes.
                flush_writes()
                run_stub(), run_plain()
                stub_ms, plain_ms, nsis_ms = [], [], []
                for i in range(RUNS * RUNS_OF[label]):
                    order = [lambda: stub_ms.append(run_stub()[0]), lambda: plain_ms.append(run_plain()),
                             lambda: nsis_ms.append(run_nsis())]
                    for step in order[i % 3:] + order[:i % 3]:
                        step()
                # Memory in a run of its own: the sampler costs CPU time.
                peak = run_stub(watch=True)[1]
                rows.append((label, size, stub_ms, plain_ms, nsis_ms, peak))
        report(rows)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def report(rows):
    print(f"\nmedian of {RUNS} runs ({RUNS * RUNS_OF['20 MiB of zeros']} for the zeros), with the slowest and "
          f"fastest run; MB = 10^6 bytes\n")
    print(f"{'payload':32} {'stub MB/s':>22} {'plain MB/s':>22} {'NSIS MB/s':>22} {'stub/plain':>18} "
          f"{'stub/NSIS':>10} {'stub peak':>10}")
    for label, size, stub, plain, nsis, peak in rows:
        # Ratios per round, so that one slow moment of the machine shows as
        # spread instead of moving the median of one contender alone.
        ratios = [p / s for s, p in zip(stub, plain)]
        med, lo, hi = spread(ratios)
        print(f"{label:32} {rate_text(size, stub):>22} {rate_text(size, plain):>22} {rate_text(size, nsis):>22} "
              f"{med:6.0%} ({lo:.0%}-{hi:.0%}) {statistics.median(nsis) / statistics.median(stub):9.2f}x "
              f"{peak / MiB:8.1f} MiB")


if __name__ == "__main__":
    main()

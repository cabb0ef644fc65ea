#!/usr/bin/env python3
"""Idle agent benchmark: what a running X_ agent costs while nothing is due.
An agent package made by stubpack is installed beside a product folder with
background checks off (ProbeSecondsInterval -1), so every second brings one
timer tick and nothing else. After a minute to settle, the CPU time of the
X_ agent's process (user and system, as Linux counts it for the Wine
process) is measured over BENCH_MINUTES minutes (default 10), and its
resident memory sampled. See bench/README.md.

    make bench-agent            (or: python3 bench/agent/run.py)
    BENCH_MINUTES=2 make bench-agent
"""
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

import helpers  # noqa: E402
from agent_fixture import agent_manifest, ini  # noqa: E402
from common import MiB, PeakRss, in_prefix  # noqa: E402

MINUTES = float(os.environ.get("BENCH_MINUTES", "10"))
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def find_pid(needle, prefix):
    for proc in Path("/proc").iterdir():
        if proc.name.isdigit():
            try:
                if needle in (proc / "cmdline").read_bytes() and in_prefix(proc, prefix):
                    return int(proc.name)
            except OSError:
                pass
    return None


def cpu_seconds(pid):
    """User and system time of a process, in seconds."""
    fields = (Path("/proc") / str(pid) / "stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND


def main():
    programs = helpers.Programs()
    base = Path(tempfile.mkdtemp(prefix="stub-bench-agent-"))
    try:
        product = base / "product"
        helpers.build_package(programs, agent_manifest("http://127.0.0.1:9/updates", trace=False), product)
        (product / "Demo.original").write_text(ini({"OriginalSetup": {"VersionOriginal": 1,
                                                                      "ProbeSecondsInterval": -1}}))
        with helpers.wine_session(base / "wine", programs) as wine:
            wine.run(product / "agent.exe", [], cwd=product, keep_children=True)
            deadline = time.monotonic() + 30
            pid = None
            while pid is None and time.monotonic() < deadline:
                pid = find_pid(b"X_agent.exe", wine.prefix)
                time.sleep(0.5)
            if pid is None:
                sys.exit("the X_ agent did not start")
            print(f"X_ agent running (Linux pid {pid}); settling for a minute ...", flush=True)
            time.sleep(60)
            start_cpu, start = cpu_seconds(pid), time.monotonic()
            print(f"measuring for {MINUTES:g} minutes ...", flush=True)
            with PeakRss("X_agent.exe", wine.prefix) as rss:
                time.sleep(MINUTES * 60)
            cpu, wall = cpu_seconds(pid) - start_cpu, time.monotonic() - start
            wine.run(programs.win("postmsg"), ["/class=.AutoUpdate.X_agent", "/post=1123:0:0", "/wait=5"])
        print(f"\nidle agent over {wall / 60:.1f} minutes ({wall:.0f} ticks):")
        print(f"  CPU time          {cpu:.2f} s  ({cpu / wall:.3%} of one core, {cpu / wall * 1000:.1f} ms a tick)")
        print(f"  peak resident     {rss.peak / MiB:.1f} MiB (the Wine process, Wine's own share included)")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()

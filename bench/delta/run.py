#!/usr/bin/env python3
"""Differential update benchmark: an installed product's agent updating a
200 MB product of 50 files to a release that changes two of them (4 MB
each), once from the package it kept when it installed the release before
(a differential update: the map, then Range requests for what changed) and
once without that package (the whole package), side by side in one Wine
session, from nginx on 127.0.0.1 as fast as it goes and rate-limited. See
bench/README.md.

    make bench-delta            (or: python3 bench/delta/run.py)
    BENCH_RUNS=5 BENCH_MB=200 make bench-delta
    BENCH_MB=40 BENCH_RUNS=3 make bench-delta    (a quick try: files of 0.8 MB)
    BENCH_AWAKE=0 make bench-delta   (without the busy loop that keeps a core awake)
    BENCH_RATE=20m make bench-delta  (the rate of the second, limited server)
    BENCH_ONLY=local make bench-delta  (one server's pair)

The files are random bytes, so a record's stored size is the file's size.
Release 1 is installed by the agent itself (a full download: nothing is
kept yet), which leaves its package kept beside the agent; a copy of that
kept package is what every differential round starts from. Each round
publishes release 2 again under the next version number, so the agent
takes it again. The package and its map come from one of two nginx
servers of the same folder: one as fast as it goes, one limited to
BENCH_RATE (nginx's limit_rate, default 50m: 50 MiB/s, closer to a real
line); the .info file always from the first. Per server, two contenders;
the four take turns, in an order that changes from round to round:

- differential: the kept package of release 1 in place;
- full: no kept package, so the agent fetches release 2 whole (as on the
  first update after an installation).

Bytes fetched: nginx's access log, the body bytes sent for every request of
the package and its map during the round (the size query's HEAD sends
none; the .info file, the same for both, is shown apart). Time: the debug
channel. The full download's span is its "DownloadTime" line (from opening
the request to the complete package in place). The differential span runs
from the map's request (the map's "DownloadTime" line, less its
milliseconds) to the "Differential download:" line, written once the
assembled package is in place and matched against the SHA-256 the .info
binds: the map, hashing the kept package's ranges, copying what it holds,
the Range requests and the check. The fixed waits around a download and
the installation that follows are in neither.

Prints, per contender, the bytes fetched and the time (median, slowest and
fastest), the bytes against the target (110 % of the changed records'
stored size, from the two releases' maps, plus the map), and the
differential time against the full one per round (median and spread)."""
import contextlib
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

import helpers  # noqa: E402
from agent_fixture import INFO, Agent, ini, update_manifest  # noqa: E402
from common import AWAKE, ONLY, RATE, RUNS, SIZE_MB, CoreAwake, LineClock, flush_writes, spread  # noqa: E402
from http_servers import NginxServer  # noqa: E402

SERVERS = [server for server in ("local", RATE) if ONLY in server]
FILES = 50
CHANGED = ("file07.dat", "file31.dat")
FILE_BYTES = SIZE_MB * 1000000 // FILES
STAMP = 1700000000  # every file's time stamp: a record holds it

RELEASE = ["Lumen-1.exe", "Lumen-2.exe"]


def release_manifest(output, folder):
    """Release `output` of the product: every file of folder, with its map."""
    files = "".join(f"[File {p.name}]\nSource = {p}\n" for p in sorted(folder.iterdir()))
    return update_manifest(output, title="Lumen Notes", package_options="Map = 1", files=files)


def write_file(path, data):
    path.write_bytes(data)
    os.utime(path, (STAMP, STAMP))


def make_releases(programs, base, updates):
    """Release 1: FILES random files; release 2: the same with CHANGED
    replaced by other random bytes of the same size. Both built with their
    maps into the server's folder."""
    one, two = base / "files1", base / "files2"
    one.mkdir()
    two.mkdir()
    for i in range(FILES):
        name = f"file{i:02}.dat"
        write_file(one / name, os.urandom(FILE_BYTES))
        if name in CHANGED:
            write_file(two / name, os.urandom(FILE_BYTES))
        else:
            os.link(one / name, two / name)
    for release, folder in zip(RELEASE, (one, two)):
        helpers.build_package(programs, release_manifest(release, folder), base / "build", name=release + ".ini")
        for suffix in ("", ".map"):
            shutil.move(str(base / "build" / (release + suffix)), updates / (release + suffix))
    shutil.rmtree(one)
    shutil.rmtree(two)


def read_map(path):
    """[(offset, length, sha256, kind)] of a map's text (docs/stubpack.md)."""
    lines = path.read_text().splitlines()
    assert lines[0].startswith("STUBMAP 1 "), lines[0]
    return [(int(o), int(n), h, k) for o, n, h, k in (line.split() for line in lines[1:])]


def changed_records(updates):
    """The stored size of release 2's records that release 1 does not hold
    (by SHA-256 and length), and how many there are."""
    before = {(n, h) for _, n, h, _ in read_map(updates / (RELEASE[0] + ".map"))}
    changed = [n for _, n, h, k in read_map(updates / (RELEASE[1] + ".map")) if k == "record" and (n, h) not in before]
    return sum(changed), len(changed)


class Publisher:
    """Publishes a release under the next version number, as stubpack info
    writes it (the package's SHA-256 and its map's bound), with the package
    at the given server."""

    def __init__(self, programs, agent, base):
        self.programs, self.agent, self.base = programs, agent, base
        self.version = 1

    def offer(self, release, url):
        self.version += 1
        template = self.base / "template.info"
        template.write_text(ini({"NewSetup": {
            "BackgroundUpdate": 1, "RequestConfirmationBeforeDownload": 0, "RequestConfirmationBeforeInstall": 0,
            "RestartProcess": 0, "InformFinish": 0, "ProgramName": "Lumen Notes"}}))
        subprocess.run([str(self.programs.stubpack), "info", str(self.agent.updates / release), "--version",
                        str(self.version), "--stamp", str(self.version), "--url", url + "/updates",
                        "--template", str(template), "-o", str(self.agent.updates / INFO)],
                       check=True, capture_output=True)


PACKAGE = re.escape(RELEASE[1])
FULL_LINE = rf"DownloadTime: (\d+) MS, (\d+) bytes, {PACKAGE}$"
MAP_LINE = rf"DownloadTime: (\d+) MS, (\d+) bytes, {PACKAGE}\.map$"
DELTA_LINE = r"Differential download: reused (\d+) bytes, fetched (\d+) bytes in (\d+) requests"


def match(clock, pattern):
    for _, line in clock.lines:
        m = re.search(pattern, line)
        if m:
            return m
    raise AssertionError(f"no line matches {pattern!r}:\n" + "\n".join(l for _, l in clock.lines[-40:]))


def main():
    programs = helpers.Programs()
    base = Path(tempfile.mkdtemp(prefix="stub-bench-delta-"))
    try:
        root = base / "www"
        with NginxServer(root, base / "nginx") as fast, \
                NginxServer(root, base / "nginx-limited", server_config=f"limit_rate {RATE};") as limited, \
                helpers.wine_session(base / "wine", programs) as wine:
            servers = {"local": fast, RATE: limited}
            agent = Agent(wine, programs, base / "Lumen Notes", fast, lambda *a, **k: helpers.build_package(
                programs, *a, **k))
            make_releases(programs, base, agent.updates)
            changed, records = changed_records(agent.updates)
            map_size = (agent.updates / (RELEASE[1] + ".map")).stat().st_size
            size = (agent.updates / RELEASE[1]).stat().st_size
            agent.write_original(ProbeSecondsInterval=-1, VersionOriginal=1)
            publisher = Publisher(programs, agent, base)
            agent.start()
            agent.wait_started()
            agent.ctl("quit-after", "100000")  # the agent is not restarted after an update
            kept = agent.folder / "Demo.kept"
            saved = base / "kept-release-1.exe"

            def update(release, server):
                """One check that installs the release from the server; that
                server's access log records and the .info bytes of the check,
                the debug lines and the trace."""
                nginx = servers[server]
                publisher.offer(release, nginx.url)
                before_log, before_info = len(nginx.access_log()), len(fast.access_log())
                before_trace = len(agent.trace())
                with wine.debug_capture(base / "debug") as capture:
                    with LineClock(capture.path) as clock:
                        agent.ctl("check")
                        agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before_trace:], 900,
                                       "the update to end")
                trace = agent.trace()[before_trace:]
                assert "PerformAutoUpdate() - END    Result=TRUE" in trace, trace[-3000:]
                assert filecmp.cmp(kept, agent.updates / release, shallow=False), "the installed package is kept"
                info = sum(a.body_bytes for a in fast.access_log()[before_info:] if a.path == f"/updates/{INFO}")
                return nginx.access_log()[before_log:], info, clock, trace

            # Release 1, installed by the agent: its package is kept.
            update(RELEASE[0], "local")
            shutil.copyfile(kept, saved)

            def run(name):
                kind, server = name.split(" ", 1)
                kept.unlink(missing_ok=True)
                if kind == "differential":
                    os.link(saved, kept)
                log, info, clock, trace = update(RELEASE[1], server)
                fetched = [a for a in log if a.path.startswith(f"/updates/{RELEASE[1]}")]
                ranged = [a for a in fetched if a.range]
                if kind == "differential":
                    m = re.search(DELTA_LINE, trace)
                    assert m, trace[-3000:]
                    assert ranged and all(a.status == 206 for a in ranged), [(a.range, a.status) for a in ranged]
                    start = clock.first(MAP_LINE) - int(match(clock, MAP_LINE).group(1)) / 1000
                    ms = (clock.first(DELTA_LINE) - start) * 1000
                    requests = len(ranged) + 1  # the map's too
                else:
                    assert "Differential download" not in trace and not ranged, trace[-3000:]
                    m = match(clock, FULL_LINE)
                    assert int(m.group(2)) == size, m.group(0)
                    ms = float(m.group(1))
                    requests = len([a for a in fetched if a.method == "GET"])
                return sum(a.body_bytes for a in fetched), ms, info, requests

            names = [f"{kind} {server}" for server in SERVERS for kind in ("differential", "full")]
            for name in names:  # warm-up: release 2 in the page cache, every path run once
                run(name)
            flush_writes()
            results = {name: [] for name in names}
            with CoreAwake() if AWAKE else contextlib.nullcontext():
                started = time.monotonic()
                for i in range(RUNS):
                    shift = i % len(names)
                    order = names[shift:] + names[:shift]
                    for name in (order if i % 2 == 0 else order[::-1]):
                        results[name].append(run(name))
                elapsed = time.monotonic() - started
            agent.stop()
        report(size, changed, records, map_size, results, elapsed)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def report(size, changed, records, map_size, results, elapsed):
    awake = "one core kept awake" if AWAKE else "the cores left to sleep"
    print(f"\nRelease 2: {size / 1e6:.1f} MB, {FILES} files of {FILE_BYTES / 1e6:.2f} MB, {len(CHANGED)} changed "
          f"({records} records of {changed:,} bytes stored); its map {map_size:,} bytes.")
    print(f"{RUNS} rounds in {elapsed:.0f} s, nginx on 127.0.0.1 as fast as it goes (local) and at limit_rate "
          f"{RATE}, {awake}.\n")
    print(f"  {'':18} {'bytes fetched (package and map)':>32}  {'GETs':>4}  {'time ms, median (min-max)':>26}"
          f"  {'MB/s of the package':>20}  {'.info bytes':>11}")
    for name, rows in results.items():
        fetched = [r[0] for r in rows]
        med, lo, hi = spread([r[1] for r in rows])
        bmed, blo, bhi = spread(fetched)
        bytes_text = f"{bmed:,.0f}" if blo == bhi else f"{bmed:,.0f} ({blo:,}-{bhi:,})"
        print(f"  {name:18} {bytes_text:>32}  {rows[0][3]:>4}  {f'{med:.0f} ({lo:.0f}-{hi:.0f})':>26}"
              f"  {size / 1e3 / med:>20.1f}  {rows[0][2]:>11,}")
    target = 1.10 * changed + map_size
    print(f"\n  bytes: the target is at most 110 % of the changed records plus the map, {target:,.0f}")
    for server in SERVERS:
        delta = [r[0] for r in results[f"differential {server}"]]
        worst = max(delta)
        full = results[f"full {server}"][0][0]
        print(f"    {server:6} differential fetched {worst:,} at most: {worst / (changed + map_size):.1%} of the "
              f"changed records plus the map ({'met' if worst <= target else 'MISSED'}); "
              f"the full download {full / worst:.1f}x as many")
    print("  time: differential / full, per round (the target: faster over the local nginx)")
    for server in SERVERS:
        d, f = results[f"differential {server}"], results[f"full {server}"]
        rmed, rlo, rhi = spread([a[1] / b[1] for a, b in zip(d, f)])
        print(f"    {server:6} {rmed:.0%} (rounds {rlo:.0%}-{rhi:.0%}): {'faster' if rmed < 1 else 'NOT faster'}; "
              f"rounds (differential ms / full ms) " + ", ".join(f"{a[1]:.0f}/{b[1]:.0f}" for a, b in zip(d, f)))


if __name__ == "__main__":
    main()

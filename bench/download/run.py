#!/usr/bin/env python3
"""Download benchmark: the web stub fetching a 200 MB package from nginx on
127.0.0.1, against a plain WinINet read loop (plainget.exe) and curl, side by
side in one Wine session, each over plain HTTP and over HTTPS from the same
nginx (a test authority made by openssl, trusted in the session's prefix by
certroot.exe). See bench/README.md.

    make bench-download            (or: python3 bench/download/run.py)
    BENCH_RUNS=5 BENCH_MB=200 make bench-download
    BENCH_AWAKE=0 make bench-download    (without the busy loop that keeps a core awake)

Prints, per contender, the median throughput in MB/s (10^6 bytes) with the
slowest and fastest run, the stub's ratio to the plain loop and the ratio of
HTTPS to HTTP for the stub and the loop (medians of the per-round ratios,
and their spread), the stub's peak resident memory for two package sizes,
and whether a copy of the package stayed in the user's Internet cache."""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

import helpers  # noqa: E402
from certs import TestAuthority  # noqa: E402
from common import AWAKE, RUNS, SIZE_MB, CoreAwake, MiB, PeakRss, flush_writes, rate_text, spread  # noqa: E402
from http_servers import NginxServer  # noqa: E402

REAL = "real.exe"


def build_packages(programs, work, payload):
    """The real package (one stored record of the payload) and its web stub."""
    real_manifest = helpers.package_manifest(REAL) + f"""
[Download]
WebToken = bench-web

[File payload]
Source = {payload}
Compression = stored
"""
    helpers.build_package(programs, real_manifest, work, name="real.ini")
    web_manifest = f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/websetup.exe
[Options]
WebStub = 1
[Config]
UpdateToken = demo-token
[Download]
URL = ${{URL}}
FileName = {REAL}
WebToken = bench-web
SizeOf = ${{REALFILE}}
[Language English]
s0 = Download benchmark
"""
    return work / REAL, web_manifest


def big_files(folder, limit):
    """Files under folder of at least limit bytes."""
    return [p for p in folder.rglob("*") if p.is_file() and p.stat().st_size >= limit]


def main():
    programs = helpers.Programs()
    base = Path(tempfile.mkdtemp(prefix="stub-bench-dl-"))
    try:
        rows = {}
        authority = TestAuthority(base / "pki", "Stub Bench Root")
        server_cert = authority.issue("localhost")
        with helpers.wine_session(base / "wine", programs) as wine:
            trust = wine.run(programs.win("certroot"), [wine.to_win(authority.pem)])
            assert trust.code == 0, trust.stdout + trust.stderr
            profile = wine.drive_c / "users"
            peaks = {}
            for mb in (SIZE_MB // 4, SIZE_MB):
                work = base / f"pkg{mb}"
                work.mkdir()
                payload = work / "payload.bin"
                with open(payload, "wb") as f:
                    for _ in range(mb):
                        f.write(os.urandom(MiB))
                real, web_manifest = build_packages(programs, work, payload)
                payload.unlink()
                root = base / f"www{mb}"
                (root / "dl").mkdir(parents=True)
                shutil.move(str(real), root / "dl" / REAL)
                size = (root / "dl" / REAL).stat().st_size
                with NginxServer(root, base / f"nginx{mb}", tls=(server_cert.cert, server_cert.key)) as nginx:
                    urls = {"http": nginx.url + "/dl", "https": nginx.https_url + "/dl"}
                    stubs = {}
                    for scheme, url in urls.items():
                        stub_dir = work / f"stub-{scheme}"
                        helpers.build_package(programs, web_manifest, stub_dir, name="web.ini",
                                              defines={"URL": url, "REALFILE": root / "dl" / REAL})
                        stubs[scheme] = stub_dir / "websetup.exe"
                    flush_writes()

                    def run_stub(watch=False, scheme="http"):
                        stub = stubs[scheme]
                        with wine.debug_capture(work / "debug") as capture:
                            if watch:
                                with PeakRss("websetup.exe", wine.prefix) as rss:
                                    r = wine.run(stub, ["/hide"], timeout=900)
                            else:
                                r = wine.run(stub, ["/hide"], timeout=900)
                        assert r.code == 0, f"web stub run failed: {r.code}\n{capture.text[-2000:]}"
                        m = re.search(r"DownloadTime: (\d+) MS, (\d+) bytes", capture.text)
                        assert m and int(m.group(2)) == size, capture.text[-2000:]
                        return float(m.group(1)), (rss.peak if watch else 0)

                    def run_plain(scheme="http"):
                        target = "C:\\plainget.bin"
                        out = wine.run(programs.win("plainget"), [urls[scheme] + "/" + REAL, target], timeout=900)
                        assert out.code == 0 and f"bytes={size}" in out.stdout, out.stdout + out.stderr
                        wine.from_win(target).unlink()
                        return float(re.search(r"ms=([\d.]+)", out.stdout).group(1))

                    def run_curl(scheme="http"):
                        target = base / "curl.bin"
                        out = subprocess.run(["curl", "-s", "--cacert", str(authority.pem), "-o", str(target),
                                              "-w", "%{time_total}", urls[scheme] + "/" + REAL],
                                             check=True, capture_output=True, text=True)
                        target.unlink()
                        return float(out.stdout) * 1000

                    if mb == SIZE_MB:
                        # A warm-up round puts the package in the page cache
                        # for everyone (and opens a first TLS session); then
                        # the contenders take turns in an order that changes
                        # from round to round.
                        steps = []
                        for scheme in ("http", "https"):
                            steps += [(f"stub {scheme}", lambda s=scheme: run_stub(scheme=s)[0]),
                                      (f"plain {scheme}", lambda s=scheme: run_plain(s)),
                                      (f"curl {scheme}", lambda s=scheme: run_curl(s))]
                        for _, fn in steps:
                            fn()
                        times = {name: [] for name, _ in steps}
                        with CoreAwake() if AWAKE else contextlib.nullcontext():
                            for i in range(RUNS):
                                shift = i % len(steps)
                                for name, fn in steps[shift:] + steps[:shift]:
                                    times[name].append(fn())
                        rows = dict(size=size, times=times)
                    # Memory in a run of its own: the sampler costs CPU time.
                    peaks[mb] = run_stub(watch=True)[1]
            cached = big_files(profile, SIZE_MB * MiB // 2)
        report(rows, peaks, cached)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def report(rows, peaks, cached):
    size, times = rows["size"], rows["times"]
    awake = "one core kept awake" if AWAKE else "the cores left to sleep"
    print(f"\n{size / 1e6:.0f} MB from nginx on 127.0.0.1, {RUNS} rounds, {awake}; MB/s median (slowest-fastest)\n")
    for name in times:
        print(f"  {name:12} {rate_text(size, times[name])} MB/s")

    def ratio(a, b):
        """The throughput of contender a relative to b's, per round (b's
        time over a's): median and spread."""
        return spread([tb / ta for ta, tb in zip(times[a], times[b])])
    print()
    for scheme in ("http", "https"):
        med, lo, hi = ratio(f"stub {scheme}", f"plain {scheme}")
        print(f"  stub / plain WinINet loop over {scheme}: {med:.0%} (rounds {lo:.0%}-{hi:.0%})")
    for who in ("stub", "plain", "curl"):
        med, lo, hi = ratio(f"{who} https", f"{who} http")
        print(f"  {who}: HTTPS / HTTP throughput: {med:.0%} (rounds {lo:.0%}-{hi:.0%})")
    for mb, peak in sorted(peaks.items()):
        print(f"  stub peak memory with a {mb} MiB package: {peak / MiB:.1f} MiB")
    print("  copies of the package in the user's profile after the runs: "
          + (", ".join(str(p) for p in cached) if cached else "none"))


if __name__ == "__main__":
    main()

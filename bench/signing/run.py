#!/usr/bin/env python3
"""Signed download benchmark: a web stub fetching a signed 200 MB package
from nginx on 127.0.0.1 and checking the publisher's signature, against the
same web stub without a key fetching the same package, side by side in one
Wine session; once from nginx as fast as it goes and once with nginx
limiting the rate (50 MB/s, closer to a real network). See bench/README.md.

    make bench-signing            (or: python3 bench/signing/run.py)
    BENCH_RUNS=5 BENCH_MB=200 BENCH_RATE=50m make bench-signing
    BENCH_ONLY=50m BENCH_RUNS=15 make bench-signing     (one server's pair)
    BENCH_AWAKE=0 make bench-signing     (without the busy loop that keeps a core awake)

A web stub with a key computes the package's SHA-256 on a second thread
that follows the work file while the bytes arrive; after the download it
fetches the .sig file and checks the signature against that digest. Its
time is the debug channel's "DownloadTime" of the package (from opening the
request to the complete package in place, the hash's last bytes included)
plus the signature check: the .sig file's own "DownloadTime" and the time
from that line to the line with the check's result. The unsigned stub's
time is its "DownloadTime". The fixed waits between download and
installation, the same for both, are in neither.

For what caps the ratio, the benchmark also times the hash alone: a web
stub with the key and the signed package beside it hashes the package with
CNG in one pass over the cached file (the time from the line that says the
package beside it is used to the line with the check's result), and for
scale `openssl dgst -sha256` hashes the same file on the host; it
samples how busy the machine's cores were before and after the rounds,
when this benchmark ran nothing; and in one more run of each (the sampler costs CPU
time) it reads the CPU time of the unsigned and the signed transfer's
threads and of the session's wineserver from Linux.

During the rounds a busy loop at the lowest priority keeps one core awake:
on this virtual machine a transfer from nginx to a Wine program over
loopback runs some four times slower when the cores are otherwise idle
(they sleep between the two processes' turns), whatever the program, and a
signed download, whose hash thread keeps a core busy, would be measured
against an unsigned one slowed by that."""
import contextlib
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
from common import (AWAKE, ONLY, RATE, RUNS, SIZE_MB, CoreAwake, CpuWatch, LineClock, MiB,  # noqa: E402
                    cpu_busy, flush_writes, rate_text, spread, timed, wineserver_of)
from http_servers import NginxServer  # noqa: E402

SERVERS = [server for server in ("local", RATE) if ONLY in server]
REAL = "real.exe"

WEB_MANIFEST = """
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/websetup.exe
[Options]
WebStub = 1
[Config]
UpdateToken = demo-token
[Download]
URL = {url}
FileName = {real}
WebToken = bench-web
SizeOf = {size_of}
{key}
[Language English]
s0 = Signed download benchmark
"""

PACKAGE_TIME = rf"DownloadTime: (\d+) MS, (\d+) bytes, {re.escape(REAL)}$"
SIGNATURE_TIME = rf"DownloadTime: (\d+) MS, \d+ bytes, {re.escape(REAL)}\.sig$"
SIGNATURE_GOOD = r"==== signature .*: signature good$"
BESIDE = r"==== the package in a folder is used"


def main():
    programs = helpers.Programs()
    base = Path(tempfile.mkdtemp(prefix="stub-bench-sig-"))
    try:
        work = base / "pkg"
        work.mkdir()
        subprocess.run([str(programs.stubpack), "key", "new", str(base / "publisher")], check=True,
                       capture_output=True)
        payload = work / "payload.bin"
        with open(payload, "wb") as f:
            for _ in range(SIZE_MB):
                f.write(os.urandom(MiB))
        helpers.build_package(programs, helpers.package_manifest(REAL) + f"""
[Download]
WebToken = bench-web
[File payload]
Source = {payload}
Compression = stored
""", work, name="real.ini")
        payload.unlink()
        root = base / "www"
        (root / "dl").mkdir(parents=True)
        real = root / "dl" / REAL
        shutil.move(str(work / REAL), real)
        subprocess.run([str(programs.stubpack), "sign", str(real), "--key", str(base / "publisher.key")],
                       check=True, capture_output=True)
        size = real.stat().st_size
        public_key = f"PublicKey = {base / 'publisher.pub'}"

        def web_stub(folder, url, key):
            helpers.build_package(programs, WEB_MANIFEST.format(url=url, real=REAL, size_of=real, key=key),
                                  folder, name="web.ini")
            return folder / "websetup.exe"

        # The signed package beside a signed web stub (the same bytes, linked).
        beside_dir = base / "beside"
        beside = web_stub(beside_dir, "http://127.0.0.1:9/none", public_key)
        for name in (REAL, REAL + ".sig"):
            os.link(root / "dl" / name, beside_dir / name)

        with NginxServer(root, base / "nginx") as fast, \
                NginxServer(root, base / "nginx-limited", server_config=f"limit_rate {RATE};") as limited, \
                helpers.wine_session(base / "wine", programs) as wine:
            stubs = {}
            for server, nginx in (("local", fast), (RATE, limited)):
                if server not in SERVERS:
                    continue
                for kind, key in (("unsigned", ""), ("signed", public_key)):
                    stubs[f"{kind} {server}"] = web_stub(base / f"stub-{kind}-{server}", nginx.url + "/dl", key)
            flush_writes()

            def run(stub, watch=None):
                with wine.debug_capture(base / "debug") as capture:
                    with LineClock(capture.path) as clock:
                        if watch:
                            with watch(wine.to_win(stub), wine.prefix, wineserver_of(wine.prefix)) as cpu:
                                r = wine.run(stub, ["/hide"], timeout=900)
                            clock.cpu = cpu
                        else:
                            r = wine.run(stub, ["/hide"], timeout=900)
                text = "\n".join(line for _, line in clock.lines)
                assert r.code == 0, f"web stub run failed: {r.code}\n{capture.text[-2000:]}"
                return clock, text

            def run_download(name, watch=None):
                clock, text = run(stubs[name], watch)
                m = re.search(PACKAGE_TIME, text, re.M)
                assert m and int(m.group(2)) == size, text[-2000:]
                ms = float(m.group(1))
                if name.startswith("signed"):
                    assert re.search(SIGNATURE_GOOD, text, re.M), text[-2000:]
                    # The .sig file's transfer, and from its end to the check's result.
                    ms += float(re.search(SIGNATURE_TIME, text, re.M).group(1))
                    ms += (clock.first(SIGNATURE_GOOD) - clock.first(SIGNATURE_TIME)) * 1000
                else:
                    assert "signature" not in text, text[-2000:]
                if watch:
                    # The transfer's span by the stub's own clock, ending with its line.
                    end = clock.first(PACKAGE_TIME)
                    assert clock.cpu.samples, "the stub's process was not found"
                    return clock.cpu.window(end - float(m.group(1)) / 1000, end), float(m.group(1))
                return ms, float(m.group(1))

            def run_beside():
                clock, text = run(beside)
                assert "DownloadTime" not in text, text[-2000:]
                return (clock.first(SIGNATURE_GOOD) - clock.first(BESIDE)) * 1000

            def run_openssl():
                return timed(lambda: subprocess.run(["openssl", "dgst", "-sha256", str(real)], check=True,
                                                    capture_output=True)) * 1000

            steps = [(name, lambda n=name: run_download(n)) for name in stubs]
            if "local" in SERVERS:
                steps.append(("hash alone", lambda: (run_beside(), None)))
                steps.append(("openssl", lambda: (run_openssl(), None)))
            for _, fn in steps:  # warm-up: the package in the page cache, the programs loaded
                fn()
            # What others run on the machine, while this benchmark runs nothing.
            busy_before = cpu_busy(5)
            load_before = os.getloadavg()
            times = {name: [] for name, _ in steps}
            transfer = {name: [] for name, _ in steps}
            with CoreAwake() if AWAKE else contextlib.nullcontext():
                started = time.monotonic()
                for i in range(RUNS):
                    shift = i % len(steps)
                    for name, fn in steps[shift:] + steps[:shift]:
                        total, download = fn()
                        times[name].append(total)
                        transfer[name].append(download)
                elapsed = time.monotonic() - started
                load_after = os.getloadavg()
                # The CPU time of the transfer's threads, in runs of their own:
                # the sampler costs CPU time.
                cpu = {name: run_download(name, CpuWatch) for name in stubs}
            busy_after = cpu_busy(5)
        report(size, times, transfer, busy_before, busy_after, load_before, load_after, elapsed)
        report_cpu(cpu)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def report(size, times, transfer, busy_before, busy_after, load_before, load_after, elapsed):
    awake = "one core kept awake" if AWAKE else "the cores left to sleep"
    print(f"\n{size / 1e6:.0f} MB from nginx on 127.0.0.1, {RUNS} rounds in {elapsed:.0f} s, {awake}; "
          f"MB/s median (slowest-fastest)\n")
    for name in times:
        if name in ("hash alone", "openssl"):
            continue
        what = "download and signature check" if name.startswith("signed") else "download"
        print(f"  {name:18} {rate_text(size, times[name])} MB/s  ({what})")
        if name.startswith("signed"):
            print(f"  {'':18} {rate_text(size, transfer[name])} MB/s  (the download alone, hash included)")
    if "hash alone" in times:
        med, lo, hi = spread(times["hash alone"])
        print(f"  {'hash alone':18} {rate_text(size, times['hash alone'])} MB/s  "
              f"(CNG over the cached package beside the stub, {med / 1000:.2f} s)")
        print(f"  {'openssl':18} {rate_text(size, times['openssl'])} MB/s  "
              f"(openssl dgst -sha256 on the host, the same file)")
    print()
    for server in SERVERS:
        signed, unsigned = times[f"signed {server}"], times[f"unsigned {server}"]
        med, lo, hi = spread([u / s for u, s in zip(unsigned, signed)])
        print(f"  signed / unsigned throughput, {server:6}: {med:.0%} (rounds {lo:.0%}-{hi:.0%})")
        # Even with the hash on a core of its own, a signed download cannot
        # end before the hash alone would: the unsigned time over the longer
        # of the two, per round.
        if "hash alone" in times:
            hashes = times["hash alone"]
            bmed, blo, bhi = spread([u / max(u, h) for u, h in zip(unsigned, hashes)])
            print(f"    the most the hash's rate allows: {bmed:.0%} (rounds {blo:.0%}-{bhi:.0%})")
            # Where the unsigned transfer outran the hash, the hash sets the
            # signed download's pace; elsewhere the transfer does.
            for label, pick in (("faster", lambda u, h: u < h), ("slower", lambda u, h: u >= h)):
                ratios = [u / s for u, s, h in zip(unsigned, signed, hashes) if pick(u, h)]
                if ratios:
                    rmed, rlo, rhi = spread(ratios)
                    print(f"    in the {len(ratios)} rounds whose unsigned download was {label} than the hash alone: "
                          f"{rmed:.0%} ({rlo:.0%}-{rhi:.0%})")
        check = [t - d for t, d in zip(signed, transfer[f"signed {server}"])]
        extra = [d - u for d, u in zip(transfer[f"signed {server}"], unsigned)]
        cmed, clo, chi = spread(check)
        emed, elo, ehi = spread(extra)
        print(f"    the signature check after the download: {cmed:.0f} ms ({clo:.0f}-{chi:.0f}); "
              f"the signed download's longer transfer: {emed:.0f} ms ({elo:.0f}-{ehi:.0f})")
        print("    rounds (unsigned s, signed s, ratio): " + ", ".join(
            f"{u / 1000:.2f}/{s / 1000:.2f}/{u / s:.0%}" for u, s in zip(unsigned, signed)))
    print(f"\n  others' load: cores busy while this benchmark ran nothing, before the rounds {busy_before:.0%} of "
          f"{os.cpu_count()}, after them {busy_after:.0%}; load average before {load_before[0]:.2f}, "
          f"at the end {load_after[0]:.2f}")


def report_cpu(cpu):
    print("\n  CPU time of the stub's threads during the transfer (one run each):")
    for name, ((threads, server, _), ms) in cpu.items():
        shown = ", ".join(f"{t:.2f}" for t in threads[:4])
        print(f"    {name:15} {ms / 1000:.2f} s: threads {shown} s (all {sum(threads):.2f} s); "
              f"wineserver {server:.2f} s")


if __name__ == "__main__":
    main()

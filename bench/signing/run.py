#!/usr/bin/env python3
"""Signature benchmark: how long the stub takes to check the signature of a
200 MB package (SHA-256 of the whole file and one ECDSA P-256 check with
the system's CNG under Wine), against sha256sum and `stubpack
verify-signature` (OpenSSL) on the host over the same file. See
bench/README.md.

    make bench-signing            (or: python3 bench/signing/run.py)
    BENCH_RUNS=5 BENCH_MB=200 make bench-signing

The stub's time is what it reports on its debug channel for the check
alone: a web stub with the publisher's key finds the signed package beside
itself, checks it and installs it hidden."""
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
from common import MiB, flush_writes, rate_text, spread, timed  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SIZE_MB = int(os.environ.get("BENCH_MB", "200"))
REAL = "real.exe"


def main():
    programs = helpers.Programs()
    base = Path(tempfile.mkdtemp(prefix="stub-bench-sig-"))
    try:
        work = base / "pkg"
        stub_dir = base / "stub"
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
        helpers.build_package(programs, f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/websetup.exe
[Options]
WebStub = 1
[Config]
UpdateToken = demo-token
[Download]
URL = http://127.0.0.1:9/none
FileName = {REAL}
WebToken = bench-web
Size = 1
PublicKey = {base / 'publisher.pub'}
[Language English]
s0 = Signature benchmark
""", stub_dir, name="web.ini")
        real = stub_dir / REAL
        shutil.move(str(work / REAL), real)
        subprocess.run([str(programs.stubpack), "sign", str(real), "--key", str(base / "publisher.key")], check=True,
                       capture_output=True)
        size = real.stat().st_size
        flush_writes()

        def host_sha256():
            return timed(lambda: subprocess.run(["sha256sum", str(real)], check=True, capture_output=True)) * 1000

        def host_verify():
            return timed(lambda: subprocess.run([str(programs.stubpack), "verify-signature", str(real), "--key",
                                                 str(base / "publisher.pub")], check=True,
                                                capture_output=True)) * 1000

        times = {"stub": [], "sha256sum": [], "stubpack": []}
        with helpers.wine_session(base / "wine", programs) as wine:
            def run_stub():
                with wine.debug_capture(base / "debug") as capture:
                    r = wine.run(stub_dir / "websetup.exe", ["/hide"], cwd=stub_dir, timeout=900)
                assert r.code == 0, f"web stub run failed: {r.code}\n{capture.text[-2000:]}"
                assert "signature good" in capture.text, capture.text[-2000:]
                m = re.search(r"SignatureCheck: (\d+) MS, (\d+) bytes", capture.text)
                assert m and int(m.group(2)) == size, capture.text[-2000:]
                return float(m.group(1))

            run_stub(), host_sha256(), host_verify()  # the file in the page cache for everyone
            for _ in range(RUNS):
                times["stub"].append(run_stub())
                times["sha256sum"].append(host_sha256())
                times["stubpack"].append(host_verify())
        print(f"\nSignature check of a {size / 1e6:.0f} MB package, {RUNS} rounds (file in the page cache)\n")
        for name, label in (("stub", "stub.exe under Wine (CNG)"), ("sha256sum", "sha256sum on the host"),
                            ("stubpack", "stubpack verify-signature")):
            med, lo, hi = spread(times[name])
            print(f"  {label:28} {med / 1000:6.2f} s ({lo / 1000:.2f}-{hi / 1000:.2f})"
                  f"  {rate_text(size, times[name])} MB/s")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()

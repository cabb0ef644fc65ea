"""What the benchmarks share: timing, the page-cache flush before timed
rounds, the peak resident memory of a Wine process, and the spread of a
set of timings."""
import os
import statistics
import subprocess
import threading
import time
from pathlib import Path

MiB = 1024 * 1024


def timed(fn):
    t = time.monotonic()
    fn()
    return time.monotonic() - t


def flush_writes():
    """Writes what the benchmark made (payloads, packages) to disk before the
    timed rounds: otherwise the first rounds pay for those dirty pages."""
    os.sync()
    subprocess.run(["sync"], check=False)


def spread(values):
    """(median, minimum, maximum)."""
    return statistics.median(values), min(values), max(values)


def rate_text(size, ms_values):
    """MB/s (10^6 bytes) of a transfer of size bytes: median, then the
    slowest and the fastest run."""
    med, lo, hi = spread(ms_values)
    rate = lambda ms: size / 1e6 / (ms / 1000) if ms > 0 else float("inf")
    return f"{rate(med):7.1f} ({rate(hi):.1f}-{rate(lo):.1f})"


class PeakRss:
    """Samples the resident memory of the Linux processes whose command line
    holds `needle` (a Wine process is one) while the block runs; .peak in
    bytes. The working set the system reports after the end is 0 under Wine."""

    def __init__(self, needle):
        self.needle = needle.encode()
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _watch(self):
        while not self._stop.is_set():
            for proc in Path("/proc").iterdir():
                if not proc.name.isdigit():
                    continue
                try:
                    if self.needle not in (proc / "cmdline").read_bytes():
                        continue
                    for line in (proc / "status").read_text().splitlines():
                        if line.startswith("VmRSS:"):
                            self.peak = max(self.peak, int(line.split()[1]) * 1024)
                except OSError:
                    pass
            time.sleep(0.1)

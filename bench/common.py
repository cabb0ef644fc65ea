"""What the benchmarks share: timing, the page-cache flush before timed
rounds, the peak resident memory and the CPU time of a Wine process (only
of the benchmark's own Wine prefix: other sessions run programs of the same
names on a shared machine), when the lines of a debug capture appear, how
busy the machine is, and the spread of a set of timings."""
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

MiB = 1024 * 1024

# What every benchmark reads from its environment (bench/README.md):
# rounds, payload size, whether a busy loop keeps a core awake during the
# rounds ("Two speeds of the same transfer"), the rate of the limited nginx
# and BENCH_ONLY, which picks one payload or one server's pair.
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SIZE_MB = int(os.environ.get("BENCH_MB", "200"))
AWAKE = os.environ.get("BENCH_AWAKE", "1") != "0"
RATE = os.environ.get("BENCH_RATE", "50m")
ONLY = os.environ.get("BENCH_ONLY", "")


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


def in_prefix(proc, prefix):
    """Whether the Linux process (its /proc folder) is a program of the Wine
    prefix `prefix` (a Linux path); always true without one. Other sessions'
    programs of the same name run beside a benchmark on a shared machine."""
    if prefix is None:
        return True
    return f"WINEPREFIX={prefix}".encode() in (proc / "environ").read_bytes().split(b"\0")


class _Watcher:
    """Runs self._watch on a thread of its own while the block runs; the
    thread ends once self._stop is set, at the end of the block."""

    def __init__(self):
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _watch(self):
        raise NotImplementedError


class PeakRss(_Watcher):
    """Samples the resident memory of the Linux processes whose command line
    holds `needle` (a Wine process is one), of the Wine prefix `prefix` when
    given, while the block runs; .peak in bytes. The working set the system
    reports after the end is 0 under Wine."""

    def __init__(self, needle, prefix=None):
        self.needle = needle.encode()
        self.prefix = prefix
        self.peak = 0
        super().__init__()

    def _watch(self):
        while not self._stop.is_set():
            for proc in Path("/proc").iterdir():
                if not proc.name.isdigit():
                    continue
                try:
                    if self.needle not in (proc / "cmdline").read_bytes() or not in_prefix(proc, self.prefix):
                        continue
                    for line in (proc / "status").read_text().splitlines():
                        if line.startswith("VmRSS:"):
                            self.peak = max(self.peak, int(line.split()[1]) * 1024)
                except OSError:
                    pass
            time.sleep(0.1)


class LineClock(_Watcher):
    """Notes when each line of a growing text file (the debug channel's
    capture) appears, by looking at the file every millisecond or two while
    the block runs; .lines holds (seconds, line) pairs, the time from
    time.monotonic(). The viewer appends every piece as it arrives, so a
    line's time is when the program wrote it, within a few milliseconds."""

    def __init__(self, path):
        self.path = Path(path)
        self.lines = []
        super().__init__()

    def _watch(self):
        offset, pending = 0, b""
        while True:
            stopping = self._stop.is_set()
            try:
                with open(self.path, "rb") as f:
                    f.seek(offset)
                    data = f.read()
            except OSError:
                data = b""
            now = time.monotonic()
            if data:
                offset += len(data)
                pending += data
                *done, pending = pending.split(b"\n")
                self.lines += [(now, line.rstrip(b"\r").decode("latin-1")) for line in done]
            if stopping:
                return
            time.sleep(0.001)

    def first(self, pattern):
        """The time of the first line that matches the regular expression."""
        import re
        for when, line in self.lines:
            if re.search(pattern, line):
                return when
        raise AssertionError(f"no line matches {pattern!r}:\n" + "\n".join(l for _, l in self.lines[-40:]))


def cpu_busy(seconds):
    """The share of all the machine's cores that was busy over the next
    `seconds` (from /proc/stat): what others run on a shared machine, when
    the benchmark itself does nothing meanwhile."""
    def sample():
        with open("/proc/stat") as f:
            values = [int(v) for v in f.readline().split()[1:]]
        idle = values[3] + values[4]  # idle and iowait
        return sum(values), idle
    total0, idle0 = sample()
    time.sleep(seconds)
    total1, idle1 = sample()
    return 1 - (idle1 - idle0) / max(1, total1 - total0)


def wineserver_of(prefix):
    """The process id of the wineserver that serves the Wine prefix (a
    Linux path), or None."""
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            if b"wineserver" not in (proc / "cmdline").read_bytes().split(b"\0")[0]:
                continue
            if f"WINEPREFIX={prefix}".encode() in (proc / "environ").read_bytes().split(b"\0"):
                return int(proc.name)
        except OSError:
            pass
    return None


class CpuWatch(_Watcher):
    """Samples, while the block runs, the CPU time of each thread of the
    first Linux process whose command line holds `needle` (a Wine process is
    one; of the Wine prefix `prefix` when given), the CPU time of the process `other` (a process id: the wineserver,
    say) and how busy the machine's cores are, every 20 ms. window(t0, t1)
    tells what happened between two time.monotonic() moments. Costs a little
    CPU itself: measure in a run of its own."""

    def __init__(self, needle, prefix=None, other=None):
        self.needle = needle.encode()
        self.prefix = prefix
        self.other = other
        self.samples = []  # (time, {thread id: ticks}, other's ticks, busy ticks, all ticks)
        self._tick = os.sysconf("SC_CLK_TCK")
        super().__init__()

    @staticmethod
    def _machine():
        with open("/proc/stat") as f:
            values = [int(v) for v in f.readline().split()[1:]]
        return sum(values) - values[3] - values[4], sum(values)

    @staticmethod
    def _ticks(pid):
        if pid is None:
            return 0
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
            return int(fields[11]) + int(fields[12])
        except OSError:
            return 0

    def _find(self):
        for proc in Path("/proc").iterdir():
            if proc.name.isdigit():
                try:
                    if self.needle in (proc / "cmdline").read_bytes() and in_prefix(proc, self.prefix):
                        return proc
                except OSError:
                    pass
        return None

    def _watch(self):
        proc = None
        while not self._stop.is_set():
            if proc is None:
                proc = self._find()
            if proc is not None:
                threads = {}
                try:
                    for task in (proc / "task").iterdir():
                        # The fields after the command name: utime and stime are the 12th and 13th.
                        fields = (task / "stat").read_text().rpartition(")")[2].split()
                        threads[int(task.name)] = int(fields[11]) + int(fields[12])
                except OSError:
                    pass
                if threads:
                    self.samples.append((time.monotonic(), threads, self._ticks(self.other)) + self._machine())
            time.sleep(0.02)

    def window(self, t0, t1):
        """(CPU seconds of each thread between t0 and t1, largest first, a
        thread that ended meanwhile counted to its last sample; the other
        process's CPU seconds; the share of the machine's cores that was
        busy meanwhile)."""
        first = max((i for i, s in enumerate(self.samples) if s[0] <= t0), default=0)
        end = min((i for i, s in enumerate(self.samples) if s[0] >= t1), default=len(self.samples) - 1)
        a, b = self.samples[first], self.samples[end]
        last = {}
        for s in self.samples[first:end + 1]:
            last.update(s[1])
        used = sorted(((ticks - a[1].get(tid, 0)) / self._tick for tid, ticks in last.items()), reverse=True)
        return ([u for u in used if u > 0], (b[2] - a[2]) / self._tick,
                (b[3] - a[3]) / max(1, b[4] - a[4]))


class CoreAwake:
    """A busy loop at the lowest priority while the block runs. On a virtual
    machine whose idle cores sleep, a transfer between two processes (nginx
    and a Wine program) that keeps waking a sleeping core runs several
    times slower than on cores that are awake; the loop keeps one awake and
    gives way to any other work."""

    def __enter__(self):
        self._proc = subprocess.Popen(["nice", "-n", "19", sys.executable, "-c", "while True: pass"])
        return self

    def __exit__(self, *exc):
        self._proc.kill()
        self._proc.wait()

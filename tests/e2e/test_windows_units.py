"""The Windows unit tests (GoogleTest, cross-built) run inside the session's
Wine prefix, with the same display and wineserver as the other scenarios."""
import os

from helpers import ROOT

WIN_UNIT_TESTS = ROOT / "build" / "wintest" / "win_unit_tests.exe"
HUGE = 5 << 30


def test_windows_unit_tests_pass(wine, tmp_path, nginx):
    assert WIN_UNIT_TESTS.is_file(), "build/wintest/win_unit_tests.exe is missing: run `make wintest`"
    # What the HTTP tests fetch (tests/win/test_http_win.cpp).
    (nginx.root / "hello.txt").write_bytes(b"Hello from nginx.\r\n")
    # Random bytes: a tail put at the wrong place shows.
    (nginx.root / "big.bin").write_bytes(os.urandom(300000))
    # 5 GiB, sparse: zeros, then a random last MiB (also served alone).
    tail = os.urandom(1 << 20)
    (nginx.root / "huge.tail").write_bytes(tail)
    with open(nginx.root / "huge.bin", "wb") as f:
        f.truncate(HUGE - len(tail))
        f.seek(HUGE - len(tail))
        f.write(tail)
    result = wine.run(WIN_UNIT_TESTS, ["--gtest_color=no"], cwd=tmp_path, timeout=600,
                      env={"STUB_TEST_HTTP": nginx.url})
    summary = [line for line in result.stdout.splitlines() if line.startswith("[  ")]
    assert result.code == 0, "\n".join(summary[-40:]) + "\n" + result.stdout[-8000:] + result.stderr[-2000:]
    assert "[  PASSED  ]" in result.stdout
    # The continued transfer of big.bin: WinINet sent the Range header, and
    # nginx answered with exactly the tail from there.
    ranged = [a for a in nginx.access_log() if a.path == "/big.bin" and a.range]
    assert len(ranged) == 1, ranged
    start = int(ranged[0].range.removeprefix("bytes=").removesuffix("-"))
    assert ranged[0].range == f"bytes={start}-" and 0 < start < 300000, ranged
    assert (ranged[0].status, ranged[0].body_bytes) == (206, 300000 - start)
    # The continued 5 GiB transfer asked for its last MiB only.
    huge = [(a.range, a.status, a.body_bytes) for a in nginx.access_log() if a.path == "/huge.bin" and a.range]
    assert huge == [(f"bytes={HUGE - len(tail)}-", 206, len(tail))], huge

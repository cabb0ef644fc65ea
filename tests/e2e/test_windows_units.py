"""The Windows unit tests (GoogleTest, cross-built) run inside the session's
Wine prefix, with the same display and wineserver as the other scenarios."""
from helpers import ROOT

WIN_UNIT_TESTS = ROOT / "build" / "wintest" / "win_unit_tests.exe"


def test_windows_unit_tests_pass(wine, tmp_path, nginx):
    assert WIN_UNIT_TESTS.is_file(), "build/wintest/win_unit_tests.exe is missing: run `make wintest`"
    # What the HTTP tests fetch (tests/win/test_http_win.cpp).
    (nginx.root / "hello.txt").write_bytes(b"Hello from nginx.\r\n")
    (nginx.root / "big.bin").write_bytes(bytes(300000))
    result = wine.run(WIN_UNIT_TESTS, ["--gtest_color=no"], cwd=tmp_path, timeout=600,
                      env={"STUB_TEST_HTTP": nginx.url})
    summary = [line for line in result.stdout.splitlines() if line.startswith("[  ")]
    assert result.code == 0, "\n".join(summary[-40:]) + "\n" + result.stdout[-8000:] + result.stderr[-2000:]
    assert "[  PASSED  ]" in result.stdout

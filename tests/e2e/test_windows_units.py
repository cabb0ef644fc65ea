"""The Windows unit tests (GoogleTest, cross-built) run inside the session's
Wine prefix, with the same display and wineserver as the other scenarios.

Each GoogleTest case is a pytest case of its own, run alone with
--gtest_filter and a short time limit: a case that hangs costs its own limit
and shows by name, and the others still run. The cases are read from the
sources (every TEST and TEST_F in tests/win/test_*_win.cpp), so collection
starts no Wine and is the same in every pytest-xdist worker; one more case
checks that the list equals what the binary itself lists."""
import os
import re

import pytest

from helpers import ROOT

WIN_UNIT_TESTS = ROOT / "build" / "wintest" / "win_unit_tests.exe"
# The files CMake builds into win_unit_tests.exe.
SOURCES = sorted((ROOT / "tests" / "win").glob("test_*_win.cpp"))
# The file whose cases fetch from the nginx that STUB_TEST_HTTP names.
HTTP_SOURCE = "test_http_win.cpp"
# The case that continues an aborted transfer of big.bin with a Range header.
RANGED_CASE = "HttpFile.AnAbortedTransferLeavesItsWorkFileAndTheNextAttemptContinuesIt"
# Seconds one case may take; the slowest take a few.
CASE_TIMEOUT = 120
# The case that continues a transfer of a 5 GiB (sparse) file past 4 GiB.
HUGE_CASE = "HttpFile.AFiveGibibyteTransferIsContinuedPastFourGibibytes"
HUGE = 5 << 30
HUGE_TAIL = 1 << 20

_TEST_MACRO = re.compile(r"^[ \t]*TEST(?:_F)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.MULTILINE)


def source_cases():
    """(Suite.Name, source file name) of every case, in file order."""
    cases = []
    for source in SOURCES:
        text = source.read_text(encoding="utf-8", errors="replace")
        cases += [(f"{suite}.{name}", source.name) for suite, name in _TEST_MACRO.findall(text)]
    return cases


CASES = source_cases()


def listed_cases(output: str):
    """The Suite.Name lines of --gtest_list_tests: a suite line "Suite."
    followed by its cases, indented (a value-parameterized case carries a
    "# GetParam() = ..." comment after its name)."""
    cases, suite = [], None
    for line in output.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line[0].isspace():
            suite = line.split("#")[0].strip()
        else:
            cases.append(suite + line.split("#")[0].strip())
    return cases


def serve_http_files(nginx):
    # What the HTTP tests fetch (tests/win/test_http_win.cpp).
    (nginx.root / "hello.txt").write_bytes(b"Hello from nginx.\r\n")
    # Random bytes: a tail put at the wrong place shows.
    (nginx.root / "big.bin").write_bytes(os.urandom(300000))
    # 5 GiB, sparse: zeros, then a random last MiB (also served alone).
    tail = os.urandom(HUGE_TAIL)
    (nginx.root / "huge.tail").write_bytes(tail)
    with open(nginx.root / "huge.bin", "wb") as f:
        f.truncate(HUGE - len(tail))
        f.seek(HUGE - len(tail))
        f.write(tail)


def test_the_sources_list_every_case_of_the_binary(wine, tmp_path):
    assert WIN_UNIT_TESTS.is_file(), "build/wintest/win_unit_tests.exe is missing: run `make wintest`"
    result = wine.run(WIN_UNIT_TESTS, ["--gtest_list_tests"], cwd=tmp_path, timeout=CASE_TIMEOUT)
    assert result.code == 0, result.stdout[-4000:] + result.stderr[-2000:]
    listed = listed_cases(result.stdout)
    parsed = [case for case, _ in CASES]
    assert len(set(parsed)) == len(parsed), "a case name is defined twice"
    assert sorted(listed) == sorted(parsed), (
        f"only in the binary: {sorted(set(listed) - set(parsed))}; "
        f"only in the sources: {sorted(set(parsed) - set(listed))}")
    assert RANGED_CASE in parsed, "the case that makes the Range request was renamed: update RANGED_CASE"
    assert HUGE_CASE in parsed, "the case of the 5 GiB transfer was renamed: update HUGE_CASE"


@pytest.mark.parametrize("case,source", CASES, ids=[case for case, _ in CASES])
def test_windows_unit_case(case, source, wine, tmp_path, request):
    assert WIN_UNIT_TESTS.is_file(), "build/wintest/win_unit_tests.exe is missing: run `make wintest`"
    env = {}
    nginx = None
    if source == HTTP_SOURCE:
        nginx = request.getfixturevalue("nginx")
        serve_http_files(nginx)
        env["STUB_TEST_HTTP"] = nginx.url
    result = wine.run(WIN_UNIT_TESTS, ["--gtest_color=no", f"--gtest_filter={case}"], cwd=tmp_path,
                      timeout=CASE_TIMEOUT, env=env)
    assert result.code == 0, result.stdout[-8000:] + result.stderr[-2000:]
    if "[  SKIPPED ] 1 test," in result.stdout:
        # GTEST_SKIP: the case cannot run here (it says why).
        said = result.stdout.split("[ RUN      ]", 1)[-1].split("[  SKIPPED ]", 1)[0]
        pytest.skip(f"{case} skipped itself: {' '.join(said.split()[1:])[:500]}")
    # The filter matched exactly this case, and it ran.
    assert "[  PASSED  ] 1 test." in result.stdout, result.stdout[-8000:]
    if case == RANGED_CASE:
        # The continued transfer of big.bin: WinINet sent the Range header,
        # and nginx answered with exactly the tail from there.
        ranged = [a for a in nginx.access_log() if a.path == "/big.bin" and a.range]
        assert len(ranged) == 1, ranged
        start = int(ranged[0].range.removeprefix("bytes=").removesuffix("-"))
        assert ranged[0].range == f"bytes={start}-" and 0 < start < 300000, ranged
        assert (ranged[0].status, ranged[0].body_bytes) == (206, 300000 - start)
    if case == HUGE_CASE:
        # The continued 5 GiB transfer asked for its last MiB only.
        huge = [(a.range, a.status, a.body_bytes) for a in nginx.access_log() if a.path == "/huge.bin" and a.range]
        assert huge == [(f"bytes={HUGE - HUGE_TAIL}-", 206, HUGE_TAIL)], huge

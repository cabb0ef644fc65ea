"""A broken download continued by the next run, the way a user meets it: the
web stub's transfer is cut off half-way by the fault server, the run fails
and leaves its work file in the temp folder, and the user's next start of
the same web stub asks the server only for the rest, when the package is
checked by signature afterwards (any process of the user can write the
temp folder; a planted first half must never be installed unchecked). An
unsigned web stub, and a server that cannot give exactly the rest, get a
fresh start from byte 0."""

import os
import urllib.parse

import pytest

from http_servers import RESUME_LAST_MODIFIED
from helpers import read_while_engine_runs
from test_signing import keys, sign, signed_web_stub  # noqa: F401 (fixtures)
from test_web_stub import REAL, box_text, publish, real_package, web_stub  # noqa: F401 (fixtures)


def work_files(temp_dir):
    """The package's work files in the temp folder (REAL + "." + digits)."""
    return sorted(p for p in temp_dir.glob(REAL + ".*") if p.name[len(REAL) + 1:].isdigit())


@pytest.fixture
def no_work_files(temp_dir):
    """No work file of the package before the test (an earlier test's cut-off
    transfer of a package of the same length could be taken up) or after."""
    for p in work_files(temp_dir):
        p.unlink()
    yield
    for p in work_files(temp_dir):
        p.unlink()


def package_watcher(temp_dir, seen):
    """A thread that reads the downloaded package while the engine runs (the
    web stub deletes it afterwards)."""
    package = temp_dir / REAL
    return read_while_engine_runs(
        seen, lambda: package if list(temp_dir.glob("SETUP_*/Engine.exe")) and package.exists() else None, 90)


def cut_off_run(web_stub, run_setup, temp_dir, url):
    """The first run: the transfer breaks half-way. Returns the package's
    bytes and the web stub."""
    package = web_stub.real.read_bytes()
    size, half = len(package), len(package) // 2
    exe = web_stub(url, options="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1603
    assert box_text(r) == rf"ERROR\n\n{REAL} --- Download incomplete ({half} of {size} bytes)"
    assert r.report == {}, "nothing was installed"
    [work] = work_files(temp_dir)
    assert work.read_bytes() == package[:half]
    assert r.left == [work.name], "the work file is all the failed run leaves"
    return package, exe


def installing_run(run_setup, exe, temp_dir):
    """The next run, to its end: installed, with the package it fetched."""
    seen = {}
    watcher = package_watcher(temp_dir, seen)
    r = run_setup(exe, env={"TESTENGINE_DIALOG_MS": "1500"})
    watcher.join()
    assert r.code == 0 and r.boxes == []
    assert r.report["exitcode"] == "0"
    assert work_files(temp_dir) == [] and r.left == []
    return r, seen.get("bytes")


def test_a_signed_download_cut_off_half_way_is_continued_by_the_next_run(signed_web_stub, keys, programs,
                                                                         fault_server, run_setup, temp_dir,
                                                                         no_work_files):
    sign(programs, publish(signed_web_stub.real, fault_server.root), keys["publisher"])
    fault_server.whole.add(REAL + ".sig")
    package, exe = cut_off_run(signed_web_stub, run_setup, temp_dir, fault_server.url + "/resume")
    size, half = len(package), len(package) // 2

    r, fetched = installing_run(run_setup, exe, temp_dir)
    assert fetched == package
    # The second run's plain request named the work file; its ranged one
    # fetched only the rest; then came the signature.
    requests = fault_server.wait_for(lambda rs: len(rs) == 4 and all(q.done for q in rs))
    assert [(q.range, q.status) for q in requests[:3]] == [(None, 200), (None, 200), (f"bytes={half}-", 206)]
    assert requests[2].body_sent == size - half
    assert requests[3].path.endswith(REAL + ".sig")
    assert any(line.endswith(f" at byte {half} of {size}") and " continuing " in line for line in r.debug), r.debug


def test_an_unsigned_download_cut_off_half_way_starts_over(web_stub, fault_server, run_setup, temp_dir,
                                                           no_work_files):
    publish(web_stub.real, fault_server.root)
    package, _ = cut_off_run(web_stub, run_setup, temp_dir, fault_server.url + "/resume")
    size = len(package)
    # The same file, length and date again (the same work file name), from
    # an answer that is not cut short.
    exe = web_stub(fault_server.url + "/lastmod/" + urllib.parse.quote(RESUME_LAST_MODIFIED), options="")
    r, fetched = installing_run(run_setup, exe, temp_dir)
    assert fetched == package
    requests = fault_server.wait_for(lambda rs: len(rs) == 2 and all(q.done for q in rs))
    assert [(q.range, q.status) for q in requests] == [(None, 200), (None, 200)], "no Range was asked for"
    assert requests[1].body_sent == size, "the whole file came again"
    # ... and the debug channel says why the work file was not continued.
    said = [line for line in r.debug if "a broken download is continued only for a signed package" in line]
    assert said, r.debug


def test_a_server_that_ignores_the_range_gets_a_fresh_start(signed_web_stub, keys, programs, fault_server,
                                                            run_setup, temp_dir, no_work_files):
    sign(programs, publish(signed_web_stub.real, fault_server.root), keys["publisher"])
    fault_server.whole.add(REAL + ".sig")
    package, _ = cut_off_run(signed_web_stub, run_setup, temp_dir, fault_server.url + "/short")
    size, half = len(package), len(package) // 2
    # The same file from a server that answers every request whole with 200
    # (same length, same Last-Modified: the same work file name).
    exe = signed_web_stub(fault_server.url + "/plain", options="")
    r, fetched = installing_run(run_setup, exe, temp_dir)
    assert fetched == package
    requests = fault_server.wait_for(lambda rs: len(rs) == 5 and all(q.done for q in rs))
    assert [(q.path.split("/")[1], q.range, q.status) for q in requests[:4]] == [
        ("short", None, 200), ("plain", None, 200), ("plain", f"bytes={half}-", 200), ("plain", None, 200)]
    assert requests[3].body_sent == size, "the fresh start fetched the whole file"
    assert any(" starting over, " in line for line in r.debug), r.debug


@pytest.mark.parametrize("link", ["hard", "symbolic"])
def test_a_link_planted_at_the_work_files_name_is_never_written_through(signed_web_stub, keys, programs,
                                                                        fault_server, run_setup, temp_dir,
                                                                        tmp_path, wine, no_work_files, link):
    sign(programs, publish(signed_web_stub.real, fault_server.root), keys["publisher"])
    fault_server.whole.add(REAL + ".sig")
    package, exe = cut_off_run(signed_web_stub, run_setup, temp_dir, fault_server.url + "/resume")
    half = len(package) // 2
    # Another process of the user moves the first half out and leaves a link
    # to it under the work file's predictable name: a resume would append
    # the rest to the file outside.
    [work] = work_files(temp_dir)
    outside = tmp_path / "outside.bin"
    work.rename(outside)
    (os.link if link == "hard" else os.symlink)(outside, work)

    r = run_setup(exe, answers=["enter"])
    assert r.code == 1603 and r.report == {}, "nothing was installed"
    assert f" ==== {wine.to_win(work)} is a link or has another name: not written" in r.debug, r.debug
    assert outside.read_bytes() == package[:half], "the file outside was written to"

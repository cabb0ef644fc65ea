"""Session set-up for the end-to-end tests: one Wine prefix, one wineserver
kept alive for the whole session, and a virtual X display when there is none.

Fixtures:
  programs          helpers.Programs: .stub .debugview .testengine .runexe
                    .debugsay .stubpack, .win(name), .host(name); a missing
                    program fails the test
  wine              helpers.WineSession for the session's prefix
  run_wine          wine.run(exe, args=(), cwd=None, timeout=60, env=None,
                    *, atom=None, keep_children=False, show=None) -> RunResult
  debug_capture     wine.debug_capture(workdir=None, *, hang_seconds=0):
                    context manager yielding a DebugCapture
  build_package     build_package(manifest_text, workdir, defines=None, ...)
  run_setup         run_setup(exe, args, *, answers=None, env=None, ...): a
                    setup run under the debug viewer (and boxdriver when
                    answers are given); the result has .report (the test
                    engine's), .boxes, .debug and .left (what it left in
                    the temp folder)
  temp_dir          the Wine user's temp folder
  nginx             http_servers.NginxServer on 127.0.0.1 serving a fresh,
                    empty folder: copy files into nginx.root, fetch
                    nginx.url + "/name", read nginx.access_log()
  fault_server      http_servers.FaultServer on 127.0.0.1 serving its own
                    fresh folder fault_server.root; the first path element
                    picks the fault (/plain/, /short/, /resume/, /slow/,
                    /status/403/...) and fault_server.requests records what
                    arrived
  pki               the session's test certificates (certs.py): .trusted and
                    .stranger, two authorities; .server, a certificate for
                    localhost from the trusted one
  trusted_ca        the trusted authority, made trusted in the session's
                    prefix by certroot.exe (the stranger never is)
  tls_nginx         tls_nginx(cert=pki.server) -> an NginxServer that also
                    serves its fresh root over TLS with that certificate
                    (ServerCert): fetch its https_url
  user_shell        shell.exe running for the test: its window is the
                    desktop's shell window, as Explorer's is on Windows. An
                    elevated agent (under Wine every process is) starts the
                    product again after an update with the shell's token,
                    and not at all without a shell: a test that expects the
                    product started again needs it. .kill() ends it early.

The two HTTP servers need no Wine and no build; each test gets its own.

Everything in one prefix shares window classes, atoms, HKCU and the temp
folder, so tests in one session run one after another. `make e2e` runs
several sessions side by side (pytest-xdist, `-n`): each worker has a prefix,
a wineserver, an X display and its servers' ports of its own.

Environment: STUB_E2E_KEEP_PREFIX=1 keeps the prefix folder after the session
(its path is printed) for a look at what a failed test left.
"""
from __future__ import annotations

import os
import functools
import shutil
import tempfile
import types
from pathlib import Path

import pytest

import certs
import helpers
import http_servers


@pytest.fixture(scope="session")
def programs():
    return helpers.Programs()


@pytest.fixture(scope="session")
def wine(programs):
    base = Path(tempfile.mkdtemp(prefix="stub-e2e-"))
    keep = os.environ.get("STUB_E2E_KEEP_PREFIX") == "1"
    try:
        if os.environ.get("PYTEST_XDIST_WORKER"):
            helpers.copy_template_prefix(worker_template(os.getppid()), base, programs)
        with helpers.wine_session(base, programs, keep=keep) as session:
            yield session
    except helpers.WineSetupError as e:
        pytest.exit(str(e), returncode=3)
    if keep:
        print(f"\nWine prefix kept in {base}")


def worker_template(run_id: int) -> Path:
    """Where the workers of one parallel run keep the prefix they all copy:
    named after the process that started them (the controller)."""
    return Path(tempfile.gettempdir()) / f"stub-e2e-template-{run_id}"


def pytest_sessionfinish(session):
    # The controller of a parallel run removes its workers' template prefix.
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        shutil.rmtree(worker_template(os.getpid()), ignore_errors=True)


@pytest.fixture(scope="session")
def run_wine(wine):
    return wine.run


@pytest.fixture
def user_shell(wine, programs):
    shell = wine.start(programs.win("shell"))
    helpers.wait_until(lambda: "pid=" in shell.output() or not shell.running(), 30, "the stand-in shell",
                       context=shell.output)
    assert "shell=1" in shell.output(), f"another shell window is set already: {shell.output()}"
    yield shell
    shell.kill()


@pytest.fixture(scope="session")
def debug_capture(wine):
    return wine.debug_capture


@pytest.fixture(scope="session")
def build_package(programs):
    return functools.partial(helpers.build_package, programs)


@pytest.fixture
def small_drive(tmp_path, wine):
    """A 16 MiB tmpfs linked into the prefix as the fixed drive E:."""
    import subprocess
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root (CI runs as root)")
    mount = tmp_path / "edrive"
    mount.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={helpers.SMALL_DRIVE_SIZE}", "tmpfs", str(mount)],
                   check=True)
    link = wine.prefix / "dosdevices" / "e:"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(mount)
    try:
        yield mount
    finally:
        link.unlink()
        subprocess.run(["umount", str(mount)], check=False)


@pytest.fixture
def temp_dir(wine):
    """The Wine user's temp folder, where setup folders are made."""
    found = [p for p in (wine.drive_c / "users").glob("*/Temp") if p.parent.name != "Public"]
    assert found, "no user temp folder in the prefix"
    return found[0]


@pytest.fixture
def nginx(tmp_path):
    """nginx on a free port serving tmp_path/nginx-root; its configuration
    and logs are in tmp_path/nginx-work."""
    with http_servers.NginxServer(tmp_path / "nginx-root", tmp_path / "nginx-work") as server:
        yield server


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pki")
    trusted = certs.TestAuthority(folder, "Stub Test Root")
    stranger = certs.TestAuthority(folder, "Stub Stranger Root")
    return types.SimpleNamespace(trusted=trusted, stranger=stranger, server=trusted.issue("localhost"))


@pytest.fixture(scope="session")
def trusted_ca(wine, programs, pki):
    certroot = programs.win("certroot")
    r = wine.run(certroot, [wine.to_win(pki.trusted.pem)])
    assert r.code == 0, f"certroot failed ({r.code}): {r.stdout}{r.stderr}"
    assert r.stdout.strip() == "added=" + pki.trusted.name, r.stdout
    # From the next process on the system trusts it, and only it.
    checks = {ca.name: wine.run(certroot, ["/check", wine.to_win(ca.pem)]) for ca in (pki.trusted, pki.stranger)}
    assert {name: (r.code, r.stdout.strip()) for name, r in checks.items()} == {
        pki.trusted.name: (0, "trusted=1"), pki.stranger.name: (1, "trusted=0")}, checks
    return pki.trusted


@pytest.fixture
def tls_nginx(tmp_path, pki):
    servers = []

    def start(cert=None):
        cert = cert or pki.server
        n = len(servers) + 1
        server = http_servers.NginxServer(tmp_path / f"tls-root{n}", tmp_path / f"tls-work{n}",
                                          tls=(cert.cert, cert.key)).start()
        servers.append(server)
        return server
    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def fault_server(tmp_path):
    """The fault server on a free port serving tmp_path/fault-root. An error
    inside the server itself (not a client going away) fails the test."""
    with http_servers.FaultServer(tmp_path / "fault-root") as server:
        yield server
    if server.errors:
        pytest.fail("the fault server failed:\n" + "\n".join(server.errors), pytrace=False)


@pytest.fixture
def run_setup(wine, tmp_path, temp_dir):
    """run_setup(exe, args, answers=None, env=None) -> result with .report
    (the engine's report, {} when no engine ran), .boxes, .debug and
    .left (what the run left in the temp folder)."""
    counter = [0]

    def run(exe, args=(), *, answers=None, env=None, timeout=120, settle_ms=0):
        counter[0] += 1
        report = tmp_path / f"report{counter[0]}.txt"
        report.unlink(missing_ok=True)
        before = set(temp_dir.iterdir())
        environment = {"TESTENGINE_REPORT": wine.to_win(report)}
        environment.update(env or {})
        with wine.debug_capture(tmp_path / f"debug{counter[0]}") as capture:
            if answers:
                with wine.drive_boxes(answers, tmp_path / f"boxes{counter[0]}.log", settle_ms=settle_ms) as driver:
                    result = wine.run(exe, list(args), cwd=Path(exe).parent, env=environment, timeout=timeout)
                result.boxes = driver.records
            else:
                result = wine.run(exe, list(args), cwd=Path(exe).parent, env=environment, timeout=timeout)
                result.boxes = []
        result.debug = capture.lines_of(result.pid)
        result.debug_text = capture.text
        result.report_text = report.read_text("latin-1") if report.exists() else ""
        result.report = helpers.parse_key_values(result.report_text)
        result.left = sorted(p.name for p in set(temp_dir.iterdir()) - before)
        return result
    return run


# The files whose scenarios take longest go first: a parallel run hands
# tests out in order, and a long one started last keeps every other worker
# waiting at the end. The order is the same in every worker, as pytest-xdist
# requires.
LONGEST_FIRST = ("test_update.py", "test_agent.py", "test_agent_state.py", "test_signing.py", "test_web_stub.py")


def pytest_collection_modifyitems(items):
    def rank(item):
        name = item.path.name
        return LONGEST_FIRST.index(name) if name in LONGEST_FIRST else len(LONGEST_FIRST)
    items.sort(key=rank)

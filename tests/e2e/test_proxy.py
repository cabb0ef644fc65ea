"""Downloads through a proxy that asks for a user name and password, the
way a user on a corporate network meets it: a small proxy on 127.0.0.1
(proxy_server.AuthProxy, Basic authentication) set as the Wine prefix's
proxy, exactly where an administrator sets the system's proxy
(HKCU\\...\\Internet Settings, ProxyEnable and ProxyServer; Wine's WinINet
reads them there for every session opened with the preconfigured access).

An interactive run shows the system's dialog for the proxy (WinINet's own,
InternetErrorDlg; under Wine a dialog of class #32770 with two edit
fields), answered here by boxdriver; a quiet run, and a check the agent
makes in the background, never ask: they fail at once with a message that
names the proxy."""
import re

import pytest

from agent_fixture import Agent, ini
from helpers import files_of
from proxy_server import AuthProxy
from test_signing import keys, sign, signed_web_stub  # noqa: F401 (fixtures)
from test_web_stub import REAL, box_text, publish, real_package, web_stub  # noqa: F401 (fixtures)

SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
DIALOG = "#32770"
TIMEOUT = 90


@pytest.fixture
def auth_proxy(wine):
    """The proxy, set as the prefix's proxy for the test; taken out again
    afterwards (the other tests go direct)."""
    with AuthProxy(user="alice", password="wonderland") as proxy:
        wine.wine_tool(["reg", "add", SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"])
        wine.wine_tool(["reg", "add", SETTINGS, "/v", "ProxyServer", "/t", "REG_SZ", "/d", proxy.address, "/f"])
        try:
            yield proxy
        finally:
            wine.wine_tool(["reg", "delete", SETTINGS, "/v", "ProxyEnable", "/f"])
            wine.wine_tool(["reg", "delete", SETTINGS, "/v", "ProxyServer", "/f"])
    assert not proxy.errors, proxy.errors


def asked_message(proxy):
    return f"The proxy server {proxy.address} asks for a user name and password."


def run_with_dialogs(wine, run_setup, tmp_path, exe, answers, *, box_answers=(), env=None, args=()):
    """A run whose proxy dialogs boxdriver answers in order (and, with
    box_answers, the stub's own boxes too). Returns the run and the
    dialogs' records."""
    with wine.drive_boxes(answers, tmp_path / "dialogs.log", box_class=DIALOG, settle_ms=300) as dialogs:
        if box_answers:
            with wine.drive_boxes(list(box_answers), tmp_path / "boxes.log") as boxes:
                r = run_setup(exe, list(args), env=env, timeout=TIMEOUT)
            r.boxes = boxes.records
        else:
            r = run_setup(exe, list(args), env=env, timeout=TIMEOUT)
    return r, dialogs.records


def test_the_proxys_dialog_takes_the_password_again_until_it_is_right(web_stub, nginx, auth_proxy, run_setup, wine,
                                                                      tmp_path):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", options="")
    r, dialogs = run_with_dialogs(wine, run_setup, tmp_path, exe, ["fill:alice|guess", "fill:alice|wonderland"],
                                  env={"TESTENGINE_EXIT": "7"})
    assert r.code == 7 and r.boxes == []
    assert set(files_of(r.report_text)) == {"Engine.exe", "readme.txt"}
    # The system's dialog, twice: the wrong password is asked for again.
    assert [(d["edits"], d["answer"], d["closed"]) for d in dialogs] == [
        ("2", "fill:alice|guess", "1"), ("2", "fill:alice|wonderland", "1")], dialogs
    assert auth_proxy.address in dialogs[0]["text"], dialogs[0]
    # The dialog has the product behind it: the stub's own window, shown
    # before the first request, owns it (not an empty screen).
    # (The stub's window class is the path of the executable.)
    assert [d["owner"] for d in dialogs] == [wine.to_win(exe) + "|1"] * 2, dialogs
    # Each answer went to the proxy once (a request may first go without
    # credentials: WinINet sends them when the proxy asks); only the right
    # password was let through.
    package = f"{nginx.url}/dl/{REAL}"
    requests = auth_proxy.requests
    assert {(q.method, q.target) for q in requests} == {("GET", package)}
    assert [(q.user, q.authorized) for q in requests if q.user] == [("alice", False), ("alice", True)], requests
    assert requests[-1].authorized and requests[-1].status is None
    [get] = [a for a in nginx.access_log(wait_for=1) if a.path == "/dl/" + REAL]
    assert get.status == 200 and get.body_bytes == web_stub.real.stat().st_size
    assert r.left == []


def test_cancelling_the_proxys_dialog_ends_as_a_cancelled_download(web_stub, nginx, auth_proxy, run_setup, wine,
                                                                   tmp_path):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", options="")
    r, dialogs = run_with_dialogs(wine, run_setup, tmp_path, exe, ["Cancel"], box_answers=["enter"])
    assert r.code == 1602
    assert [d["answer"] for d in dialogs] == ["Cancel"]
    assert box_text(r) == r"ERROR\n\nDownload Aborted"
    assert r.report == {} and r.left == []
    assert not [a for a in nginx.access_log() if a.path.endswith(REAL)], "nothing went past the proxy"


def test_a_quiet_run_asks_nothing_and_fails_naming_the_proxy(web_stub, nginx, auth_proxy, run_setup, wine, tmp_path):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", options="")
    log = tmp_path / "setup.log"
    # A dialog would wait for ever: the run's time-out would fail the test.
    r = run_setup(exe, ["/quiet", f"/log={wine.to_win(log)}"], timeout=60)
    assert r.code == 1603
    assert r.report == {} and r.left == []
    text = log.read_bytes().decode("latin-1")
    assert f"==== box [Error] {asked_message(auth_proxy)}\r\n" in text, text
    assert "password dialog" not in text
    assert [(q.user, q.status) for q in auth_proxy.requests] == [(None, 407)]


def test_https_goes_through_the_proxys_tunnel_once_the_password_is_given(web_stub, tls_nginx, trusted_ca, auth_proxy,
                                                                         run_setup, wine, tmp_path):
    server = tls_nginx()
    publish(web_stub.real, server.root / "dl")
    exe = web_stub(server.https_url + "/dl", options="")
    r, dialogs = run_with_dialogs(wine, run_setup, tmp_path, exe, ["fill:alice|wonderland"])
    assert r.code == 0 and r.report["exitcode"] == "0"
    assert len(dialogs) == 1
    tunnel = server.https_url[len("https://"):]
    requests = auth_proxy.requests
    assert {(q.method, q.target) for q in requests} == {("CONNECT", tunnel)}
    assert [(q.user, q.authorized) for q in requests if q.user] == [("alice", True)], requests
    [get] = [a for a in server.access_log(wait_for=1) if a.path == "/dl/" + REAL]
    assert (get.status, get.scheme) == (200, "https")
    assert r.left == []


def test_the_password_given_once_serves_every_later_request_of_the_run(signed_web_stub, keys, nginx, auth_proxy,
                                                                       run_setup, wine, tmp_path, programs):
    # The package's signature is fetched after the package, on a request of
    # its own that may ask nobody.
    served = publish(signed_web_stub.real, nginx.root / "dl")
    sign(programs, served, keys["publisher"])
    exe = signed_web_stub(nginx.url + "/dl")
    r, dialogs = run_with_dialogs(wine, run_setup, tmp_path, exe, ["fill:alice|wonderland"])
    assert r.code == 0 and len(dialogs) == 1
    assert any("signature good" in line for line in r.debug), r.debug
    signature = f"{nginx.url}/dl/{REAL}.sig"
    assert [(q.user, q.authorized) for q in auth_proxy.requests if q.target == signature][-1] == ("alice", True)


def test_a_background_check_of_the_agent_never_asks(tmp_path, wine, programs, nginx, build_package, auth_proxy):
    agent = Agent(wine, programs, tmp_path / "product", nginx, build_package)
    agent.write_original()
    agent.publish_info(ini({"NewSetup": {"VersionNew": 2, "Stamp": 7}}))
    try:
        assert agent.start().code == 0
        agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace(), 40, "the check's verdict")
    finally:
        agent.stop()
    trace = agent.trace()
    assert f"ERROR: {asked_message(auth_proxy)}" in trace, trace
    assert re.findall(r"GetOkToPerformAU = (\d)", trace) == ["0"]
    assert {(q.user, q.status) for q in auth_proxy.requests} == {(None, 407)}
    assert not nginx.access_log(), "nothing went past the proxy"


def test_a_caching_proxy_never_hides_a_new_release_description(tmp_path, wine, programs, nginx, build_package):
    """A company's caching proxy in front of a server that sends no
    Cache-Control keeps the first .info it saw; every request for a
    description asks it for a fresh copy, so the agent sees the next one."""
    with AuthProxy(user=None, caching=True) as proxy:
        wine.wine_tool(["reg", "add", SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"])
        wine.wine_tool(["reg", "add", SETTINGS, "/v", "ProxyServer", "/t", "REG_SZ", "/d", proxy.address, "/f"])
        agent = Agent(wine, programs, tmp_path / "product", nginx, build_package)
        agent.write_original()
        try:
            # Not newer than the installed version: reason 3.
            agent.publish_info(ini({"NewSetup": {"VersionNew": 1, "Stamp": 7}}))
            assert agent.start().code == 0
            agent.wait_for(lambda: len(re.findall(r"GetOkToPerformAU = ", agent.trace())) == 1, 40,
                           "the first check's verdict")
            # The next release, for other versions only: reason 4, once the
            # agent has its description and not the proxy's kept copy.
            agent.publish_info(ini({"NewSetup": {"VersionNew": 2, "Stamp": 8, "ValidVersions": "99"}}))
            agent.ctl("check")
            agent.wait_for(lambda: len(re.findall(r"GetOkToPerformAU = ", agent.trace())) == 2, 40,
                           "the second check's verdict")
        finally:
            agent.stop()
            wine.wine_tool(["reg", "delete", SETTINGS, "/v", "ProxyEnable", "/f"])
            wine.wine_tool(["reg", "delete", SETTINGS, "/v", "ProxyServer", "/f"])
    assert re.findall(r"GetOkToPerformAU = (\d)", agent.trace()) == ["3", "4"], agent.trace()
    info = [q for q in proxy.requests if q.target.endswith(".info")]
    assert len(info) == 2 and all(q.no_cache and not q.cached for q in info), info
    assert not proxy.errors, proxy.errors

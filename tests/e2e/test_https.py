"""HTTPS the way a user meets it. nginx serves TLS on 127.0.0.1 (reached as
https://localhost:<port>) with certificates of the tests' own authority,
made by openssl for this session (certs.py); certroot.exe makes that
authority trusted in the session's Wine prefix, as an administrator would
on a real machine. The web stub and the auto-update agent then fetch over
TLS through the system's own checks, and a certificate the system refuses
ends the download with a message that says so."""
import re

import pytest

from agent_fixture import INFO, Agent, ini
from helpers import files_of
from test_web_stub import REAL, box_text, publish, real_package, web_stub  # noqa: F401 (fixtures)

REFUSED = "The server's certificate is not trusted: {reason}. The download was refused."


def test_the_web_stub_downloads_over_https_and_installs(web_stub, tls_nginx, trusted_ca, run_setup):
    server = tls_nginx()
    publish(web_stub.real, server.root / "dl")
    exe = web_stub(server.https_url + "/dl", options="")
    r = run_setup(exe, ["/S"])
    assert r.code == 0 and r.boxes == []
    assert r.report["exitcode"] == "0"
    assert set(files_of(r.report_text)) == {"Engine.exe", "readme.txt"}
    [get] = [a for a in server.access_log(wait_for=1) if a.path == "/dl/" + REAL]
    assert (get.status, get.scheme, get.body_bytes) == (200, "https", web_stub.real.stat().st_size)
    assert get.tls and get.tls.startswith("TLSv1."), get
    assert r.left == []


UNKNOWN_ISSUER = "it was issued by an authority this computer does not trust"  # 12045
UNCHECKED = "it could not be checked against the authority that issued it"  # 12057


@pytest.mark.parametrize("case, reasons", [
    # Windows names an untrusted issuer by 12045; Wine by 12057, since it
    # cannot ask an unknown issuer about revocation either.
    ("unknown authority", (UNKNOWN_ISSUER, UNCHECKED)),
    ("another name", ("it was issued for another server name",)),
    ("out of date", ("it has expired or is not valid yet",)),
])
def test_a_certificate_the_system_refuses_ends_the_download_with_a_clear_message(
        web_stub, tls_nginx, pki, trusted_ca, run_setup, case, reasons):
    cert = {
        # Right name, right dates, but from an authority nobody trusted.
        "unknown authority": lambda: pki.stranger.issue("localhost"),
        # From the trusted authority, for a name that is not the server's.
        "another name": lambda: pki.trusted.issue("elsewhere", dns=("elsewhere.invalid",), ips=()),
        "out of date": lambda: pki.trusted.issue("expired", days=-1),
    }[case]()
    server = tls_nginx(cert)
    publish(web_stub.real, server.root / "dl")
    exe = web_stub(server.https_url + "/dl", options="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1603
    url = f"{server.https_url}/dl/{REAL}"
    assert box_text(r) in [r"ERROR\n\n" + f"{url} --- " + REFUSED.format(reason=reason) for reason in reasons], \
        box_text(r)
    assert r.report == {}, "nothing was installed"
    assert not [a for a in server.access_log() if a.path.endswith(REAL)], "a request went past the handshake"
    assert r.left == []


def test_the_agent_fetches_its_info_file_over_https_and_judges_it(tmp_path, wine, programs, tls_nginx, trusted_ca,
                                                                 build_package):
    server = tls_nginx()
    agent = Agent(wine, programs, tmp_path / "product", server, build_package, https=True)
    assert agent.update_url.startswith("https://localhost:")
    agent.write_original()
    # A release whose package the server holds at another size than announced.
    (agent.updates / "Update2.exe").write_bytes(b"U" * 4000)
    agent.publish_info(ini({"NewSetup": {"VersionNew": 2, "Stamp": 7, "NameOfUpdateFile": "Update2.exe",
                                         "SizeOfUpdateFile": 5000, "DownloadURL_UPDATE": agent.update_url}}))
    try:
        assert agent.start().code == 0
        agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace(), 40, "the check's verdict")
    finally:
        agent.stop()
    # The .info file arrived over TLS, and its release was judged: the size
    # of its package was asked for over TLS too, and found wrong.
    assert re.findall(r"GetOkToPerformAU = (\d) - (.*?)\r\n", agent.trace()) == [("5", "Download file size error")]
    assert "HttpSize=4000" in agent.trace()
    records = [(a.path, a.status, a.scheme) for a in server.access_log(wait_for=2)]
    assert records[:2] == [(f"/updates/{INFO}", 200, "https"), ("/updates/Update2.exe", 200, "https")], records
    assert all(a.tls for a in server.access_log())

"""The two HTTP servers the download tests talk to, checked with Python's own
HTTP client: what the Wine tests rely on must hold before a failure there can
be blamed on the stub. No Wine and no build are needed."""
import http.client
import os
import socket
import ssl
import subprocess
import threading
import time
import urllib.request

import pytest

from http_servers import (RESUME_LAST_MODIFIED, AccessRecord, FaultServer, NginxServer, ServerError, http_date,
                          port_answers)

# Tue, 15 Nov 1994 08:12:31 GMT
MTIME = 784887151
MTIME_TEXT = "Tue, 15 Nov 1994 08:12:31 GMT"

DATA = os.urandom(150_000)


def put(folder, name="pkg.exe", data=DATA, mtime=MTIME):
    path = folder / name
    path.write_bytes(data)
    os.utime(path, (mtime, mtime))
    return path


def get(port, path, headers=None, method="GET"):
    """One request on a fresh connection: (response, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path, headers=headers or {})
        response = conn.getresponse()
        return response, response.read()
    finally:
        conn.close()


def read_answer(sock):
    """Reads one answer as a plain client does: the head, then Content-Length
    bytes of body or, without that header, everything up to the close. Stops
    early when the server closes. Returns (status, headers, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, f"connection closed inside the head: {data!r}"
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    wanted = int(headers["content-length"]) if "content-length" in headers else None
    while wanted is None or len(body) < wanted:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(lines[0].split()[1]), headers, body


def raw_get(port, path):
    """A keep-alive GET: whether the connection ends is the server's choice."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        return read_answer(sock)


# ------------------------------------------------------------------ nginx
def test_nginx_serves_a_file_byte_exact_with_length_and_date(nginx):
    put(nginx.root)
    response, body = get(nginx.port, "/pkg.exe")
    assert response.status == 200
    assert body == DATA
    assert response.getheader("Content-Length") == str(len(DATA))
    assert response.getheader("Last-Modified") == MTIME_TEXT == http_date(MTIME)
    assert nginx.url == f"http://127.0.0.1:{nginx.port}"
    assert nginx.access_log(wait_for=1) == [AccessRecord("GET", "/pkg.exe", 200, len(DATA), None)]


def test_nginx_answers_a_missing_file_with_its_own_404_page(nginx):
    response, body = get(nginx.port, "/missing.exe")
    assert response.status == 404
    assert b"<title>404 Not Found</title>" in body
    assert response.getheader("Content-Type") == "text/html"
    [record] = nginx.access_log(wait_for=1)
    assert (record.method, record.path, record.status) == ("GET", "/missing.exe", 404)


@pytest.mark.parametrize("offset", [0, 1, 70_000, len(DATA) - 1])
def test_nginx_answers_an_open_range_with_the_tail_and_logs_the_header(nginx, offset):
    put(nginx.root)
    response, body = get(nginx.port, "/pkg.exe", {"Range": f"bytes={offset}-"})
    assert response.status == 206
    assert body == DATA[offset:]
    assert response.getheader("Content-Range") == f"bytes {offset}-{len(DATA) - 1}/{len(DATA)}"
    assert nginx.access_log(wait_for=1) == [
        AccessRecord("GET", "/pkg.exe", 206, len(DATA) - offset, f"bytes={offset}-")]


def tls_get(port, path, cafile):
    """One request over TLS to localhost:port, trusting only cafile."""
    context = ssl.create_default_context(cafile=str(cafile))
    conn = http.client.HTTPSConnection("localhost", port, timeout=10, context=context)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        return response, response.read()
    finally:
        conn.close()


def test_nginx_serves_the_same_folder_over_tls_with_the_test_certificate(tls_nginx, pki):
    server = tls_nginx()
    put(server.root)
    assert server.https_url == f"https://localhost:{server.tls_port}" and server.tls_port != server.port
    response, body = tls_get(server.tls_port, "/pkg.exe", pki.trusted.pem)
    assert (response.status, body) == (200, DATA)
    assert get(server.port, "/pkg.exe")[1] == DATA, "plain HTTP still answers beside it"
    # A client that trusts another authority refuses the server.
    with pytest.raises(ssl.SSLCertVerificationError):
        tls_get(server.tls_port, "/pkg.exe", pki.stranger.pem)
    records = server.access_log(wait_for=2)
    assert [(r.status, r.scheme) for r in records] == [(200, "https"), (200, "http")]
    assert records[0].tls and records[0].tls.startswith("TLSv1."), records[0]
    assert records[1].tls is None


def test_nginx_that_cannot_start_reports_its_error_log(tmp_path):
    server = NginxServer(tmp_path / "root", tmp_path / "work", server_config="bogus_directive on;")
    with pytest.raises(ServerError, match='unknown directive "bogus_directive"'):
        server.start()
    assert not server.running()


def test_nginx_stop_ends_master_and_workers(tmp_path):
    with NginxServer(tmp_path / "root", tmp_path / "work") as server:
        port, group = server.port, server._proc.pid
        assert port_answers(port)
    assert not server.running()
    assert not port_answers(port)
    left = subprocess.run(["pgrep", "-g", str(group)], capture_output=True, text=True)
    assert left.stdout == ""


# ----------------------------------------------------------- fault server
def test_fault_plain_answer_and_the_record_of_the_request(fault_server):
    put(fault_server.root)
    before = time.monotonic()
    response, body = get(fault_server.port, "/plain/pkg.exe", {"X-Probe": "42"})
    after = time.monotonic()
    assert response.status == 200
    assert body == DATA
    assert response.getheader("Content-Length") == str(len(DATA))
    assert response.getheader("Last-Modified") == MTIME_TEXT
    [record] = fault_server.wait_for(lambda requests: requests and requests[0].done)
    assert (record.method, record.path, record.status) == ("GET", "/plain/pkg.exe", 200)
    assert record.headers.get("x-probe") == "42"
    assert before <= record.time <= after
    assert record.body_sent == len(DATA) and not record.aborted


@pytest.mark.parametrize("fault, announced, expected", [
    ("plain", True, DATA),
    ("nolength", False, DATA),
    ("short", True, DATA[:len(DATA) // 2]),
    ("slow", True, DATA),
], ids=["plain", "nolength", "short", "slow"])  # names, not random bytes: every worker collects the same
def test_fault_file_answers(fault_server, fault, announced, expected):
    put(fault_server.root)
    fault_server.slow_piece, fault_server.slow_pause = 32768, 0.02
    status, headers, body = raw_get(fault_server.port, f"/{fault}/pkg.exe")
    assert status == 200
    assert headers["last-modified"] == MTIME_TEXT
    assert ("content-length" in headers) == announced
    if announced:
        assert int(headers["content-length"]) == len(DATA)
    assert body == expected


def test_fault_short_answer_ends_before_the_announced_length(fault_server):
    put(fault_server.root, data=b"x")  # even one byte is cut
    status, headers, body = raw_get(fault_server.port, "/short/pkg.exe")
    assert (status, headers["content-length"], body) == (200, "1", b"")
    put(fault_server.root, data=b"")
    assert raw_get(fault_server.port, "/short/pkg.exe")[0] == 500


def test_fault_slow_answer_comes_in_pieces_and_stops_when_the_client_leaves(fault_server):
    put(fault_server.root)
    fault_server.slow_piece, fault_server.slow_pause = 4096, 0.1
    with socket.create_connection(("127.0.0.1", fault_server.port), timeout=10) as sock:
        sock.sendall(b"GET /slow/pkg.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data += sock.recv(65536)
        started = time.monotonic()
        body = data.partition(b"\r\n\r\n")[2]
        while len(body) < 3 * 4096:
            body += sock.recv(65536)
        assert time.monotonic() - started >= 0.15  # two pauses, less scheduling slack
        assert body == DATA[:len(body)]
    [record] = fault_server.wait_for(lambda requests: requests and requests[0].aborted, timeout=5)
    assert record.body_sent < len(DATA)
    # The server carries on.
    response, again = get(fault_server.port, "/plain/pkg.exe")
    assert (response.status, again) == (200, DATA)


@pytest.mark.parametrize("path, status, text", [
    ("/status/403/pkg.exe", 403, "Forbidden by the fault server"),
    ("/status/500/pkg.exe", 500, "Internal Server Error by the fault server"),
    ("/status/503/any/thing", 503, "Service Unavailable by the fault server"),
    ("/status/200/pkg.exe", 200, "OK by the fault server"),
    ("/nosuchfault/pkg.exe", 404, "No such fault"),
    ("/plain/missing.exe", 404, "No such file"),
    ("/plain/../pkg.exe", 404, "No such file"),
])
def test_fault_answers_without_a_file_are_short_plain_text(fault_server, path, status, text):
    put(fault_server.root)
    response, body = get(fault_server.port, path)
    assert response.status == status
    assert response.getheader("Content-Type").startswith("text/plain")
    assert response.getheader("Content-Length") == str(len(body))
    assert text in body.decode()
    assert b"<" not in body  # no markup at all, so nothing an HTML check could take for a page
    assert fault_server.requests[-1].status == status


def test_fault_redirect_points_to_the_same_server(fault_server):
    put(fault_server.root)
    response, _ = get(fault_server.port, "/redirect/plain/pkg.exe?try=2")
    assert response.status == 302
    assert response.getheader("Location") == f"{fault_server.url}/plain/pkg.exe?try=2"
    with urllib.request.urlopen(fault_server.url + "/redirect/plain/pkg.exe", timeout=10) as followed:
        assert followed.read() == DATA
    assert [r.path for r in fault_server.requests] == [
        "/redirect/plain/pkg.exe?try=2", "/redirect/plain/pkg.exe", "/plain/pkg.exe"]


def test_fault_resume_cuts_the_body_and_answers_a_range_with_the_exact_tail(fault_server):
    put(fault_server.root)
    half = len(DATA) // 2
    status, headers, body = raw_get(fault_server.port, "/resume/pkg.exe")
    assert (status, headers["content-length"], body) == (200, str(len(DATA)), DATA[:half])
    assert headers["last-modified"] == RESUME_LAST_MODIFIED != MTIME_TEXT
    for offset in (half, 1, len(DATA) - 1):
        response, tail = get(fault_server.port, "/resume/pkg.exe", {"Range": f"bytes={offset}-"})
        assert response.status == 206
        assert tail == DATA[offset:]
        assert response.getheader("Content-Range") == f"bytes {offset}-{len(DATA) - 1}/{len(DATA)}"
        assert response.getheader("Last-Modified") == RESUME_LAST_MODIFIED
    for other in ("bytes=0-99", f"bytes={len(DATA)}-", "bytes=-500", "lines=1-"):
        response, _ = get(fault_server.port, "/resume/pkg.exe", {"Range": other})
        assert response.status == 416, other
        assert response.getheader("Content-Range") == f"bytes */{len(DATA)}"
    requests = fault_server.wait_for(lambda rs: len(rs) == 8 and all(r.done for r in rs))
    assert [r.range for r in requests] == [None, f"bytes={half}-", "bytes=1-", f"bytes={len(DATA) - 1}-",
                                           "bytes=0-99", f"bytes={len(DATA)}-", "bytes=-500", "lines=1-"]
    # The other faults ignore a Range: the whole file with 200.
    response, whole = get(fault_server.port, "/plain/pkg.exe", {"Range": f"bytes={half}-"})
    assert (response.status, whole) == (200, DATA)


@pytest.mark.parametrize("value, header", [
    ("Wed, 01 Jan 2031 00:00:00 GMT", "Wed, 01 Jan 2031 00:00:00 GMT"),
    (MTIME + 3600, "Tue, 15 Nov 1994 09:12:31 GMT"),
    ("not/a date?", "not/a date?"),  # sent as given, however odd
])
def test_fault_lastmod_sends_the_given_value(fault_server, value, header):
    put(fault_server.root, name="my pkg.exe")
    path = FaultServer.lastmod_path(value, "my pkg.exe")
    response, body = get(fault_server.port, path)
    assert response.status == 200
    assert response.getheader("Last-Modified") == header
    assert response.getheader("Content-Length") == str(len(DATA))
    assert body == DATA


def test_fault_server_stop_ends_open_connections_and_threads(tmp_path):
    server = FaultServer(tmp_path / "root", slow_piece=1024, slow_pause=1.0).start()
    put(server.root)
    idle = socket.create_connection(("127.0.0.1", server.port), timeout=10)  # keep-alive, then idle
    idle.sendall(b"GET /plain/pkg.exe HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_answer(idle)[2] == DATA
    slow = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    slow.sendall(b"GET /slow/pkg.exe HTTP/1.1\r\nHost: x\r\n\r\n")
    server.wait_for(lambda requests: len(requests) == 2 and requests[1].body_sent > 0)
    started = time.monotonic()
    server.stop()
    assert time.monotonic() - started < 2
    try:
        assert not [t for t in threading.enumerate() if t.name.startswith(f"fault-server-{server.port}")]
        assert not port_answers(server.port)
        assert server.requests[1].aborted
        assert server.errors == []
    finally:
        idle.close()
        slow.close()


# ------------------------------------------------------ the test proxy

def test_the_proxy_asks_for_its_password_forwards_and_tunnels(tmp_path):
    import base64

    from proxy_server import AuthProxy

    def basic(user, password):
        return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    with NginxServer(tmp_path / "root", tmp_path / "work") as nginx, AuthProxy("alice", "wonderland") as proxy:
        put(nginx.root)
        url = f"{nginx.url}/pkg.exe"
        # Plain requests in the proxy's form: refused without the right
        # credentials (the connection stays open for the next try), then
        # forwarded and relayed byte for byte.
        conn = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=10)
        try:
            for auth in (None, basic("alice", "guess")):
                conn.request("GET", url, headers={"Proxy-Authorization": auth} if auth else {})
                response = conn.getresponse()
                response.read()
                assert response.status == 407
                assert response.getheader("Proxy-Authenticate") == 'Basic realm="Test Proxy"'
            conn.request("GET", url, headers={"Proxy-Authorization": basic("alice", "wonderland")})
            response = conn.getresponse()
            assert (response.status, response.read()) == (200, DATA)
        finally:
            conn.close()
        # A tunnel, once authorized, carries anything: here a plain request.
        tunnel = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=10)
        try:
            tunnel.set_tunnel(f"localhost:{nginx.port}", headers={"Proxy-Authorization": basic("alice", "wonderland")})
            tunnel.request("GET", "/pkg.exe")
            response = tunnel.getresponse()
            assert (response.status, response.read()) == (200, DATA)
        finally:
            tunnel.close()
        # Only this machine is forwarded to.
        response, _ = get(proxy.port, "http://example.invalid/x",
                          headers={"Proxy-Authorization": basic("alice", "wonderland")})
        assert response.status == 403
    assert [(q.method, q.user, q.authorized, q.status) for q in proxy.requests] == [
        ("GET", None, False, 407), ("GET", "alice", False, 407), ("GET", "alice", True, None),
        ("CONNECT", "alice", True, None), ("GET", "alice", True, 403)]
    assert not proxy.errors

"""A small HTTP proxy on 127.0.0.1 that asks for a user name and password,
for the tests of downloads through an authenticating proxy.

`AuthProxy` takes requests in the proxy's form: `GET http://host:port/path`
(also HEAD) is forwarded to that host and the answer relayed byte for byte;
`CONNECT host:port` opens a tunnel (HTTPS through the proxy). Each request
must carry `Proxy-Authorization: Basic <user:password>` with the proxy's
credentials; without them (or with wrong ones) the answer is
`407 Proxy Authentication Required` with `Proxy-Authenticate: Basic`.
Only 127.0.0.1 and localhost are forwarded to: a test proxy must not reach
out anywhere else.

Every request is recorded (`requests`): method, target, the user name it
carried (None without credentials), whether they were right, and the
status the proxy answered itself (407) or None when it forwarded.
With `user=None` it asks for nothing. With `caching=True` it behaves as a
company's caching proxy in front of a server that sends no Cache-Control
(squid's heuristics, at their plainest): a GET answered 200 is kept and
given again for the same URL, without asking the server, unless the
request carries `Pragma: no-cache` or `Cache-Control: no-cache` (or
`max-age=0`), which fetch it anew. Such requests are recorded with
`cached` True.

Threaded, on a free port, ready when `start()` returns (or the `with`
block begins); `stop()` ends every connection. Needs no Wine.
"""
from __future__ import annotations

import base64
import select
import socket
import threading
from dataclasses import dataclass
from typing import Callable, List, Optional

from http_servers import wait_for_requests

HOST = "127.0.0.1"
ALLOWED_HOSTS = ("127.0.0.1", "localhost")


@dataclass
class ProxyRequest:
    method: str
    target: str               # as sent: an absolute URL, or host:port for CONNECT
    user: Optional[str]       # the user name of Proxy-Authorization, None without one
    authorized: bool          # the credentials were the proxy's
    status: Optional[int]     # what the proxy answered itself; None: forwarded or tunnelled
    cached: bool = False      # answered from the proxy's cache
    no_cache: bool = False    # the request asked for a fresh copy


class AuthProxy:
    def __init__(self, user: Optional[str] = "alice", password: str = "wonderland", realm: str = "Test Proxy",
                 caching: bool = False):
        self.caching = caching
        self._cache: dict = {}
        self.user = user
        self.password = password
        self.realm = realm
        self.port = 0
        self.errors: List[str] = []
        self._lock = threading.Lock()
        self._requests: List[ProxyRequest] = []
        self._listener: Optional[socket.socket] = None
        self._stopping = threading.Event()
        self._threads: List[threading.Thread] = []
        self._sockets: set = set()

    @property
    def address(self) -> str:
        """host:port, as a proxy setting names it."""
        return f"{HOST}:{self.port}"

    @property
    def requests(self) -> List[ProxyRequest]:
        with self._lock:
            return list(self._requests)

    def wait_for(self, predicate: Callable[[List[ProxyRequest]], bool], timeout: float = 10.0
                 ) -> List[ProxyRequest]:
        return wait_for_requests(lambda: self.requests, predicate, timeout, "the proxy")

    # ------------------------------------------------------ start, stop
    def start(self) -> "AuthProxy":
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((HOST, 0))
        listener.listen(16)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._spawn(self._accept_loop)
        return self

    def stop(self) -> None:
        self._stopping.set()
        if self._listener is not None:
            # A thread waiting in accept() wakes up on a shutdown, not on a close.
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
            self._listener = None
        with self._lock:
            sockets = list(self._sockets)
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        for thread in list(self._threads):
            thread.join(10)

    def __enter__(self) -> "AuthProxy":
        return self.start()

    def __exit__(self, *exc) -> bool:
        self.stop()
        return False

    # ------------------------------------------------------- internals
    def _spawn(self, target, *args) -> None:
        thread = threading.Thread(target=target, args=args, daemon=True, name=f"auth-proxy-{self.port}")
        with self._lock:
            self._threads = [t for t in self._threads if t.is_alive()]
            self._threads.append(thread)
        thread.start()

    def _track(self, s: socket.socket) -> None:
        with self._lock:
            self._sockets.add(s)

    def _untrack(self, s: socket.socket) -> None:
        with self._lock:
            self._sockets.discard(s)
        s.close()

    def _accept_loop(self) -> None:
        while not self._stopping.is_set():
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            self._track(client)
            self._spawn(self._serve, client)

    def _credentials(self, headers: dict):
        value = headers.get("proxy-authorization", "")
        scheme, _, token = value.partition(" ")
        if scheme.lower() != "basic":
            return None, False
        try:
            user, _, password = base64.b64decode(token.strip()).decode("latin-1").partition(":")
        except ValueError:
            return None, False
        return user, (user == self.user and password == self.password)

    def _serve(self, client: socket.socket) -> None:
        reader = _Reader(client)
        try:
            while not self._stopping.is_set():
                head = reader.head()
                if head is None:
                    return
                request_line, headers = head
                parts = request_line.split()
                if len(parts) != 3:
                    return
                method, target, _ = parts
                reader.take(int(headers.get("content-length", "0") or 0))  # a body is not forwarded
                user, authorized = self._credentials(headers)
                if self.user is None:
                    authorized = True
                record = ProxyRequest(method, target, user, authorized, None)
                with self._lock:
                    self._requests.append(record)
                if not authorized:
                    record.status = 407
                    body = b"Proxy authentication required by the test proxy\n"
                    client.sendall(
                        b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                        + f'Proxy-Authenticate: Basic realm="{self.realm}"\r\n'.encode()
                        + b"Content-Type: text/plain\r\n"
                        + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
                    continue  # the client may ask again on this connection (as proxies do)
                if method == "CONNECT":
                    self._tunnel(client, reader, target, record)
                    return
                pragma = headers.get("pragma", "").lower() + "," + headers.get("cache-control", "").lower()
                record.no_cache = "no-cache" in pragma or "max-age=0" in pragma
                if self.caching and method == "GET" and not record.no_cache and target in self._cache:
                    record.cached = True
                    client.sendall(self._cache[target])
                    return
                self._forward(client, method, target, headers, record)
                return
        except OSError:
            pass
        except Exception as e:  # a fault of the proxy itself, for the test to report
            self.errors.append(repr(e))
        finally:
            self._untrack(client)

    def _refuse(self, client: socket.socket, record: ProxyRequest, code: int, text: str) -> None:
        record.status = code
        body = (text + "\n").encode()
        client.sendall(f"HTTP/1.1 {code} {text}\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n"
                       .encode() + body)

    def _connect(self, host: str, port: int) -> socket.socket:
        upstream = socket.create_connection((HOST if host == "localhost" else host, port), timeout=30)
        self._track(upstream)
        return upstream

    def _forward(self, client, method, target, headers, record) -> None:
        if not target.startswith("http://"):
            return self._refuse(client, record, 400, "Bad Request")
        rest = target[len("http://"):]
        hostport, slash, path = rest.partition("/")
        host, _, port = hostport.partition(":")
        if host not in ALLOWED_HOSTS:
            return self._refuse(client, record, 403, "Forbidden")
        upstream = self._connect(host, int(port or 80))
        try:
            lines = [f"{method} /{path} HTTP/1.1", f"Host: {hostport}", "Connection: close"]
            for name, value in headers.items():
                if name not in ("host", "connection", "proxy-connection", "proxy-authorization", "keep-alive"):
                    lines.append(f"{name}: {value}")
            upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
            # The answer goes back as it comes; the server ends it by closing.
            answer = []
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                client.sendall(data)
                answer.append(data)
            whole = b"".join(answer)
            if self.caching and method == "GET" and whole.startswith((b"HTTP/1.1 200", b"HTTP/1.0 200")):
                self._cache[target] = whole
        finally:
            self._untrack(upstream)

    def _tunnel(self, client, reader, target, record) -> None:
        host, _, port = target.rpartition(":")
        if host not in ALLOWED_HOSTS or not port.isdigit():
            return self._refuse(client, record, 403, "Forbidden")
        upstream = self._connect(host, int(port))
        try:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            # Bytes the client sent right behind its request (its TLS
            # greeting) may already have been read.
            if reader.buffer:
                upstream.sendall(reader.take(len(reader.buffer)))
            pair = [client, upstream]
            while not self._stopping.is_set():
                ready, _, _ = select.select(pair, [], [], 0.5)
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is client else client).sendall(data)
        finally:
            self._untrack(upstream)


class _Reader:
    """What a client sent, read from its socket as needed; bytes read
    beyond a request's head stay in `buffer`."""

    def __init__(self, connection: socket.socket):
        self.connection = connection
        self.buffer = b""

    def _more(self) -> bool:
        data = self.connection.recv(65536)
        self.buffer += data
        return bool(data)

    def head(self):
        """The request line and the headers (names in lower case) of the
        next request; None when the connection ended first."""
        while b"\r\n\r\n" not in self.buffer.lstrip(b"\r\n"):
            if len(self.buffer) > 65536 or not self._more():
                return None
        self.buffer = self.buffer.lstrip(b"\r\n")
        text, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = text.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return lines[0].strip(), headers

    def take(self, count: int) -> bytes:
        """count bytes (fewer when the connection ends first)."""
        while len(self.buffer) < count and self._more():
            pass
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

"""Two HTTP servers on 127.0.0.1 for the download tests.

`NginxServer` runs the system's nginx on a folder as it stands: real static
files, nginx's own error pages, real Range answers, and an access log that
records the Range header a client sent; given a certificate it serves the
same folder over TLS on a second port as well. `FaultServer` is a small
threaded Python server that misbehaves on purpose, chosen by the first
element of the path: no Content-Length, a body cut short, a slow body, a
chosen status code, a redirect, a chosen Last-Modified value, a body cut
short whose rest a Range request fetches.

Both take a free port, are ready when `start()` returns (or the `with` block
begins) and end with `stop()` (or the end of the block). conftest.py makes
them the `nginx` and `fault_server` fixtures. Neither needs Wine.
"""
from __future__ import annotations

import email.utils
import http.server
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse
from dataclasses import dataclass
from email.message import Message
from pathlib import Path
from typing import Callable, List, Optional, Tuple, Union

HOST = "127.0.0.1"
NGINX = "/usr/sbin/nginx"

# What the fault server's /padded/ answers send beyond the file.
PADDING = 100 * 1024

# The Last-Modified the fault server's /resume/ answers carry, whatever the
# file's own time.
RESUME_LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"

PathLike = Union[str, os.PathLike]


class ServerError(RuntimeError):
    """A server that could not start; the message holds what it logged."""


def free_port() -> int:
    """A port on 127.0.0.1 that nobody listened on a moment ago."""
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def ipv6_loopback() -> bool:
    """Whether this machine has the IPv6 loopback address: where it has,
    "localhost" may name ::1 before 127.0.0.1."""
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
            return True
    except OSError:
        return False


def port_answers(port: int, timeout: float = 0.2) -> bool:
    try:
        with socket.create_connection((HOST, port), timeout=timeout):
            return True
    except OSError:
        return False


def http_date(seconds: float) -> str:
    """The Last-Modified form of a time in whole seconds, as nginx and the
    fault server send it: 'Tue, 15 Nov 1994 08:12:31 GMT'."""
    return email.utils.formatdate(int(seconds), usegmt=True)


def _conf_string(text: PathLike) -> str:
    """A quoted string for nginx's configuration."""
    return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"') + '"'


# ------------------------------------------------------------------ nginx
@dataclass(frozen=True)
class AccessRecord:
    """One line of nginx's access log."""
    method: str
    path: str            # the request target as the client sent it ($request_uri)
    status: int
    body_bytes: int      # body bytes nginx sent ($body_bytes_sent)
    range: Optional[str]  # the Range header as sent, None when there was none
    scheme: str = "http"  # "https" for a request that came over TLS
    tls: Optional[str] = None  # the TLS version of such a request ("TLSv1.2"), else None


# Tab-separated; nginx writes "-" for an empty value and escapes tabs, quotes,
# backslashes and bytes outside printable ASCII as \xHH.
ACCESS_LOG_FORMAT = ("$request_method\\t$request_uri\\t$status\\t$body_bytes_sent\\t$http_range\\t$scheme"
                     "\\t$ssl_protocol")

# The name a client must use for the TLS port: the test certificates are made
# for it (and Wine's WinINet will not check a certificate against an address).
TLS_HOST = "localhost"


class NginxServer:
    """nginx serving the folder `root` as static files on 127.0.0.1.

    Everything nginx writes (configuration, pid file, logs, temp folders)
    goes into `workdir`. server_config is added as it stands inside the
    server block (for example "max_ranges 0;" or "limit_rate 64k;").
    Without port a free one is taken.

    tls = (certificate, key), PEM files: the same server also speaks TLS
    on a second free port, `tls_port`, reached as `https_url`
    (https://localhost:<tls_port>); one access log records both."""

    def __init__(self, root: PathLike, workdir: PathLike, *, port: Optional[int] = None,
                 server_config: str = "", start_timeout: float = 10.0,
                 tls: Optional[Tuple[PathLike, PathLike]] = None):
        self.root = Path(os.path.abspath(root))
        self.workdir = Path(os.path.abspath(workdir))
        self.port = port or 0
        self._fixed_port = port is not None
        self.server_config = server_config
        self.start_timeout = start_timeout
        self.tls = (Path(os.path.abspath(tls[0])), Path(os.path.abspath(tls[1]))) if tls else None
        self.tls_port = 0
        self._proc: Optional[subprocess.Popen] = None

    # ------------------------------------------------------------ files
    conf_path = property(lambda self: self.workdir / "nginx.conf")
    pid_path = property(lambda self: self.workdir / "nginx.pid")
    error_log_path = property(lambda self: self.workdir / "error.log")
    access_log_path = property(lambda self: self.workdir / "access.log")
    _output_path = property(lambda self: self.workdir / "nginx.out")

    @property
    def url(self) -> str:
        return f"http://{HOST}:{self.port}"

    @property
    def https_url(self) -> str:
        assert self.tls, "this nginx was started without a certificate"
        return f"https://{TLS_HOST}:{self.tls_port}"

    def running(self) -> bool:
        return self._proc is not None and self._proc.poll() is None

    def config_text(self, port: int, tls_port: int = 0) -> str:
        w = self.workdir
        # As root the master hands requests to workers under `user`; the
        # default (nobody) could not read a test's private temp folder.
        user = "user root;\n" if os.geteuid() == 0 else ""
        temp = "\n".join(f"    {kind}_temp_path {_conf_string(w / kind)};"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        tls = ""
        if self.tls:
            # The TLS port is reached by name, and "localhost" may be ::1.
            tls = (f"listen {HOST}:{tls_port} ssl;\n"
                   + (f"        listen [::1]:{tls_port} ssl;\n" if ipv6_loopback() else "")
                   + f"        ssl_certificate {_conf_string(self.tls[0])};\n"
                   f"        ssl_certificate_key {_conf_string(self.tls[1])};\n")
        return f"""{user}worker_processes 1;
daemon off;
pid {_conf_string(self.pid_path)};
lock_file {_conf_string(w / "nginx.lock")};
error_log {_conf_string(self.error_log_path)} info;

events {{
    worker_connections 256;
}}

http {{
    default_type application/octet-stream;
    types {{
        text/html html htm;
        text/plain txt;
    }}
    log_format stub_tests "{ACCESS_LOG_FORMAT}";
    access_log {_conf_string(self.access_log_path)} stub_tests;
{temp}

    server {{
        listen {HOST}:{port};
        {tls}
        server_name localhost;
        root {_conf_string(self.root)};
        {self.server_config}
    }}
}}
"""

    def log_text(self) -> str:
        """nginx's error log and anything it printed."""
        parts = []
        for path in (self.error_log_path, self._output_path):
            if path.exists():
                parts.append(path.read_text("utf-8", "replace"))
        return "".join(parts)

    # ------------------------------------------------------ start, stop
    def start(self) -> "NginxServer":
        if self.running():
            return self
        self.root.mkdir(parents=True, exist_ok=True)
        self.workdir.mkdir(parents=True, exist_ok=True)
        # Another program may take a free port between our look and nginx's
        # bind; then try another one.
        attempts = 1 if self._fixed_port else 3
        for attempt in range(1, attempts + 1):
            port = self.port if self._fixed_port else free_port()
            tls_port = free_port() if self.tls else 0
            try:
                self._launch(port, tls_port)
                break
            except ServerError as e:
                if "Address already in use" not in str(e) or attempt == attempts:
                    raise
        return self

    def _launch(self, port: int, tls_port: int) -> None:
        self.conf_path.write_text(self.config_text(port, tls_port))
        for stale in (self.pid_path, self.error_log_path, self.access_log_path, self._output_path):
            stale.unlink(missing_ok=True)
        with open(self._output_path, "wb") as out:
            # Its own session, so that the group can be ended should the
            # master not stop its workers.
            self._proc = subprocess.Popen([NGINX, "-p", str(self.workdir), "-c", str(self.conf_path),
                                           "-e", str(self.error_log_path)],
                                          stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          start_new_session=True)
        self.port = port
        self.tls_port = tls_port
        deadline = time.monotonic() + self.start_timeout
        while True:
            code = self._proc.poll()
            if code is not None:
                self._proc = None
                raise ServerError(f"nginx ended at start with exit code {code}:\n{self.log_text()}")
            # The pid file is written after the listening socket is bound:
            # a port that answers before that may belong to someone else.
            if self.pid_path.exists() and port_answers(port) and (not tls_port or port_answers(tls_port)):
                return
            if time.monotonic() > deadline:
                self._end()
                raise ServerError(f"nginx did not answer on port {port} within {self.start_timeout} s:\n"
                                  f"{self.log_text()}")
            time.sleep(0.02)

    def stop(self) -> None:
        """Ends nginx (its fast shutdown: open connections are closed)."""
        if self._proc is not None:
            self._end()

    def _end(self) -> None:
        proc, self._proc = self._proc, None
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
                return
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(10)

    def __enter__(self) -> "NginxServer":
        return self.start()

    def __exit__(self, *exc) -> bool:
        self.stop()
        return False

    # -------------------------------------------------------- access log
    def access_log(self, wait_for: int = 0, timeout: float = 5.0) -> List[AccessRecord]:
        """The access log so far, oldest first. nginx writes a line when it
        has finished a request, which may be just after the client has read
        the answer: wait_for waits (up to timeout seconds) until there are at
        least that many lines, and fails if there are not."""
        deadline = time.monotonic() + timeout
        while True:
            records = self._read_access_log()
            if len(records) >= wait_for:
                return records
            if time.monotonic() > deadline:
                raise AssertionError(f"nginx logged {len(records)} requests, expected at least {wait_for}: "
                                     f"{records}")
            time.sleep(0.02)

    def _read_access_log(self) -> List[AccessRecord]:
        if not self.access_log_path.exists():
            return []
        records = []
        # Only complete lines: the last piece is empty or still being written.
        for line in self.access_log_path.read_text("latin-1").split("\n")[:-1]:
            fields = line.split("\t")
            if len(fields) != 7:
                continue
            method, path, status, body_bytes, range_, scheme, tls = fields
            records.append(AccessRecord(method, path, int(status), int(body_bytes),
                                        None if range_ == "-" else range_, scheme, None if tls == "-" else tls))
        return records


# ----------------------------------------------------------- fault server
@dataclass
class RequestRecord:
    """One request the fault server received. The handler fills in status,
    body_sent, aborted and done while it answers, possibly just after the
    client has read the answer: wait with FaultServer.wait_for."""
    method: str
    path: str              # the request target as the client sent it
    headers: Message       # case-insensitive: headers.get("Range")
    time: float            # time.monotonic() when the request had arrived
    peer_port: int         # the client's port: the same for requests on one connection
    range: Optional[str] = None  # the Range header as sent, None when there was none
    status: Optional[int] = None
    body_sent: int = 0     # body bytes written to the client
    aborted: bool = False  # the client went away before the whole body was sent
    done: bool = False     # the handler has finished with this request


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as a real server offers
    server_version = "FaultServer"
    sys_version = ""
    disable_nagle_algorithm = True  # small slow pieces leave at once
    timeout = 60  # an idle keep-alive connection ends after this
    record: Optional[RequestRecord] = None

    def log_message(self, format, *args):  # no line per request on stderr
        pass

    def handle_one_request(self):
        self.record = None  # an answer to a malformed request belongs to no record
        super().handle_one_request()

    def send_response(self, code, message=None):
        if self.record is not None:
            self.record.status = code
        super().send_response(code, message)

    @property
    def owner(self) -> "FaultServer":
        return self.server.owner

    # -------------------------------------------------------- dispatch
    def do_GET(self):
        self._answer(head=False)

    def do_HEAD(self):
        self._answer(head=True)

    def _unsupported(self):
        self._begin()
        self.close_connection = True  # any request body stays unread
        try:
            self._text(405, "Only GET and HEAD on the fault server\n", head=False)
        finally:
            self.record.done = True

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _unsupported

    def _begin(self) -> None:
        self.record = RequestRecord(self.command, self.path, self.headers, time.monotonic(),
                                    self.client_address[1], range=self.headers.get("Range"))
        self.owner._add(self.record)

    def _answer(self, head: bool) -> None:
        self._begin()
        target = urllib.parse.urlsplit(self.path)
        parts = target.path.split("/")[1:]
        fault, rest = (parts[0], parts[1:]) if parts else ("", [])
        try:
            if fault in ("plain", "nolength", "short", "slow", "resume", "padded"):
                self._file_answer(fault, rest, head)
            elif fault == "lastmod" and len(rest) >= 2:
                value = urllib.parse.unquote(rest[0])
                self._file_answer("plain", rest[1:], head,
                                  last_modified=http_date(int(value)) if value.isdigit() else value)
            elif fault == "status" and rest and rest[0].isdigit() and 200 <= int(rest[0]) <= 599:
                code = int(rest[0])
                phrase = self.responses.get(code, (f"Status {code}",))[0]
                self._text(code, f"{phrase} by the fault server\n", head)
            elif fault == "redirect" and rest:
                location = f"{self.owner.url}/{'/'.join(rest)}" + (f"?{target.query}" if target.query else "")
                self._text(302, f"Moved to {location}\n", head, [("Location", location)])
            else:
                self._text(404, f"No such fault on the fault server: {target.path}\n", head)
        except OSError:
            # The client went away: end this connection quietly.
            self.record.aborted = True
            self.close_connection = True
        finally:
            self.record.done = True

    # --------------------------------------------------------- answers
    def _text(self, code: int, text: str, head: bool, headers=()) -> None:
        body = text.encode("utf-8")
        bodiless = code in (204, 304)
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        if not bodiless:
            self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if not head and not bodiless:
            self._write(body)

    def _find(self, parts: List[str]) -> Optional[Path]:
        names = [urllib.parse.unquote(p) for p in parts]
        if not names or any(n in ("", ".", "..") or "/" in n or "\\" in n for n in names):
            return None
        path = self.owner.root.joinpath(*names)
        return path if path.is_file() else None

    def _file_answer(self, fault: str, parts: List[str], head: bool,
                     last_modified: Optional[str] = None) -> None:
        path = self._find(parts)
        if path is None:
            return self._text(404, f"No such file on the fault server: {'/'.join(parts)}\n", head)
        data = path.read_bytes()
        if path.name in self.owner.whole:
            # Served whole whatever the fault: a signature beside a package
            # whose transfer the test breaks, say.
            fault, last_modified = "plain", None
        if fault in ("short", "resume") and not data:
            return self._text(500, "The fault server cannot cut an empty file short\n", head)
        if fault == "resume":
            last_modified = RESUME_LAST_MODIFIED
            if self.headers.get("Range") is not None:
                return self._range_answer(data, last_modified, head)
        if last_modified is None:
            last_modified = http_date(path.stat().st_mtime)

        if fault == "padded" and head:
            fault = "plain"
        elif fault == "padded":
            data += b"\0" * PADDING
            fault = "nolength"
        if fault == "nolength":
            # The end of the body is the end of the connection, as in HTTP/1.0.
            self.protocol_version = "HTTP/1.0"
            self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Last-Modified", last_modified)
        if fault == "nolength":
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if head:
            return

        if fault in ("short", "resume"):
            # Half the body (at least one byte missing), then the connection
            # drops without a word.
            self._write(data[:len(data) // 2])
            self.close_connection = True
        elif fault == "slow":
            piece = max(1, int(self.owner.slow_piece))
            for offset in range(0, len(data), piece):
                if offset and self.owner._stopping.wait(self.owner.slow_pause):
                    raise ConnectionAbortedError("the fault server is stopping")
                self._write(data[offset:offset + piece])
        else:
            self._write(data)

    def _range_answer(self, data: bytes, last_modified: str, head: bool) -> None:
        """206 with the tail from the first byte an open range "bytes=N-"
        names; 416 for any other form or a start past the end."""
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", "").strip())
        start = int(match.group(1)) if match else len(data)
        if start >= len(data):
            return self._text(416, "The fault server answers one open range within the file\n", head,
                              [("Content-Range", f"bytes */{len(data)}")])
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Last-Modified", last_modified)
        self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        self.send_header("Content-Length", str(len(data) - start))
        self.end_headers()
        if not head:
            self._write(data[start:])

    def _write(self, data: bytes) -> None:
        self.wfile.write(data)
        self.record.body_sent += len(data)


class _ThreadingServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False  # FaultServer.stop ends and joins the threads itself

    def __init__(self, owner: "FaultServer"):
        self.owner = owner
        super().__init__((HOST, 0), _Handler)

    def process_request(self, request, client_address):
        thread = threading.Thread(target=self.process_request_thread, args=(request, client_address),
                                  name=f"fault-server-{self.server_address[1]}-conn", daemon=True)
        self.owner._track(thread, request)
        thread.start()

    def shutdown_request(self, request):
        self.owner._untrack(request)
        super().shutdown_request(request)

    def handle_error(self, request, client_address):
        # A client that goes away is part of the game; anything else is a
        # fault of this server, kept for the fixture to report.
        error = traceback.format_exc()
        if not isinstance(sys.exc_info()[1], OSError):
            self.owner.errors.append(error)



def wait_for_requests(requests: Callable[[], list], predicate: Callable[[list], bool], timeout: float,
                      who: str) -> list:
    """Polls requests() until predicate holds for what it returns, and
    returns that; fails after timeout seconds, naming who did not see it."""
    deadline = time.monotonic() + timeout
    while True:
        seen = requests()
        if predicate(seen):
            return seen
        if time.monotonic() > deadline:
            raise AssertionError(f"{who} did not see what was awaited: {seen}")
        time.sleep(0.02)

class FaultServer:
    """A threaded HTTP/1.1 server on 127.0.0.1 serving the files of `root`;
    the first path element picks how it answers:

      /plain/<file>       200 with Content-Length and Last-Modified
      /nolength/<file>    200 without Content-Length; the body ends when the
                          connection closes (HTTP/1.0 status line)
      /short/<file>       the full Content-Length, half the body, then the
                          connection drops (an empty file gives 500)
      /resume/<file>      as /short/, with Last-Modified RESUME_LAST_MODIFIED;
                          a request with "Range: bytes=N-" (N inside the
                          file) gets 206 with the exact tail from byte N,
                          its Content-Range and the same Last-Modified;
                          any other Range 416
      /padded/<file>      HEAD as /plain/; GET as /nolength/ with PADDING zero
                          bytes after the file (a server that sends more
                          than it announced)
      /slow/<file>        the full Content-Length, the body in pieces of
                          slow_piece bytes with slow_pause seconds between
      /status/<code>/...  that status with a short plain-text body
      /lastmod/<value>/<file>  as /plain/ with Last-Modified: <value>, the
                          URL-decoded text as it stands, or for digits only
                          that Unix time in the usual form (see lastmod_path)
      /redirect/<path>    302 to this server's /<path> (query kept)
      anything else       404 with a plain-text body

    File names in `whole` are always answered as by /plain/.

    Every file answer sends Last-Modified from the file's modification time
    (whole seconds; set it with os.utime) unless /lastmod/ or /resume/ name
    one. Ranges are ignored except by /resume/: a file is answered whole
    with 200. Every request is recorded in `requests`, with the Range header
    it carried; errors of the server itself (not clients going away) are
    kept in `errors`."""

    def __init__(self, root: PathLike, *, slow_piece: int = 4096, slow_pause: float = 0.2):
        self.root = Path(os.path.abspath(root))
        self.slow_piece = slow_piece    # may be changed while the server runs
        self.slow_pause = slow_pause
        self.whole: set = set()         # file names answered whole whatever the fault
        self.errors: List[str] = []
        self.port = 0
        self._lock = threading.Lock()
        self._requests: List[RequestRecord] = []
        self._threads: set = set()
        self._connections: set = set()
        self._stopping = threading.Event()
        self._server: Optional[_ThreadingServer] = None
        self._serve_thread: Optional[threading.Thread] = None

    @property
    def url(self) -> str:
        return f"http://{HOST}:{self.port}"

    @staticmethod
    def lastmod_path(value: Union[str, int], name: str) -> str:
        """The path that serves file name with Last-Modified: value exactly
        (a str), or with the HTTP date of a Unix time (an int; the path then
        holds only digits, which no client rewrites)."""
        text = str(int(value)) if isinstance(value, int) else urllib.parse.quote(value, safe="")
        return f"/lastmod/{text}/{urllib.parse.quote(name)}"

    @property
    def requests(self) -> List[RequestRecord]:
        """The requests so far, oldest first (a copy of the list)."""
        with self._lock:
            return list(self._requests)

    def wait_for(self, predicate: Callable[[List[RequestRecord]], bool], timeout: float = 10.0
                 ) -> List[RequestRecord]:
        """Waits until predicate(requests) holds and returns the requests;
        fails after timeout seconds. For what a handler fills in late:
        `done`, `body_sent`, or `aborted` once the client has gone."""
        return wait_for_requests(lambda: self.requests, predicate, timeout, "the fault server")

    # ------------------------------------------------------ start, stop
    def start(self) -> "FaultServer":
        if self._server is not None:
            return self
        self.root.mkdir(parents=True, exist_ok=True)
        self._stopping.clear()
        self._server = _ThreadingServer(self)  # bound and listening from here on
        self.port = self._server.server_address[1]
        self._serve_thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                              name=f"fault-server-{self.port}", daemon=True)
        self._serve_thread.start()
        return self

    def stop(self) -> None:
        """Stops accepting, ends every open connection (a slow answer stops
        at its next piece) and waits for the threads."""
        server, self._server = self._server, None
        if server is None:
            return
        self._stopping.set()
        server.shutdown()
        server.server_close()
        with self._lock:
            connections, threads = list(self._connections), list(self._threads)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        deadline = time.monotonic() + 10
        for thread in threads + [self._serve_thread]:
            thread.join(max(0.0, deadline - time.monotonic()))

    def __enter__(self) -> "FaultServer":
        return self.start()

    def __exit__(self, *exc) -> bool:
        self.stop()
        return False

    # --------------------------------------------------- for the handler
    def _add(self, record: RequestRecord) -> None:
        with self._lock:
            self._requests.append(record)

    def _track(self, thread: threading.Thread, connection: socket.socket) -> None:
        with self._lock:
            self._threads = {t for t in self._threads if t.is_alive()}
            self._threads.add(thread)
            self._connections.add(connection)

    def _untrack(self, connection: socket.socket) -> None:
        with self._lock:
            self._connections.discard(connection)

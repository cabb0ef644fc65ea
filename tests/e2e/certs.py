"""Test certificates for the HTTPS tests, made by the openssl command line in
a folder of the test run: a certificate authority of its own and the server
certificates it issues (RSA 2048, SHA-256). Nothing here needs Wine; the
authority's certificate is made trusted inside a Wine prefix by certroot.exe
(tests/win/prog_certroot_win.cpp)."""
from __future__ import annotations

import itertools
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

# The openssl configuration the certificates are made with: a short one of
# our own, so that the system's defaults add nothing.
CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
"""

SERVER_EXTENSIONS = """[server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = {names}
"""

_serials = itertools.count(1000)


@dataclass(frozen=True)
class ServerCert:
    """A server's certificate (PEM) and its private key (PEM, no password)."""
    cert: Path
    key: Path


def _openssl(*args: str) -> None:
    done = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)} failed:\n{done.stderr}")


class TestAuthority:
    """A certificate authority named `name`, its files in folder/<slug>."""

    __test__ = False  # not a test class, whatever its name

    def __init__(self, folder: Path, name: str):
        self.folder = Path(folder) / name.lower().replace(" ", "-")
        self.folder.mkdir(parents=True, exist_ok=True)
        self.name = name
        self.config = self.folder / "openssl.cnf"
        self.config.write_text(CONFIG)
        self.key = self.folder / "ca.key"
        self.pem = self.folder / "ca.pem"
        _openssl("req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
                 "-subj", f"/CN={name}", "-config", str(self.config), "-extensions", "authority",
                 "-keyout", str(self.key), "-out", str(self.pem))

    def issue(self, label: str, *, dns: Sequence[str] = ("localhost",), ips: Sequence[str] = ("127.0.0.1",),
              days: int = 30) -> ServerCert:
        """A server certificate for the names dns and addresses ips (its
        subject names the first of them), valid from now for `days` days;
        days=-1 makes one that ended a day before it began: out of date."""
        key, csr, cert = (self.folder / f"{label}.{ext}" for ext in ("key", "csr", "pem"))
        extensions = self.folder / f"{label}.ext"
        names = ", ".join([f"DNS:{d}" for d in dns] + [f"IP:{i}" for i in ips])
        extensions.write_text(SERVER_EXTENSIONS.format(names=names))
        subject = dns[0] if dns else ips[0]
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={subject}",
                 "-config", str(self.config), "-keyout", str(key), "-out", str(csr))
        _openssl("x509", "-req", "-sha256", "-in", str(csr), "-CA", str(self.pem), "-CAkey", str(self.key),
                 "-set_serial", str(next(_serials)), "-days", str(days),
                 "-extfile", str(extensions), "-extensions", "server", "-out", str(cert))
        return ServerCert(cert, key)

"""The publisher's keys and signatures for the end-to-end tests: key pairs
made by stubpack, and files signed with them as a publisher signs a release.
Shared by the tests of signed web stubs, signed agents and recalls."""
import re
import subprocess

import pytest


@pytest.fixture
def keys(tmp_path, programs):
    """The publisher's key pair and a second one nobody trusts: name -> the
    path without extension (.key private, .pub public)."""
    folder = tmp_path / "keys"
    folder.mkdir()
    made = {}
    for name in ("publisher", "intruder"):
        done = subprocess.run([str(programs.stubpack), "key", "new", str(folder / name)], capture_output=True,
                              text=True, check=True)
        assert re.search(r"^public key [0-9A-F]{128}$", done.stdout, re.M), done.stdout
        made[name] = folder / name
    return made


def sign(programs, path, key):
    subprocess.run([str(programs.stubpack), "sign", str(path), "--key", f"{key}.key"], check=True,
                   capture_output=True)
    return path.with_name(path.name + ".sig")


def flip_one_byte(path, offset=-100):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    path.write_bytes(bytes(data))

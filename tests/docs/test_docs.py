"""The examples in docs/ work when pasted.

Every INI example of the documentation is taken out of its page and used
the way a publisher would use it:

- a manifest (it has [Package], [Config], [File]...) is built with
  `stubpack build` over a stand-in stub image, in page order (a web stub's
  `Package =` names the real package built by the example before it); a
  fragment without [Package] is built inside a minimal one;
- an .original or .info file (or a template of one) is read the way the
  agent's system reads INI files: every line a section, a comment or
  key=value; every key one the agent reads (the tables of
  docs/reference.md); and no value holding " ;", since these files have no
  comments at the end of a line.

Runs on the host only: it needs build/host/stubpack (make host)."""
from __future__ import annotations

import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
STUBPACK = ROOT / "build" / "host" / "stubpack"

MANIFEST_SECTIONS = {"package", "options", "config", "download", "space", "span"}
ORIGINAL_SECTIONS = {"originalsetup", "directories", "uninstall", "msgbox", "autoupdate"}
INFO_SECTIONS = {"newsetup", "general", "autoinform"}


# ----------------------------------------------------------------- extract
def code_blocks(text: str):
    """(line number, language, text) of every code block: fenced ones (also
    indented, inside a list) and indented ones after a blank line."""
    lines = text.splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```(\w*)\s*$", lines[i])
        if m:
            indent, lang, start = len(m.group(1)), m.group(2), i + 1
            body = []
            i += 1
            while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
                body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
                i += 1
            blocks.append((start, lang, "\n".join(body) + "\n"))
            i += 1
            continue
        if lines[i].startswith("    ") and lines[i].strip() and (i == 0 or not lines[i - 1].strip()):
            start = i + 1
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            blocks.append((start, "", "\n".join(body).rstrip("\n") + "\n"))
            continue
        i += 1
    return blocks


def sections_of(text: str) -> list:
    return [m.group(1).strip() for m in re.finditer(r"^\s*\[([^\]]+)\]\s*$", text, re.M)]


def kind_of(lang: str, text: str):
    """'manifest', 'original', 'info' or None (not an INI example)."""
    if lang not in ("", "ini"):
        return None
    names = [s.lower() for s in sections_of(text)]
    if not names:
        return None
    first = next(line.strip() for line in text.splitlines() if line.strip())
    if not (first.startswith("[") or first.startswith(";")):
        return None
    kinds = set()
    for n in names:
        if n in MANIFEST_SECTIONS or n.split()[0] in ("language", "file"):
            kinds.add("manifest")
        elif n in ORIGINAL_SECTIONS:
            kinds.add("original")
        elif n in INFO_SECTIONS:
            kinds.add("info")
        else:
            kinds.add("unknown:" + n)
    assert len(kinds) == 1, f"an example mixes sections of different files: {sorted(kinds)}"
    return kinds.pop()


def examples():
    found = []
    for page in sorted(DOCS.glob("*.md")):
        for line, lang, text in code_blocks(page.read_text()):
            kind = kind_of(lang, text)
            if kind:
                found.append((page.name, line, kind, text))
    return found


EXAMPLES = examples()


def example_id(e):
    return f"{e[0]}:{e[1]}"


# --------------------------------------------------------------- reference
def reference_keys() -> dict:
    """{'original': {(section, key)}, 'info': {...}, 'texts': {key}} from
    the tables of docs/reference.md (lower-cased)."""
    text = (DOCS / "reference.md").read_text()
    keys = {}
    for name, body in re.findall(r"<!-- reference (\S+(?: \S+)?) -->\n(.*?)<!-- /reference -->", text, re.S):
        rows = [[c.strip().strip("`") for c in re.split(r"(?<!\\)\|", line)[1:-1]]
                for line in body.splitlines()[2:]]
        if name in ("original", "info"):
            keys[name] = {(r[0].lower(), r[1].lower()) for r in rows}
        elif name == "agent-texts":
            keys["texts"] = {r[0].lower() for r in rows}
    assert set(keys) == {"original", "info", "texts"}, "docs/reference.md lacks a table"
    return keys


REFERENCE = reference_keys()


def test_the_docs_have_examples_of_every_kind():
    """The extraction finds what the pages hold: a failure here means the
    tests below silently check nothing."""
    kinds = {(e[0], e[2]) for e in EXAMPLES}
    for expected in [("agent.md", "manifest"), ("agent.md", "original"), ("agent.md", "info"),
                     ("web-stub.md", "manifest"), ("stubpack.md", "manifest"), ("signing.md", "manifest"),
                     ("update-server.md", "info"), ("engine.md", "original")]:
        assert expected in kinds, expected


# ------------------------------------------------------ .original and .info
@pytest.mark.parametrize("example", [e for e in EXAMPLES if e[2] in ("original", "info")], ids=example_id)
def test_description_files_parse_as_the_agent_reads_them(example):
    page, line, kind, text = example
    section = None
    problems = []
    for n, raw in enumerate(text.splitlines(), line):
        s = raw.strip()
        if not s or s.startswith(";"):
            continue
        m = re.match(r"^\[([^\]]+)\]$", s)
        if m:
            section = m.group(1)
            continue
        if "=" not in s:
            problems.append(f"{page}:{n}: neither a section, a comment nor key=value: {s!r}")
            continue
        key, value = (p.strip() for p in s.split("=", 1))
        where = f"{page}:{n}: [{section}] {key}"
        if section is None:
            problems.append(f"{where}: stands before the first section")
            continue
        if re.search(r"\s;", value):
            problems.append(f"{where}: the value {value!r} holds a comment, which the agent would read as part "
                            f"of it; put the comment on a line of its own")
        if kind == "original" and section.lower() == "autoupdate":
            known = key.lower() in REFERENCE["texts"]
        else:
            known = (section.lower(), key.lower()) in REFERENCE[kind]
        if not known:
            problems.append(f"{where}: no key of the .{kind} file (docs/reference.md)")
    assert not problems, "\n".join(problems)


# ---------------------------------------------------------------- manifests
def fake_stub(path: Path) -> None:
    """A stub image as stubpack accepts it: MZ, its PE header at 256, no
    package yet."""
    data = bytearray(4096)
    data[0:2] = b"MZ"
    data[0x3C:0x40] = (256).to_bytes(4, "little")
    data[256:260] = b"PE\0\0"
    path.write_bytes(bytes(data))


@pytest.fixture(scope="module")
def stubpack():
    if not STUBPACK.is_file():
        pytest.fail("build/host/stubpack is missing: build it with `make host` first", pytrace=False)
    return STUBPACK


def provide_files(text: str, defines: dict, base: Path, stubpack: Path) -> None:
    """Creates what a manifest names and a publisher would have: the files to
    pack and a key pair for PublicKey. Built packages (SizeOf, Package) are
    left alone: an earlier example on the page must have made them."""
    def expand(value):
        return re.sub(r"\$\{(\w+)\}", lambda m: defines[m.group(1)], value)
    for key, value in re.findall(r"^\s*(Source|PublicKey)\s*=\s*(.+?)\s*$", text, re.M):
        path = Path(expand(value))
        if not path.is_absolute():
            path = base / path
        if path.exists() or re.fullmatch(r"[0-9A-Fa-f]{128}", value):
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if key == "PublicKey":
            stem = path.with_suffix("")
            subprocess.run([str(stubpack), "key", "new", str(stem)], check=True, capture_output=True)
            if not path.exists():
                stem.with_suffix(".pub").rename(path)
        else:
            path.write_bytes(b"MZ stand-in for " + path.name.encode())


def provide_signed_agent(text: str, defines: dict, base: Path, manifest: Path, args: list, stubpack: Path) -> bool:
    """Writes the agent file a manifest's SignedAgent names with `stubpack
    agent`, as the publisher does before signing it; true when it names one."""
    m = re.search(r"^\s*SignedAgent\s*=\s*(.+?)\s*$", text, re.M)
    if not m:
        return False
    path = Path(re.sub(r"\$\{(\w+)\}", lambda d: defines[d.group(1)], m.group(1)))
    if not path.is_absolute():
        path = base / path
    if not path.exists():
        subprocess.run([str(stubpack), "agent", str(manifest), *args, "-o", str(path)], check=True,
                       capture_output=True)
    return True


def test_manifests_build(stubpack, tmp_path):
    """Every manifest example builds, page by page in order, with no warning
    about a pasted comment (nor any other, except that a fragment packs no
    files and has no texts)."""
    problems = []
    pages = sorted({e[0] for e in EXAMPLES if e[2] == "manifest"})
    for page in pages:
        work = tmp_path / page.replace(".md", "")
        win, out, product = work / "win", work / "out", work / "product"
        for d in (win, out, product):
            d.mkdir(parents=True)
        fake_stub(win / "stub.exe")
        defines = {"WINBUILD": str(win), "OUT": str(out), "PRODUCT": str(product), "PAYLOAD": str(product)}
        for _, line, _, text in [e for e in EXAMPLES if e[0] == page and e[2] == "manifest"]:
            where = f"{page}:{line}"
            fragment = "package" not in [s.lower() for s in sections_of(text)]
            if fragment:
                text = f"[Package]\nStub = ${{WINBUILD}}/stub.exe\nOutput = ${{OUT}}/fragment-{line}.exe\n" + text
            manifest = work / f"example-{line}.ini"
            manifest.write_text(text)
            provide_files(text, defines, work, stubpack)
            args = [a for k, v in defines.items() for a in ("-D", f"{k}={v}")]
            signed_agent = provide_signed_agent(text, defines, work, manifest, args, stubpack)
            cmd = [str(stubpack), "build", str(manifest)] + args
            done = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                problems.append(f"{where}: stubpack build failed:\n{done.stderr}")
                continue
            warnings = [w for w in done.stderr.splitlines() if "warning" in w]
            if signed_agent:
                # The agent file is written as the publisher would, but not
                # code-signed here.
                warnings = [w for w in warnings if "carries no code signature" not in w]
            if fragment:
                warnings = [w for w in warnings if "no [File] sections" not in w and "no [Language" not in w]
            if warnings:
                problems.append(f"{where}: " + "\n".join(warnings))
    assert not problems, "\n".join(problems)


def test_a_pasted_comment_is_caught(stubpack, tmp_path):
    """The checks above would see what issue readers met: a comment at the
    end of a manifest line, and of an .original line."""
    fake_stub(tmp_path / "stub.exe")
    (tmp_path / "agent.ini").write_text(
        "[Package]\nStub = stub.exe\nOutput = agent.exe\n[Options]\nIsAgent = 1\n"
        "[Config]\nUpdateURL = http://h/u\nInfoFile = Lumen.info          ; the local description\n"
        "AgentName = a.exe\nUpdateToken = t\n")
    done = subprocess.run([str(stubpack), "build", str(tmp_path / "agent.ini")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "agent.ini:8: the value of InfoFile holds \" ;\"" in done.stderr
    with pytest.raises(AssertionError, match="holds a comment"):
        test_description_files_parse_as_the_agent_reads_them(
            ("x.md", 1, "original", "[OriginalSetup]\nVersionOriginal=3   ; the installed version\n"))

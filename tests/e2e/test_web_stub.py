"""The web stub the way a user meets it: a small setup executable made by
stubpack that fetches the real package (also made by stubpack) from nginx or
from the fault server on 127.0.0.1, proves by its web token that the package
is the same product's, and installs it with the test engine. Questions and
error boxes are answered by boxdriver."""
import re
import shutil
import struct
import subprocess
import threading

import pytest

from helpers import agent_watcher, files_of, with_invoker_level

README = b"Read me first.\r\n"
REAL = "real.exe"
# The configuration block both packages carry (the agent is named here).
CONFIG = """[Config]
UpdateURL = http://127.0.0.1/updates
InfoFile = Demo.info
AgentName = agent.exe
UpdateToken = demo-update
"""


def real_manifest(web_token="demo-web"):
    return f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/{REAL}

{CONFIG}
[Download]
WebToken = {web_token}

[Language English]
s0 = Demo Setup

[File Engine]
Source = ${{TESTENGINE}}
Name = Engine.exe*

[File readme]
Source = ${{WORK}}/readme.txt
"""


def web_manifest(url, *, options="ConfirmDownload = 1", download="", file_name=REAL):
    return f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/websetup.exe

[Options]
WebStub = 1
{options}

{CONFIG}
[Download]
URL = {url}
FileName = {file_name}
WebToken = demo-web
SizeOf = ${{REALDIR}}/{REAL}
{download}

[Language English]
s0 = Demo Web Setup
"""


@pytest.fixture
def real_package(tmp_path, build_package):
    """real_package(web_token=...) -> path of a real package made by stubpack."""
    def build(web_token="demo-web", folder="real"):
        work = tmp_path / folder
        work.mkdir(exist_ok=True)
        (work / "readme.txt").write_bytes(README)
        build_package(real_manifest(web_token), work)
        return work / REAL
    return build


@pytest.fixture
def web_stub(tmp_path, build_package, real_package):
    """web_stub(url, options=..., download=...) -> path of the web stub, in a
    folder of its own (nothing beside it)."""
    real = real_package()

    def build(url, folder="webstub", **kw):
        work = tmp_path / folder
        work.mkdir(exist_ok=True)
        build_package(web_manifest(url, **kw), work, defines={"REALDIR": real.parent})
        return work / "websetup.exe"
    build.real = real
    return build


def publish(real, folder):
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(real, folder / REAL)
    return folder / REAL


def only_box(result):
    assert len(result.boxes) == 1, result.boxes
    return result.boxes[0]


def box_text(result):
    """The text of the run's only box as boxdriver logs it (a line break as
    \\n), without the line end the text control adds."""
    text = only_box(result)["text"]
    return text[:-2] if text.endswith(r"\n") else text


# ------------------------------------------------------------ downloads

def test_asks_with_the_size_downloads_from_nginx_checks_the_token_and_installs(web_stub, nginx, run_setup, wine):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl")
    r = run_setup(exe, ["/S"], answers=["key:Y"], env={"TESTENGINE_EXIT": "7"})
    box = only_box(r)
    assert box["caption"] == "Confirm" and box["buttons"] == "&Yes|&No"
    assert box["text"].startswith(r"CONFIRM\n\nINTERNET DOWNLOAD\n\nOndrix will download the Setup File")
    size = web_stub.real.stat().st_size
    assert f"Size: {size / 1048576:.3f} MB" in box["text"], box["text"]
    # The real package's engine ran, with the web stub's own arguments and
    # the web stub as its origin.
    assert r.code == 7
    assert r.report["commandline"].endswith(f'/S /TH_ID={r.report["token"]} /OriginExe="{wine.to_win(exe)}"')
    assert set(files_of(r.report_text)) == {"Engine.exe", "readme.txt"}
    [get] = [a for a in nginx.access_log(wait_for=1) if a.path == "/dl/" + REAL]
    assert get.status == 200 and get.body_bytes == size
    assert not [a for a in nginx.access_log() if a.path.endswith(".sig")], "without a key no signature is asked for"
    # The fetched package, its work file and the setup folder are gone.
    assert r.left == []


def test_no_to_the_question_fetches_nothing_and_ends_as_cancelled(web_stub, nginx, run_setup):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl")
    r = run_setup(exe, answers=["key:N"])
    assert r.code == 1602
    assert r.report == {} and r.left == []
    assert not [a for a in nginx.access_log() if a.path.endswith(REAL)]


def test_hidden_asks_nothing_and_never_shows_the_window(web_stub, nginx, run_setup, wine, programs):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", options="ConfirmDownload = 1\nShowActivityBar = 1")
    # A watcher looks for the stub window becoming visible during the run.
    seen = {}

    def watch():
        out = wine.run(programs.win("postmsg"), [f"/class={wine.to_win(exe)}", "/visible", "/wait=25"], timeout=60)
        seen["visible"] = "found=1" in out.stdout
    watcher = threading.Thread(target=watch)
    watcher.start()
    r = run_setup(exe, ["/hide"])
    watcher.join()
    assert r.code == 0 and r.boxes == []
    assert r.report["show"] == "0"
    assert seen == {"visible": False}
    assert r.left == []


def test_a_package_beside_the_stub_is_used_and_kept_unless_always_download(web_stub, nginx, run_setup):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl")
    beside = publish(web_stub.real, exe.parent)
    r = run_setup(exe)
    assert r.code == 0 and r.boxes == [], "no question when nothing is fetched"
    assert r.report["exitcode"] == "0"
    assert beside.read_bytes() == web_stub.real.read_bytes(), "the package beside the stub is not deleted"
    assert not nginx.access_log()
    assert r.left == []

    exe = web_stub(nginx.url + "/dl", options="", download="AlwaysDownload = 1")
    r = run_setup(exe)
    assert r.code == 0 and r.report["exitcode"] == "0"
    assert [a.status for a in nginx.access_log(wait_for=1) if a.path == "/dl/" + REAL] == [200]
    assert beside.exists() and r.left == []


def test_a_folder_as_the_base_is_read_where_it_is(web_stub, run_setup, wine, tmp_path):
    folder = tmp_path / "share" / "packages"
    published = publish(web_stub.real, folder)
    exe = web_stub(wine.to_win(folder))
    r = run_setup(exe)
    assert r.code == 0 and r.boxes == [], "nothing is downloaded, so nothing is asked"
    assert r.report["exitcode"] == "0" and set(files_of(r.report_text)) == {"Engine.exe", "readme.txt"}
    assert published.read_bytes() == web_stub.real.read_bytes(), "the package stays in its folder"
    assert r.left == []

    published.unlink()
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620 and r.report == {}
    assert box_text(r) == r"ERROR\n\n" + wine.to_win(published).replace("\\", "\\\\") + r"\n\nFile not Found!"


def test_a_server_without_length_a_redirect_and_a_foreign_work_file(web_stub, fault_server, run_setup, temp_dir):
    publish(web_stub.real, fault_server.root)
    # Files that share the package's name in the temp folder: an earlier
    # work file goes, anything else stays.
    stale = temp_dir / (REAL + ".12345")
    stale.write_bytes(b"left by a broken transfer")
    other = temp_dir / (REAL + ".bak")
    other.write_bytes(b"not ours")
    try:
        for path in ("/nolength", "/redirect/plain"):
            exe = web_stub(fault_server.url + path, options="")
            r = run_setup(exe)
            assert r.code == 0, path
            assert r.report["exitcode"] == "0", path
            assert r.left == [], path
        assert not stale.exists()
        assert other.read_bytes() == b"not ours"
    finally:
        other.unlink(missing_ok=True)
    paths = [q.path for q in fault_server.requests]
    assert "/nolength/" + REAL in paths and "/redirect/plain/" + REAL in paths and "/plain/" + REAL in paths


# --------------------------------------------------------------- failures

def test_a_package_of_another_product_is_refused_and_deleted(web_stub, real_package, nginx, run_setup, temp_dir):
    foreign = real_package(web_token="someone-else", folder="foreign")
    publish(foreign, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", options="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620
    assert only_box(r)["caption"] == "Error" and box_text(r) == r"ERROR\n\nBad Secret Token!"
    assert r.report == {}
    assert not (temp_dir / REAL).exists() and r.left == []


def test_nginx_404_page_is_named_with_the_url(web_stub, nginx, run_setup):
    exe = web_stub(nginx.url + "/missing", options="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620
    text = only_box(r)["text"]
    assert text.startswith(r"ERROR\n\n404 File Not Found...\n\nURL:  " + nginx.url + "/missing/" + REAL + "."), text
    assert r.report == {} and r.left == []


@pytest.mark.parametrize("status", [403, 500])
def test_a_server_error_that_is_no_error_page_fails_the_download(web_stub, fault_server, run_setup, status):
    exe = web_stub(f"{fault_server.url}/status/{status}", options="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1603
    assert box_text(r) == rf"ERROR\n\n{REAL} --- Server answered {status}"
    assert r.report == {} and r.left == []


def test_a_body_cut_short_is_incomplete_and_installs_nothing(web_stub, fault_server, run_setup, temp_dir):
    real = publish(web_stub.real, fault_server.root)
    exe = web_stub(fault_server.url + "/short", options="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1603
    size = real.stat().st_size
    assert box_text(r) == rf"ERROR\n\n{REAL} --- Download incomplete ({size // 2} of {size} bytes)"
    assert r.report == {}
    assert not (temp_dir / REAL).exists(), "a short transfer never becomes the package"


def test_no_server_listening_cannot_open_the_connection(web_stub, run_setup):
    exe = web_stub("http://127.0.0.1:9/dl", options="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1603
    text = only_box(r)["text"]
    assert text.startswith(r"ERROR\n\nUnable to open Internet Connection: http://127.0.0.1:9/dl/" + REAL), text
    assert r.report == {} and r.left == []


def test_without_an_internet_connection_nothing_is_fetched(web_stub, nginx, run_setup):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", options="")
    # Wine reports a connection wherever a network is up; without WinINet
    # the connection test cannot pass.
    r = run_setup(exe, answers=["enter"], env={"WINEDLLOVERRIDES": "wininet="})
    assert r.code == 1603
    assert only_box(r)["text"].startswith(r"ERROR\n\nNo valid Internet Connection.\nCan not Download File!")
    assert not nginx.access_log()
    assert r.report == {} and r.left == []


def test_closing_the_window_during_a_slow_download_aborts_it(web_stub, fault_server, run_setup, wine, programs,
                                                             tmp_path):
    publish(web_stub.real, fault_server.root)
    # About 10 KB/s: the package takes several seconds, the close comes
    # after 2.5.
    fault_server.slow_piece, fault_server.slow_pause = 1024, 0.1
    exe = web_stub(fault_server.url + "/slow", options="")
    # The user presses Close once the download shows its progress.
    closer = wine.start(programs.win("postmsg"), [f"/class={wine.to_win(exe)}", "/visible", "/wait=60",
                                                  "/delay=2500", "/children", "/post=16:0:0"])
    shot = wine.shoot_window_when_shown(wine.to_win(exe), tmp_path / "download.png", (394, 457, 492, 110),
                                        delay=2.0)
    r = run_setup(exe, answers=["enter"], timeout=120)
    shot.join()
    closer.wait(60)
    assert r.code == 1602
    assert box_text(r) == r"ERROR\n\nDownload Aborted"
    assert r.report == {}
    assert r.left == [], "a download the user cancelled leaves nothing in the temp folder"
    assert fault_server.wait_for(lambda reqs: reqs and reqs[-1].aborted)
    assert (tmp_path / "download.png").exists()
    # While it ran, the status line said how far the download was (and, once
    # five reads were timed, how fast it went): "Downloading File...
    # 24.0/150.3 KB   -   10.12 KB/Sec".
    [status] = [c for c in closer.output().splitlines() if c.startswith("child=Static|")]
    text = status.split("|")[-1]
    assert re.fullmatch(r"Downloading File\.\.\.   [0-9.]+/[0-9.]+ KB(   -   [0-9.]+ KB/Sec)?", text), text


def test_a_web_stub_that_names_no_package_is_damaged(web_stub, run_setup, tmp_path):
    exe = web_stub("http://127.0.0.1:9/dl", options="", file_name="")
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620
    text = only_box(r)["text"]
    assert text.startswith(r"ERROR\n\nBad CRC!") and "The web stub names no package to download." in text
    assert r.report == {} and r.left == []


# ------------------------------------------------------------- the agent

def sign(exe, out, tmp_path, extra_certs=0):
    """Signs exe with a fresh self-signed key; extra_certs adds that many
    further certificates to the signature (to make it large)."""
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Stub Test",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    args = ["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Demo Web Setup"]
    if extra_certs:
        chain = tmp_path / "chain.pem"
        pems = []
        for i in range(extra_certs):
            k, c = tmp_path / f"k{i}.pem", tmp_path / f"c{i}.pem"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:4096", "-nodes", "-days", "2", "-subj",
                            f"/CN=Stub Test Intermediate {i}", "-keyout", str(k), "-out", str(c)],
                           check=True, capture_output=True)
            pems.append(c.read_text())
        chain.write_text("".join(pems))
        args += ["-ac", str(chain)]
    subprocess.run(args + ["-in", str(exe), "-out", str(out)], check=True, capture_output=True)
    return out


@pytest.mark.parametrize("signature", ["none", "small", "large"])
def test_a_web_stub_that_installs_an_agent_leaves_itself_marked_as_agent(web_stub, nginx, run_setup, temp_dir,
                                                                         tmp_path, signature):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", options="InstallsAgent = 1")
    package_end = struct.unpack_from("<I", exe.read_bytes(), 252)[0]
    if signature != "none":
        signed = sign(exe, exe.with_name("signed.exe"), tmp_path, extra_certs=8 if signature == "large" else 0)
        exe.unlink()
        exe = signed.rename(exe)
    data = exe.read_bytes()
    after = len(data) - package_end
    assert (after >= 10000) == (signature == "large"), after
    seen = {}
    watcher = agent_watcher(temp_dir, seen)
    r = run_setup(exe, env={"TESTENGINE_DETACH_DIALOG_MS": "3000"})
    watcher.join()
    assert r.code == 0
    # The stub itself up to its package end (all of it when a signature of
    # 10,000 bytes or more follows), trailer byte 69 set.
    expected = with_invoker_level(bytearray(data if after >= 10000 else data[:package_end]))
    assert expected[package_end - 74 + 69] == 0
    expected[package_end - 74 + 69] = 1
    assert seen.get("bytes") == bytes(expected)
    assert r.left == []

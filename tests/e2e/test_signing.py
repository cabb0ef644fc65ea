"""Signed releases the way a publisher and a user meet them: keys made and
files signed by stubpack, packages carrying the publisher's public key, and
the real stub.exe checking every signature with the system's CNG under Wine
before it keeps or installs anything. Without a key everything behaves as
before (the other web-stub and agent tests run without one)."""
import re
import time
import shutil
import subprocess

import pytest

from helpers import wait_until
from signing_fixture import flip_one_byte, keys, sign  # noqa: F401 (a fixture)
from agent_fixture import INFO, ini
from test_update import Journey, publish_inform
from test_web_stub import REAL, box_text, only_box, publish, real_package  # noqa: F401 (a fixture)


# ------------------------------------------------------------- web stub

@pytest.fixture
def signed_web_stub(tmp_path, build_package, real_package, keys):
    """A web stub whose download block carries the publisher's key."""
    from test_web_stub import web_manifest
    real = real_package()

    def build(url, **kw):
        work = tmp_path / "webstub"
        work.mkdir(exist_ok=True)
        kw.setdefault("options", "")
        kw["download"] = kw.get("download", "") + f"\nPublicKey = {keys['publisher']}.pub"
        build_package(web_manifest(url, **kw), work, defines={"REALDIR": real.parent})
        return work / "websetup.exe"
    build.real = real
    return build


def test_a_web_stub_with_a_key_installs_only_a_package_signed_by_the_publisher(signed_web_stub, keys, nginx,
                                                                               run_setup, programs, temp_dir):
    served = publish(signed_web_stub.real, nginx.root / "dl")
    exe = signed_web_stub(nginx.url + "/dl")
    inspect = subprocess.run([str(programs.stubpack), "inspect", str(exe)], capture_output=True, text=True)
    public = (keys["publisher"].with_suffix(".pub")).read_text().strip()
    assert public[:64] in inspect.stdout and public[64:] in inspect.stdout, inspect.stdout

    sign(programs, served, keys["publisher"])
    r = run_setup(exe, env={"TESTENGINE_EXIT": "0"})
    assert r.code == 0 and r.boxes == [] and r.report["exitcode"] == "0"
    assert any("signature good" in line for line in r.debug), r.debug
    assert [a.status for a in nginx.access_log(wait_for=1) if a.path == f"/dl/{REAL}.sig"] == [200]
    assert r.left == []

    # Unsigned, signed by another key, changed by one byte after signing:
    # refused with the reason, the fetched package deleted, nothing run.
    signature = served.with_name(REAL + ".sig")
    cases = [
        ("no signature file", lambda: signature.unlink()),
        ("the signature does not match", lambda: sign(programs, served, keys["intruder"])),
        ("the signature does not match", lambda: (sign(programs, served, keys["publisher"]), flip_one_byte(served))),
        ("the signature file holds no signature", lambda: signature.write_text("<html>not here</html>")),
    ]
    for reason, make in cases:
        shutil.copy(signed_web_stub.real, served)
        make()
        r = run_setup(exe, answers=["enter"])
        assert r.code == 1620, reason
        assert only_box(r)["caption"] == "Error"
        text = box_text(r)
        assert text.startswith(r"ERROR\n\nThe package is not signed by the publisher.\n\n" + REAL + ": " + reason), text
        assert r.report == {}, "no engine may run"
        assert not (temp_dir / REAL).exists() and r.left == []


def test_a_package_beside_a_web_stub_with_a_key_is_checked_too(signed_web_stub, keys, nginx, run_setup, programs):
    exe = signed_web_stub(nginx.url + "/dl")
    beside = publish(signed_web_stub.real, exe.parent)
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620 and "no signature file" in box_text(r) and r.report == {}
    assert beside.exists(), "a file the user put beside the stub is not deleted"

    sign(programs, beside, keys["publisher"])
    r = run_setup(exe)
    assert r.code == 0 and r.boxes == [] and r.report["exitcode"] == "0"
    assert not nginx.access_log(), "the package beside the stub is used, nothing is fetched"


def test_a_web_stub_reading_a_folder_checks_the_signature_beside_the_package(signed_web_stub, keys, run_setup,
                                                                              programs, wine, tmp_path):
    folder = tmp_path / "share"
    published = publish(signed_web_stub.real, folder)
    exe = signed_web_stub(wine.to_win(folder))
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620 and "no signature file" in box_text(r) and r.report == {}
    assert published.exists(), "a package in a folder is never deleted"

    sign(programs, published, keys["publisher"])
    r = run_setup(exe)
    assert r.code == 0 and r.boxes == [] and r.report["exitcode"] == "0"


# ---------------------------------------------------------------- agent

@pytest.fixture
def signed_journey(tmp_path, wine, programs, nginx, build_package, keys):
    j = Journey(tmp_path, wine, programs, nginx, build_package, public_key=f"{keys['publisher']}.pub")
    yield j
    j.agent.stop()
    j.kill_product()


def signature_lines(trace):
    return re.findall(r"Signature \S+?([^\\/]+\.sig) --- (.*?)\r\n", trace)


def test_the_agent_installs_a_signed_release_and_refuses_what_is_not_signed(signed_journey, keys, programs):
    j, agent = signed_journey, signed_journey.agent
    updates = agent.updates
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")  # no restart of the agent after an update

    def offer_signed(**keys_):
        j.offer(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0, **keys_)
        sign(programs, updates / INFO, keys["publisher"])
        sign(programs, updates / "Update.exe", keys["publisher"])

    # Signed .info and package: installed, each check said in the trace.
    offer_signed()
    boxes, trace = j.check(["enter"])
    assert "PerformAutoUpdate() - END    Result=TRUE" in trace, trace
    assert signature_lines(trace) == [(INFO + ".sig", "signature good"), ("Update.exe.sig", "signature good")]
    assert agent.original_value("VersionOriginal") == "2"

    # A .info file whose signature is missing, or made by another key:
    # judged as not downloaded (reason 0), not kept, nothing installed.
    def check_refused_info(reason):
        before = len(agent.trace())
        agent.ctl("check")
        agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace()[before:], 30, "the check to be judged")
        trace = agent.trace()[before:]
        assert re.search(r"GetOkToPerformAU = 0 - ", trace), trace
        assert signature_lines(trace) == [(INFO + ".sig", reason)]
        assert agent.info.stat().st_size == 0, "the unsigned description is not kept"
        assert "PerformAutoUpdate" not in trace
        assert agent.running()

    offer_signed()
    (updates / (INFO + ".sig")).unlink()
    check_refused_info("no signature file")
    sign(programs, updates / INFO, keys["intruder"])
    check_refused_info("the signature does not match (the file was changed, or another key signed it)")
    assert agent.original_value("VersionOriginal") == "2"

    # A package with a signature of its own that is not the one the signed
    # description binds (an old release under the current name, a file one
    # byte longer): refused, deleted, said in the .original file's text
    # (s43), nothing installed; its own signature is not even asked for.
    for change in (flip_one_byte, lambda path: path.write_bytes(path.read_bytes() + b"\0")):
        offer_signed()
        change(updates / "Update.exe")
        sign(programs, updates / "Update.exe", keys["publisher"])
        boxes, trace = j.check(["enter"])
        assert "Result=FALSE" in trace
        assert "ERROR: Update.exe is " in trace and "; the description binds " in trace, trace
        assert signature_lines(trace) == [(INFO + ".sig", "signature good")]
        [box] = boxes
        assert box["caption"] == "Error" and box["text"].startswith(
            r"ERROR\n\nThe downloaded update of Lumen Notes does not match the published release.\n\n"
            r"Nothing was installed."), box
        assert agent.original_value("LastUpdate").startswith(f"version {j.version} was refused: "), \
            agent.original_value("LastUpdate")
        assert not (agent.folder / "Update.exe").exists()
        assert agent.original_value("VersionOriginal") == "2"
        assert agent.running()

    # A package changed after it was signed, with the description bound to
    # it: the signature says so. A controller watching hears the release
    # refused and the check told as failed, never as OK.
    offer_signed()
    flip_one_byte(updates / "Update.exe")
    j.offer(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0)
    sign(programs, updates / INFO, keys["publisher"])
    watch = agent.wine.start(programs.win("agentctl"), [agent.exe.name, "--watch", "120"])
    try:
        wait_until(lambda: "notify=51:" in watch.output(), 30, "the controller's registration", context=watch.output)
        boxes, trace = j.check(["enter"])
        wait_until(lambda: "notify=44:" in watch.output(), 30, "the end of the check", context=watch.output)
    finally:
        watch.kill()
    out = watch.output()
    assert "notify=45:3  (release applied: not downloaded)" in out, out
    assert "notify=44:6  (check ended: failed, the release was not applied: not downloaded)" in out, out
    assert "(check ended: OK)" not in out, out
    assert signature_lines(trace)[-1] == ("Update.exe.sig", "the signature does not match (the file was changed, "
                                                             "or another key signed it)")
    [box] = boxes
    assert box["text"].startswith(r"ERROR\n\nThe update of Lumen Notes is not signed by the publisher.\n\n"
                                  r"Nothing was installed. The publisher must publish the update again"), box
    assert agent.original_value("VersionOriginal") == "2"


def info_with(path, change):
    """The .info file at path with a text change made to it."""
    path.write_text(change(path.read_text()))


def test_a_signed_description_binds_its_files_and_expires(signed_journey, keys, programs, tmp_path):
    j, agent = signed_journey, signed_journey.agent
    updates = agent.updates
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")  # no restart of the agent after an update
    sign(programs, updates / "Update.exe", keys["publisher"])

    def offer(change=lambda text: text):
        j.offer(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0)
        info_with(updates / INFO, change)
        sign(programs, updates / INFO, keys["publisher"])

    def refused(why):
        before = len(agent.trace())
        agent.ctl("check")
        agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace()[before:], 30, "the check to be judged")
        trace = agent.trace()[before:]
        assert re.search(r"GetOkToPerformAU = 0 - ", trace), trace
        assert why in trace, trace
        assert agent.info.stat().st_size == 0, "nothing of it is judged again"
        assert "PerformAutoUpdate" not in trace and agent.running()

    # Signed, but naming the package without its hash: not taken.
    offer(lambda text: re.sub(r"SHA256OfUpdateFile=\w+\r?\n", "", text))
    refused("the description names Update.exe without its SHA-256 (SHA256OfUpdateFile)")
    # Past its lifetime: not taken in the background; the user who asks is told.
    def lifetime(until):
        # Into the [General] section stubpack info wrote (a second one would
        # not be read).
        return lambda text: text.replace("[General]\n", f"[General]\nExpires={until}\n", 1)

    expired = lifetime("2020-01-01T00:00:00Z")
    offer(expired)
    refused("Description expired 2020-01-01T00:00:00Z")
    # The status says what the last check met, not a failed download.
    status = agent.ctl("status")
    assert re.search(r"^LastCheck=0  \(.*: Error downloading \.INFO file: the file arrived and was refused: "
                     r"Description expired 2020-01-01T00:00:00Z\)\r?$", status, re.M), status
    offer(expired)
    with j.wine.drive_boxes(["key:Y", "enter"], tmp_path / "expired.log") as d:
        agent.ctl("check", "--on-demand")
    assert d.records[-1]["caption"] == "Error", d.records
    assert d.records[-1]["text"].startswith(
        r"ERROR\n\nThe update information on the server has expired. Please try again later."), d.records
    # Within its lifetime: installed.
    offer(lifetime("2099-01-01T00:00:00Z"))
    boxes, trace = j.check(["enter"])
    assert "PerformAutoUpdate() - END    Result=TRUE" in trace, trace
    assert agent.original_value("VersionOriginal") == str(j.version)
    # The same description again (replayed): nothing newer, the agent runs on.
    before = len(agent.trace())
    agent.ctl("check")
    agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace()[before:], 30, "the replayed check")
    assert re.search(r"GetOkToPerformAU = [23] - ", agent.trace()[before:])
    assert agent.original_value("VersionOriginal") == str(j.version) and agent.running()


def test_a_beta_description_served_under_the_default_name_is_refused(signed_journey, keys, programs):
    j, agent = signed_journey, signed_journey.agent
    updates = agent.updates
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")
    sign(programs, updates / "Update.exe", keys["publisher"])
    # The beta channel's signed description, copied over the default one's.
    j.offer(BackgroundUpdate=1, RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0)
    info_with(updates / INFO, lambda text: text.replace("[General]\n", "[General]\nChannel=beta\n", 1))
    sign(programs, updates / INFO, keys["publisher"])
    checked = subprocess.run([str(programs.stubpack), "check-release", "--public-key", f"{keys['publisher']}.pub",
                              str(updates / INFO)], capture_output=True, text=True)
    assert checked.returncode == 1, checked.stdout
    assert re.search(r"Demo\.info +channel +FAIL +Channel=beta, but Demo\.info is fetched by the agents on the "
                     r"default channel", checked.stdout), checked.stdout

    before = len(agent.trace())
    agent.ctl("check")
    agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace()[before:], 30, "the check to be judged")
    trace = agent.trace()[before:]
    assert re.search(r"GetOkToPerformAU = 0 - ", trace), trace
    assert "the description is for the channel beta, not for the default channel" in trace, trace
    assert agent.original_value("VersionOriginal") == "1"
    assert "PerformAutoUpdate" not in trace

    # The same release described for the default channel by stubpack info
    # --sign (Channel= and an expiry written): installed.
    done = subprocess.run([str(programs.stubpack), "info", str(updates / "Update.exe"), "--version", str(j.version),
                           "--stamp", str(j.version), "--url", j.nginx.url + "/updates", "--template",
                           str(j.tmp / "template.info"), "--sign", f"{keys['publisher']}.key", "-o",
                           str(updates / INFO)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    text = (updates / INFO).read_text()
    assert re.search(r"^Channel=\r?$", text, re.M) and re.search(r"^Expires=\d{4}-", text, re.M), text
    boxes, trace = j.check(["enter"])
    assert "PerformAutoUpdate() - END    Result=TRUE" in trace, trace
    assert agent.original_value("VersionOriginal") == str(j.version)


def test_a_pinned_web_stub_installs_only_its_own_package(signed_web_stub, real_package, keys, nginx, run_setup,
                                                        programs, tmp_path):
    from test_web_stub import web_manifest  # noqa: F401
    real = signed_web_stub.real
    sign(programs, publish(real, nginx.root / "dl"), keys["publisher"])
    exe = signed_web_stub(nginx.url + "/dl", download=f"Package = {real}")
    r = run_setup(exe)
    assert r.code == 0 and r.boxes == [] and r.report["exitcode"] == "0"

    # Another package of the product, signed by the publisher too: refused.
    other = real_package(folder="other")
    other.write_bytes(other.read_bytes() + b"\0" * 16)
    sign(programs, publish(other, nginx.root / "dl"), keys["publisher"])
    r = run_setup(exe, answers=["enter"])
    assert r.code == 1620 and r.report == {}
    assert box_text(r) == rf"ERROR\n\n{REAL} does not match the package this setup was published with."

    # The pinned package beside the stub: used, not fetched.
    beside = publish(real, exe.parent)
    sign(programs, beside, keys["publisher"])
    r = run_setup(exe)
    assert r.code == 0 and r.boxes == [] and r.report["exitcode"] == "0"


def test_the_agent_shows_a_signed_inform_and_refuses_an_unsigned_one(signed_journey, keys, programs, tmp_path):
    j, agent = signed_journey, signed_journey.agent
    updates = agent.updates
    original = agent.original.read_text()
    assert "[AutoUpdate]\n" in original
    agent.original.write_text(original.replace("[AutoUpdate]\n", "[AutoUpdate]\ns41=Unsigned news refused.\n"))
    agent.start(env=j.env)
    agent.wait_started()

    publish_inform(j, "Version 2 is out.", plain=True)
    sign(programs, updates / INFO, keys["publisher"])
    sign(programs, updates / "news.inform", keys["publisher"])
    with j.wine.drive_boxes(["close"], tmp_path / "inform.log", box_class="ORichEditBox") as d:
        agent.ctl("check")
    [dialog] = d.records
    assert dialog["text"].startswith("Version 2 is out.")
    agent.wait_for(lambda: agent.original_value("VersionOriginal") == str(j.version), 10, "the version advanced")

    # Unsigned: the publisher's own text for it, the file deleted, the
    # version not advanced.
    publish_inform(j, "Version 3 is out.", plain=True)
    sign(programs, updates / INFO, keys["publisher"])
    (updates / "news.inform.sig").unlink()
    before = len(agent.trace())
    with j.wine.drive_boxes(["enter"], tmp_path / "refused.log") as d:
        agent.ctl("check")
        agent.wait_for(lambda: "Unsigned news refused." in agent.trace()[before:], 30, "the refusal")
    [box] = d.records
    assert box["caption"] == "Error" and box["text"].startswith(r"ERROR\n\nUnsigned news refused."), box
    assert not (agent.folder / "news.inform").exists()
    assert agent.original_value("VersionOriginal") == str(j.version - 1)


def test_in_test_mode_the_signature_comes_from_the_test_folder(tmp_path, wine, programs, nginx, build_package, keys):
    from agent_fixture import Agent
    from test_agent import reasons, set_test_mode
    agent = Agent(wine, programs, tmp_path / "product", nginx, build_package,
                  public_key=f"{keys['publisher']}.pub")
    folder = tmp_path / "testsource"
    folder.mkdir()
    (folder / INFO).write_text(ini({"NewSetup": {"VersionNew": 1, "Stamp": 9}}))
    sign(programs, folder / INFO, keys["publisher"])
    agent.write_original(ProbeSecondsInterval=86400, ProbeSecondsLast=4000000000)
    today = time.strftime("%d-%b-%Y").upper()
    set_test_mode(wine, ("TestMode", "1"), ("TestModeDate", today), ("TestModeURL", wine.to_win(folder)))
    try:
        agent.start()
        agent.wait_started()
        agent.wait_for(lambda: len(reasons(agent.trace())) >= 1, 20, "a check in test mode")
        assert signature_lines(agent.trace())[0] == (INFO + ".sig", "signature good")
        assert b"Stamp=9" in agent.info.read_bytes()
        # Without its .sig in the folder the description is not taken.
        (folder / (INFO + ".sig")).unlink()
        done = len(reasons(agent.trace()))
        agent.wait_for(lambda: len(reasons(agent.trace())) > done, 20, "the next check in test mode")
        assert signature_lines(agent.trace())[-1] == (INFO + ".sig", "no signature file")
        assert reasons(agent.trace())[-1][0] == "0"
        assert agent.info.stat().st_size == 0
        assert agent.info_requests() == 0, "test mode asks no server, for signatures neither"
    finally:
        set_test_mode(wine)
        agent.stop()

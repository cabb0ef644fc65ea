"""The publisher's code-signed agent: written by `stubpack agent`, signed
with osslsigncode, carried by the package ([Config] SignedAgent), left in
the setup folder byte for byte in place of the stub's own agent copy, and
running as the product's agent with its certificate table behind its
package."""
import subprocess

from agent_fixture import INFO, Agent, ini
from helpers import agent_watcher, authenticode_sign


def setup_manifest(update_url):
    """A setup package that installs the agent agent.exe and names its
    signed file; ${URL} is the agent's update URL."""
    return f"""
[Package]
Stub = ${{STUB}}
Output = ${{WORK}}/setup.exe
[Options]
InstallsAgent = 1
AgentTrace = 1
[Config]
UpdateURL = {update_url}
InfoFile = {INFO}
AgentName = agent.exe
UpdateToken = demo-update
SignedAgent = ${{WORK}}/signed/agent.exe
[Language English]
s0 = Lumen Notes
[File Engine]
Source = ${{TESTENGINE}}
Name = Engine.exe*
"""


def stubpack(programs, *args):
    return subprocess.run([str(programs.stubpack), *map(str, args)], capture_output=True, text=True, timeout=120)


def make_signed_agent(programs, work, manifest, defines):
    """stubpack agent, then osslsigncode: work/signed/agent.exe."""
    unsigned = work / "agent-unsigned.exe"
    done = stubpack(programs, "agent", manifest, *defines, "-o", unsigned)
    assert done.returncode == 0, done.stderr
    (work / "signed").mkdir(exist_ok=True)
    (work / "signed" / "agent.exe").unlink(missing_ok=True)
    return authenticode_sign(unsigned, work / "signed" / "agent.exe", work, "Lumen Update")


def defines_for(programs, work):
    return ["-D", f"STUB={programs.stub}", "-D", f"TESTENGINE={programs.testengine}", "-D", f"WORK={work}"]


def test_the_signed_agent_is_installed_byte_for_byte_and_runs_as_the_agent(
        tmp_path, wine, programs, nginx, build_package, run_setup, temp_dir, debug_capture):
    work = tmp_path / "pkg"
    work.mkdir()
    update_url = nginx.url + "/updates"
    manifest = work / "package.ini"
    manifest.write_text(setup_manifest(update_url))
    signed = make_signed_agent(programs, work, manifest, defines_for(programs, work))
    signed_bytes = signed.read_bytes()
    unsigned_size = (work / "agent-unsigned.exe").stat().st_size
    assert len(signed_bytes) > unsigned_size  # the certificate table follows the agent

    build_package(setup_manifest(update_url), work)
    shown = stubpack(programs, "inspect", work / "setup.exe")
    assert shown.returncode == 0, shown.stderr
    assert "Signed agent: record 2, agent.exe (" in shown.stdout and "code-signed (certificate table" in shown.stdout

    # The setup run: the engine finds the signed file where the copy would be.
    seen = {}
    watcher = agent_watcher(temp_dir, seen)
    r = run_setup(work / "setup.exe", env={"TESTENGINE_DETACH_DIALOG_MS": "3000"})
    watcher.join()
    assert r.code == 0
    assert " New AU-Agent: " in r.debug_text
    assert seen.get("bytes") == signed_bytes
    assert r.left == []

    # Beside the product, the signed file runs as the plain agent, makes its
    # X_ copy (whole, signature included), and that copy checks.
    agent = Agent(wine, programs, tmp_path / "product", nginx, build_package)
    agent.exe.write_bytes(signed_bytes)
    agent.write_original()
    agent.publish_info(ini({"NewSetup": {"VersionNew": 2, "Stamp": 7, "NameOfUpdateFile": "Update2.exe",
                                         "SizeOfUpdateFile": 5000, "DownloadURL_UPDATE": update_url}}))
    try:
        with debug_capture(tmp_path / "debug") as capture:
            assert agent.start().code == 0
            agent.wait_started()
            assert agent.x_exe.read_bytes() == signed_bytes
            agent.wait_for(lambda: agent.info_requests() == 1, 30, "the first check")
            agent.wait_for(lambda: "GetOkToPerformAU = " in agent.trace(), 15, "the check's verdict")
        assert "RunMode=PlainAgent" in capture.text and "RunMode=XAgent" in capture.text
    finally:
        agent.stop()
    assert "GetOkToPerformAU = 5 - Download file size error" in agent.trace()


def test_a_signed_agent_for_other_settings_is_refused_with_what_differs(tmp_path, programs):
    work = tmp_path / "pkg"
    work.mkdir()
    manifest = work / "package.ini"
    manifest.write_text(setup_manifest("${URL}"))
    defines = defines_for(programs, work)
    make_signed_agent(programs, work, manifest, defines + ["-D", "URL=http://127.0.0.1/old"])

    done = stubpack(programs, "build", manifest, *defines, "-D", "URL=http://127.0.0.1/new")
    assert done.returncode == 1
    assert (f"SignedAgent {work}/signed/agent.exe is not the agent this build writes: its [Config] UpdateURL "
            f"differs. Make it anew with `stubpack agent {manifest} -o {work}/signed/agent.exe`") in done.stderr
    assert "sign it again" in done.stderr
    assert not (work / "setup.exe").exists()
    # Made anew and signed again, it is taken.
    make_signed_agent(programs, work, manifest, defines + ["-D", "URL=http://127.0.0.1/new"])
    again = stubpack(programs, "build", manifest, *defines, "-D", "URL=http://127.0.0.1/new")
    assert again.returncode == 0, again.stderr

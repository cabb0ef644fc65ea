"""Staged rollouts and release channels, the way an installed product meets
them: the agent beside the product (testproduct.exe) with its .original
file, nginx on 127.0.0.1 serving the releases, agentctl.exe steering the
agent. A staged release (RolloutPercent) reaches only the installations
whose bucket lies below the percentage, the bucket is drawn once and kept
across runs, a check the user asks for ignores the rollout, and a channel
makes the agent fetch its own description (Demo.beta.info)."""
import re

import pytest

from agent_fixture import INFO, agent_manifest, ini
from helpers import wait_until
from test_agent import reasons, values
from test_update import Journey

QUIET = {"RequestConfirmationBeforeDownload": 0, "RequestConfirmationBeforeInstall": 0, "InformFinish": 0}


@pytest.fixture
def journey(tmp_path, wine, programs, nginx, build_package):
    j = Journey(tmp_path, wine, programs, nginx, build_package)
    yield j
    j.agent.stop()


def package_requests(nginx):
    """Every request for an update package (the size query or a download)."""
    return [a for a in nginx.access_log() if a.path.endswith(".exe")]


def check(agent, on_demand=False):
    """A check the agent is told to make now; its reason index and text, and
    the trace it wrote."""
    before = len(agent.trace())
    done = len(reasons(agent.trace()))
    agent.ctl("check", *(["--on-demand"] if on_demand else []))
    agent.wait_for(lambda: len(reasons(agent.trace())) == done + 1, 30, "the check's verdict")
    trace = agent.trace()[before:]
    if "GetOkToPerformAU = 6" in trace:
        agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before:], 90, "the update")
        trace = agent.trace()[before:]
    return reasons(trace)[-1], trace


def test_a_staged_release_waits_for_the_bucket_which_is_kept_across_runs(journey, nginx):
    j, agent = journey, journey.agent
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")  # the agent is not restarted after an update

    # 0 %: not offered; the bucket is drawn once from the system's random
    # source and kept; only the description was asked for.
    # A controller watching is told the check's own reason, not the user's No.
    j.offer(RolloutPercent=0, **QUIET)
    watch = agent.wine.start(agent.programs.win("agentctl"), [agent.exe.name, "--watch", "120"])
    try:
        wait_until(lambda: "notify=51:" in watch.output(), 30, "the controller's registration", context=watch.output)
        reason, trace = check(agent)
        wait_until(lambda: "notify=44:" in watch.output(), 30, "the end of the check", context=watch.output)
    finally:
        watch.kill()
    assert reason == ("8", "Not yet offered to this installation"), reason
    # The trace writes the address as the server is asked for it.
    assert f"Download START: {agent.update_url}/{INFO}" in trace, trace
    assert "notify=44:8  (check ended: Not yet offered to this installation)" in watch.output(), watch.output()
    bucket = agent.original_value("RolloutBucket")
    assert bucket is not None and 0 <= int(bucket) <= 99, bucket
    assert f"RolloutBucket={bucket} drawn and kept" in trace
    assert f"Rollout: RolloutPercent=0 RolloutBucket={bucket} --- not yet offered" in trace
    assert package_requests(nginx) == [], "an installation the release is not offered to asked for its package"
    assert values(agent.ctl("get", "RolloutBucket"))["RolloutBucket"] == bucket
    assert "RolloutBucket=" + bucket in agent.ctl("status")

    # A new run of the agent keeps its bucket.
    agent.stop()
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")
    reason, trace = check(agent)
    assert reason[0] == "8" and "drawn" not in trace, trace
    assert agent.original_value("RolloutBucket") == bucket

    # Raised to the bucket itself: still not; one more: offered and installed.
    if int(bucket) > 0:
        j.offer(RolloutPercent=int(bucket), **QUIET)
        assert check(agent)[0][0] == "8"
    j.offer(RolloutPercent=int(bucket) + 1, **QUIET)
    reason, trace = check(agent)
    assert reason[0] == "6" and "PerformAutoUpdate() - END    Result=TRUE" in trace, trace
    assert agent.original_value("VersionOriginal") == str(j.version)

    # 100 %: offered to everyone.
    j.offer(RolloutPercent=100, **QUIET)
    reason, trace = check(agent)
    assert reason[0] == "6" and "Result=TRUE" in trace, trace
    assert agent.original_value("VersionOriginal") == str(j.version)
    assert agent.original_value("RolloutBucket") == bucket


def test_an_on_demand_check_installs_during_a_rollout_of_0_percent(journey, wine):
    j, agent = journey, journey.agent
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")
    j.offer(RolloutPercent=0, **QUIET)
    before = len(agent.trace())
    # The check prompt, then the update's outcome (a check the user asked
    # for always says it).
    with wine.drive_boxes(["key:Y", "enter"], j.tmp / "boxes.log", wait=60) as driver:
        agent.ctl("check", "--on-demand")
        agent.wait_for(lambda: "PerformAutoUpdate() - END" in agent.trace()[before:], 90, "the update")
    trace = agent.trace()[before:]
    assert [b["caption"] for b in driver.records] == ["Confirm", "Attention"], driver.records
    assert "Rollout: RolloutPercent=0 --- ignored: the user asked for this check" in trace
    assert reasons(trace)[-1][0] == "6" and "Result=TRUE" in trace, trace
    assert agent.original_value("VersionOriginal") == "2"
    assert agent.original_value("RolloutBucket") is None, "a check the user asked for needs no bucket"


def test_a_beta_channel_fetches_its_own_description(journey, nginx):
    j, agent = journey, journey.agent
    # The installer wrote the channel with the .original file.
    text = agent.original.read_text()
    assert "[OriginalSetup]\n" in text
    agent.original.write_text(text.replace("[OriginalSetup]\n", "[OriginalSetup]\nChannel=beta\n", 1))
    j.offer(**QUIET)  # the default channel's release: version 2
    (agent.updates / "Demo.beta.info").write_text((agent.updates / INFO).read_text().replace(
        "VersionNew=2", "VersionNew=3"))
    (agent.updates / INFO).write_text(ini({"NewSetup": {"VersionNew": 1, "Stamp": 1}}))
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")

    reason, trace = check(agent)
    paths = [a.path for a in nginx.access_log(wait_for=3)]
    assert paths[0] == "/updates/Demo.beta.info" and f"/updates/{INFO}" not in paths, paths
    assert "Channel=beta: Demo.beta.info" in trace
    assert reason[0] == "6" and "Result=TRUE" in trace, trace
    # Everything else as before: the beta description's version is recorded,
    # and the engine was given the description it came from.
    assert agent.original_value("VersionOriginal") == "3"
    assert re.search(r'/OriginalInfoFile="[^"]*\\Demo\.beta\.info"', j.report.read_text("latin-1"))

    # agentctl writes the channel into the .original file itself (with the
    # rights of that file's folder) and tells the running agent: back to
    # the default channel, then another.
    out = agentctl_channel(agent, "--default")
    assert values(out)["channel"] == "", out
    assert values(out)["original"].endswith("\\Demo.original"), out
    assert agent.original_value("Channel") == ""
    assert fetched_by_a_check(agent, nginx) == [f"/updates/{INFO}"]
    assert values(agentctl_channel(agent, "Nightly"))["channel"] == "nightly"
    assert agent.original_value("Channel") == "nightly"
    # A name that is no channel never reaches the agent.
    r = agent.wine.run(agent.programs.win("agentctl"), ["agent.exe", "channel", "../beta"], timeout=60)
    assert r.code == 2 and "1 to 16 letters and digits" in r.stderr, (r.code, r.stderr)
    assert agent.original_value("Channel") == "nightly"

    # A value the agent cannot take is the default channel, with a trace line.
    agent.original.write_text(agent.original.read_text().replace("Channel=nightly", "Channel=..\\beta"))
    assert fetched_by_a_check(agent, nginx) == [f"/updates/{INFO}"]
    assert "Channel=..\\beta is no channel name (1 to 16 letters and digits): the default channel" in agent.trace()


def test_a_channel_set_by_a_message_holds_only_while_that_agent_runs_and_never_stops_updates(journey, nginx):
    j, agent = journey, journey.agent
    agent.original.write_text(agent.original.read_text().replace("[OriginalSetup]\n", "[OriginalSetup]\nChannel=beta\n", 1))
    original = agent.original.read_bytes()
    j.offer(**QUIET)  # version 2 on the default channel
    (agent.updates / "Demo.beta.info").write_text(ini({"NewSetup": {"VersionNew": 1, "Stamp": 1}}))
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")

    # Code 34 alone (what any window can send) with a channel nobody
    # publishes: the .original file is not touched, and the check goes on
    # from the default description and installs its release.
    out = agent.ctl("channel", "gone", "--this-run")
    assert values(out)["channel"] == "gone" and "original" not in values(out), out
    assert agent.original.read_bytes() == original
    count = len(nginx.access_log())
    reason, trace = check(agent)
    assert reason[0] == "6" and "Result=TRUE" in trace, trace
    assert "Set Channel=gone --- holds until this agent ends; the .original file is not changed" in agent.trace()
    assert "Channel=gone: Demo.gone.info is not published: the default channel's Demo.info" in trace, trace
    asked = [(a.path, a.status) for a in nginx.access_log(wait_for=count + 2)][count:count + 2]
    assert asked == [("/updates/Demo.gone.info", 404), ("/updates/Demo.info", 200)], asked
    assert agent.original_value("VersionOriginal") == "2"
    assert agent.original_value("Channel") == "beta"

    # A restart: the channel is the .original file's again.
    agent.stop()
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")
    assert fetched_by_a_check(agent, nginx) == ["/updates/Demo.beta.info"]


def test_a_channel_never_fetches_over_a_file_of_the_product(journey, nginx, build_package):
    j, agent = journey, journey.agent
    # A package whose InfoFile has no extension: the channel "exe" once made
    # the agent fetch Demo.exe over the product's own program.
    build_package(agent_manifest(agent.update_url).replace(f"InfoFile = {INFO}", "InfoFile = Demo"), agent.folder)
    (agent.folder / "package.ini").unlink()
    product = agent.folder / "Demo.exe"
    product.write_bytes(bytes(range(256)) * 124)  # 31,744 bytes
    before = product.read_bytes()
    (agent.updates / "Demo").write_text(ini({"NewSetup": {"VersionNew": 1, "Stamp": 1}}))
    agent.start(env=j.env)
    agent.wait_started()
    agent.ctl("quit-after", "100000")

    out = agent.ctl("channel", "exe", "--this-run")
    assert values(out)["channel"] == "exe", out
    assert fetched_by_a_check(agent, nginx) == ["/updates/Demo.exe.info", "/updates/Demo"]
    assert product.read_bytes() == before
    trace = agent.trace()
    assert "Set Channel=exe --- holds until this agent ends" in trace and "Channel=exe: Demo.exe.info" in trace


def fetched_by_a_check(agent, nginx):
    """What one check asks the server for (a release that is not newer: the
    description alone)."""
    count = len(nginx.access_log())
    reason, _ = check(agent)
    assert reason[0] == "3", reason
    return [a.path for a in nginx.access_log(wait_for=count + 1)][count:]


def agentctl_channel(agent, name):
    r = agent.wine.run(agent.programs.win("agentctl"), ["agent.exe", "channel", name], timeout=60)
    assert r.code == 0, (r.code, r.stdout, r.stderr)
    return r.stdout

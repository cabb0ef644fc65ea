"""Where an installed agent gets its rights from: an agent of a product
installed for all users (inside the prefix's Program Files) registers the
log-on task that starts it with the user's highest rights; an agent of a
product installed for one user registers nothing. Under Wine every process
is elevated, so the starts here are elevated ones."""
import re
import shutil
import uuid

import pytest

from agent_fixture import Agent, ini
from helpers import parse_key_values

CURRENT_VERSION = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion"
TASK = "AutoUpdate.agent"


def registry_folder(wine, value):
    """A folder value of the machine's CurrentVersion key, as a Linux path."""
    out = wine.wine_tool(["reg", "query", CURRENT_VERSION, "/v", value]).stdout
    m = re.search(rf"^\s*{re.escape(value)}\s+REG_\w*SZ\s+(.+?)\s*$", out, re.M)
    assert m, out
    return wine.from_win(m.group(1))


def task_files(wine):
    """The stored task file of the agent's log-on task, wherever the prefix keeps it."""
    return [p for p in (wine.drive_c / "windows" / d / "tasks" / TASK for d in ("system32", "syswow64"))
            if p.exists()]


def remove_task(wine):
    for p in task_files(wine):
        p.unlink()


def installed_agent(wine, programs, nginx, build_package, folder):
    a = Agent(wine, programs, folder, nginx, build_package)
    a.write_original()
    a.publish_info(ini({"NewSetup": {"VersionNew": 1}}))
    return a


@pytest.fixture
def program_files_agent(wine, programs, nginx, build_package):
    remove_task(wine)
    folder = registry_folder(wine, "ProgramFilesDir") / f"Lumen {uuid.uuid4().hex[:8]}"
    a = installed_agent(wine, programs, nginx, build_package, folder)
    yield a
    a.stop()
    remove_task(wine)
    shutil.rmtree(folder, ignore_errors=True)


def scheduler_runs(wine):
    """Whether the prefix's Task Scheduler service runs, after asking it to
    start."""
    wine.wine_tool(["net", "start", "Schedule"])
    return "RUNNING" in wine.wine_tool(["sc", "query", "Schedule"]).stdout


def test_an_agent_installed_for_all_users_registers_its_logon_task_once(program_files_agent, wine):
    a = program_files_agent
    # Every agent copy asks for no rights of its own: the task gives them.
    data = a.exe.read_bytes()
    assert b'level="asInvoker"' in data and b'level="requireAdministrator"' not in data
    running = scheduler_runs(wine)

    assert a.start().code == 0
    a.wait_started()
    trace = a.trace()
    assert "installed for all users" in trace, trace
    assert parse_key_values(a.ctl("status"))["installedFor"] == "all users"
    # Every test prefix runs its Task Scheduler service once asked (the
    # session goes on with a fresh server after a boot).
    assert running, "the prefix's Task Scheduler service does not run"
    assert f"logon task {TASK} registered" in trace, trace
    # Wine keeps the task under its name, but none of its definition (no
    # trigger, principal or command): the definition is checked on the host.
    files = task_files(wine)
    assert len(files) == 1, files
    assert files[0].read_bytes().startswith(b"\xef\xbb\xbf")

    # A second start finds its task and registers nothing.
    a.stop()
    assert a.start().code == 0
    a.wait_started()
    trace = a.trace()
    assert trace.count("installed for all users") == 2, trace
    assert trace.count(f"logon task {TASK} registered") == 1, trace


def test_an_agent_installed_for_one_user_registers_no_task(wine, programs, nginx, build_package):
    remove_task(wine)
    profile = registry_folder(wine, "ProgramFilesDir").parent / "users"
    user = next(p for p in profile.iterdir() if p.is_dir() and p.name != "Public")
    folder = user / "AppData" / "Local" / f"Lumen {uuid.uuid4().hex[:8]}"
    a = installed_agent(wine, programs, nginx, build_package, folder)
    try:
        assert a.start().code == 0
        a.wait_started()
        trace = a.trace()
        assert "installed for one user" in trace, trace
        assert "logon task" not in trace, trace
        assert parse_key_values(a.ctl("status"))["installedFor"] == "one user"
        assert task_files(wine) == []
    finally:
        a.stop()
        shutil.rmtree(folder, ignore_errors=True)

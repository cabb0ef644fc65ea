"""Paths in every language, on a Western system (code page 1252): a user
whose name the code page lacks, a setup saved in a folder named in Chinese
and Greek, a product installed under such a folder and updated by its agent.
The programs run with UTF-8 as their code page, so every path reaches the
engine, the log and the trace whole."""
import os
import re
import shutil

import pytest

from agent_fixture import INFO
from helpers import files_of, package_manifest, parse_key_values, user_temp_folder, wait_until
from test_spanned import SIZES, spanned_manifest
from test_update import Journey
from test_web_stub import publish, real_package, web_stub  # noqa: F401 (fixtures)

USER = "Дмитрий"
FOLDER = "安装 Εγκατάσταση"
PRODUCT_FOLDER = "Люмен 笔记"
README = b"Read me first.\r\n"


def utf8(text):
    """A text the harness read byte for byte (latin-1) as the UTF-8 it is."""
    return text.encode("latin-1").decode("utf-8")


@pytest.fixture
def cyrillic_temp(wine):
    """TEMP and TMP under a user name the system's code page cannot write,
    for the programs started next; the old values come back afterwards."""
    temp = wine.drive_c / "users" / USER / "Temp"
    temp.mkdir(parents=True, exist_ok=True)
    with user_temp_folder(wine, f"C:\\users\\{USER}\\Temp"):
        yield temp
    shutil.rmtree(temp.parent, ignore_errors=True)


def test_a_setup_in_a_chinese_and_greek_folder_runs_for_a_cyrillic_user(tmp_path, wine, build_package, run_setup,
                                                                        cyrillic_temp):
    work = tmp_path / FOLDER
    work.mkdir()
    (work / "readme.txt").write_bytes(README)
    files = """
[File readme]
Source = ${WORK}/readme.txt
Name = Отчёт 报告.txt
"""
    build_package(package_manifest("setup.exe") + files, work)
    exe = work / "setup.exe"
    logs = tmp_path / "Журнал"
    logs.mkdir()
    log = logs / "установка.log"

    r = run_setup(exe, [f"/log={wine.to_win(log)}"], env={"TESTENGINE_EXIT": "7"})

    assert r.code == 7, r.debug_text
    report = parse_key_values(utf8(r.report_text))
    # The engine ran in a setup folder under the user's own temp folder,
    # among every file of the package, and was told the real setup.exe.
    assert re.fullmatch(rf"C:\\users\\{USER}\\Temp\\SETUP_\d+", report["exedir"]), report["exedir"]
    assert report["commandline"].endswith(f'/OriginExe="{wine.to_win(exe)}"'), report["commandline"]
    assert set(files_of(utf8(r.report_text))) == {"Engine.exe", "Отчёт 报告.txt"}
    # The log names every path as it is, in UTF-8.
    text = log.read_bytes().decode("utf-8")
    assert wine.to_win(exe) in text and USER in text, text
    assert "\\x" not in text, text
    # Nothing is left behind in the temp folder.
    assert not any(cyrillic_temp.iterdir()), list(cyrillic_temp.iterdir())


def test_a_web_stub_saved_in_a_chinese_and_greek_folder_installs(web_stub, nginx, run_setup, wine, cyrillic_temp):
    publish(web_stub.real, nginx.root / "dl")
    exe = web_stub(nginx.url + "/dl", folder="下载 Λήψη")
    r = run_setup(exe, ["/S"], answers=["key:Y"], env={"TESTENGINE_EXIT": "7"})
    assert r.code == 7, r.debug_text
    report = parse_key_values(utf8(r.report_text))
    assert report["exedir"].startswith(f"C:\\users\\{USER}\\Temp\\SETUP_"), report["exedir"]
    assert report["commandline"].endswith(f'/OriginExe="{wine.to_win(exe)}"'), report["commandline"]
    assert set(files_of(utf8(r.report_text))) == {"Engine.exe", "readme.txt"}
    # The download, its work file and the setup folder are gone.
    assert not any(cyrillic_temp.iterdir()), list(cyrillic_temp.iterdir())


def test_a_spanned_medium_in_a_cyrillic_folder_hands_over_its_part_path(tmp_path, wine, build_package, cyrillic_temp):
    work = tmp_path / "Диск 光盘"
    work.mkdir()
    for i, size in enumerate(SIZES):
        (work / f"d{i}.bin").write_bytes(os.urandom(size))
    build_package(spanned_manifest("relaunch"), work)
    exe = work / "setup.exe"
    report = tmp_path / "report.txt"
    # Stage 1 copies itself to the temp folder and starts the copy with
    # /SpanDiskFName1= naming the medium; stage 2 reads every part from it.
    r = wine.run(exe, [], cwd=exe.parent, env={"TESTENGINE_REPORT": wine.to_win(report)}, timeout=60,
                 keep_children=True)
    assert r.code == 0
    wait_until(report.exists, 60, "stage 2 never started the engine")
    text = report.read_bytes().decode("utf-8")
    engine = parse_key_values(text)
    assert f'/OriginExe="{wine.to_win(exe)}"' in engine["commandline"], engine["commandline"]
    assert engine["exedir"].startswith(f"C:\\users\\{USER}\\Temp\\SETUP_"), engine["exedir"]
    assert {"Engine.exe", "d0.bin", "d1.bin", "d2.bin"} <= set(files_of(text))
    wait_until(lambda: not any(cyrillic_temp.iterdir()), 90, "the copy or its folder was left behind")


@pytest.mark.parametrize("encoding", ["cp1252", "utf-16"])
def test_a_product_under_a_cyrillic_and_chinese_folder_is_updated_by_its_agent(tmp_path, wine, programs, nginx,
                                                                              build_package, user_shell, encoding):
    j = Journey(tmp_path, wine, programs, nginx, build_package, folder_name=PRODUCT_FOLDER)
    agent = j.agent
    try:
        # A publisher's text in the system's legacy code page, as engines
        # and editors write the .original file, or the whole file in UTF-16
        # with its byte-order mark, as a Unicode engine writes it (the only
        # form in which TargetDir can name this folder for such an engine):
        # shown with its letters, and written into in its own form.
        text = agent.original.read_text().replace("PROG_NAME is up to date.",
                                                  "PROG_NAME ist auf dem neuesten Stand. Größe")
        if encoding == "cp1252":
            agent.original.write_bytes(text.encode("utf-8").replace("Größe".encode("utf-8"),
                                                                    "Größe".encode("cp1252")))
        else:
            agent.original.write_bytes(text.encode("utf-16"))
        j.start_product()
        agent.start(env=j.env)
        agent.wait_started()
        j.offer(RequestConfirmationBeforeDownload=0, RequestConfirmationBeforeInstall=0)
        with wine.debug_capture(tmp_path / "debug") as capture:
            boxes, trace = j.check(["key:Y"])
            try:
                wait_until(lambda: j.product_text().count("start pid=") == 2, 20, "the product to start again")
            except Exception:
                restarted = False
            else:
                restarted = True
        assert restarted, utf8(capture.text)[-5000:]

        assert "PerformAutoUpdate() - END    Result=TRUE" in trace, trace
        written = agent.original.read_bytes()
        if encoding == "utf-16":
            assert written.startswith(b"\xff\xfe"), written[:40]
            written = written.decode("utf-16").encode("utf-8")
        assert re.search(rb"^VersionOriginal=2\r?$", written, re.M), written
        assert re.search(rb"^ProbeSecondsLast=\d+\r?$", written, re.M), written
        assert [utf8(b["text"]) for b in boxes] == [
            "Lumen Notes ist auf dem neuesten Stand. Größe\\nStart it again now?"], boxes
        # The engine was started with the product's real folder.
        report = parse_key_values(j.report.read_bytes().decode("utf-8"))
        assert f'/OriginalInfoFile="{wine.to_win(agent.info)}"' in report["commandline"], report
        # The product was closed, started again from its folder, and the X_
        # copy of the restarted agent took over.
        agent.wait_for(lambda: j.product_text().count("start pid=") == 2, 20, "the product to start again")
        # As the shell's user: the path went through the UTF-16 conversion.
        assert "starts the product as the shell's user" in agent.trace()
        agent.wait_for(lambda: agent.trace().count("Create X_ File") == 2, 40, "the agent's restart")
        agent.wait_started()
        assert PRODUCT_FOLDER in utf8(agent.trace()), "the trace names the folder whole"
        # The update package and the first agent's X_ copy are gone.
        assert not (agent.folder / "Update.exe").exists()
        # Only the running agent's copy is there: the first agent's copy
        # deleted itself (its file name is taken again by the new one).
        agent.wait_for(lambda: [p.name for p in agent.folder.glob("X_*.exe")] == ["X_agent.exe"], 30,
                       "the old X_ copy to delete itself")
        assert (agent.updates / INFO).exists()
    finally:
        agent.stop()
        j.kill_product()

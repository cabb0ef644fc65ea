"""The tables of docs/ that name the system's numbers agree with the code:
the exit codes, the reasons a check ends with, and the values of the
notifications a controller reads. A number added to the code without its
row, or a row that gives a number another meaning, fails here."""
from __future__ import annotations

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"


def source(path: str) -> str:
    return (ROOT / path).read_text()


def doc(name: str) -> str:
    return (DOCS / name).read_text()


def table_row(text: str, start: str) -> str:
    """The one table row of a page that begins with `start`."""
    rows = [line for line in text.splitlines() if line.startswith(start)]
    assert len(rows) == 1, (start, rows)
    return rows[0]


def numbered_items(row: str) -> dict[int, str]:
    """'1 installed, 2 the installation failed, ...' -> {1: 'installed', ...}"""
    return {int(n): what.strip() for n, what in re.findall(r"(?:^|[,:;(] ?)(\d+) ([^,;|]+)", row)}


def test_every_exit_code_of_the_code_has_its_rows():
    codes = {int(v) for v in re.findall(r"constexpr unsigned kExit\w+ = (\d+);", source("src/setup/setup.h"))}
    assert {1602, 1603, 1620, 1622} <= codes, codes
    outcome_table = doc("exit-codes.md").split("## Quiet runs")[0]
    deploying = doc("deploying.md")
    for code in codes:
        assert re.search(rf"\| {code} \|$", outcome_table, re.M), f"exit-codes.md names no outcome for {code}"
        assert re.search(rf"\| {code} \|$", doc("exit-codes.md").split("## What the user sees")[1], re.M), \
            f"exit-codes.md shows no message for {code}"
        assert re.search(rf"^\| {code} \| ", deploying, re.M), f"deploying.md has no row for {code}"


def reasons_of_the_code() -> list[str]:
    text = source("src/update/rules.cpp")
    listing = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', text.split("kReasonsList[] =")[1].split(";")[0]))
    return listing.replace('\\"', '"').strip("|").split("|")


def test_the_reason_table_gives_each_index_of_the_code_its_text():
    reasons = reasons_of_the_code()
    assert reasons[6] == "OK" and len(reasons) >= 9, reasons
    page = doc("agent.md")
    for index, text in enumerate(reasons):
        if index == 7:
            continue  # the user's No is no step of the chain; the notification rows name it
        assert f"| {index} | {text} |" in page, f"agent.md's reason table lacks {index} {text}"
    # The user's No keeps its value in the notifications; the rows say so.
    assert "7 the user answered No to the check prompt" in table_row(page, "| 44 |")
    row = table_row(doc("agentctl.md"), "| `notify=44:N")
    assert "7 when the user answered No" in row and "8 when a staged release is not offered" in row, row


@pytest.mark.parametrize("page, start", [("agent.md", "| 45 |"), ("agentctl.md", "| `notify=45:N")])
def test_the_outcome_rows_list_every_outcome_of_the_code_once(page, start):
    enum = source("src/update/protocol.h").split("enum UpdateOutcome")[1].split("};")[0]
    values = sorted(int(v) for v in re.findall(r"= (\d+),", enum))
    items = numbered_items(table_row(doc(page), start))
    assert sorted(items) == values, (page, items)

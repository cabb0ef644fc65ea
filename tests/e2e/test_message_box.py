"""The stub's own message box under Wine, answered by boxdriver.exe the way a
person would: keys, typed letters, Enter, Escape, the Close command, a click,
or waiting for the time-out. boxdemo.exe (tests/win/prog_boxdemo_win.cpp)
shows one box through the same wrapper the flows call and prints the result;
with /report it prints the box's layout as the system sees it."""
import time

import pytest

from helpers import BASE_DLL_OVERRIDES, parse_key_values, values_of, wait_until

YES_NO = 36          # Yes/No with the question icon
ABORT_RETRY_IGNORE = 2
MODE_PLAIN = "1"     # the caption stays out of the text
MODE_NO_CLOSE = "2"  # the box's Close command is disabled


@pytest.fixture
def show_box(wine, programs, tmp_path):
    """show_box(answers, style=..., text=..., ...) -> (result, demo output,
    driver records): runs boxdemo with the options and lets the driver
    answer its boxes."""
    def show(answers, *, style, text="Do you want to go on?", caption="Demo Setup", mode=MODE_PLAIN,
             extra=(), closewait=None, timeout=60, env=None):
        args = [f"/style={style}", f"/caption={caption}", f"/text={text}", f"/mode={mode}", *extra]
        # boxdemo reports its box from a timer tick: give it the time.
        settle = 500 if "/report" in extra else 0
        with wine.drive_boxes(answers, tmp_path / "boxes.log", closewait=closewait, settle_ms=settle) as driver:
            result = wine.run(programs.win("boxdemo"), args, timeout=timeout, env=env)
        assert driver.code == 0, f"boxdriver: exit {driver.code}, records {driver.records}"
        assert values_of(result.stdout, "result") == [str(result.code)]
        return result.code, result.stdout, driver.records
    return show


@pytest.mark.parametrize("style, answer, expected", [
    (YES_NO, "key:Y", 6),
    (YES_NO, "key:n", 7),
    (YES_NO, "char:y", 6),
    (YES_NO, "char:N", 7),
    (YES_NO, "enter", 6),            # the first button has the focus
    (YES_NO | 0x100, "enter", 7),    # second button as default
    (YES_NO, "escape", 0),
    (YES_NO, "close", 0),
    (YES_NO, "&No", 7),
    (ABORT_RETRY_IGNORE, "&Abort", 3),
    (ABORT_RETRY_IGNORE, "key:R", 4),
    (ABORT_RETRY_IGNORE, "char:i", 5),
    (3, "escape", 0),                # Yes/No/Cancel: Escape is not Cancel
    (5, "key:C", 2),                 # Retry/Cancel
], ids=lambda v: str(v))
def test_answers_give_the_message_box_numbers(show_box, style, answer, expected):
    result, _, records = show_box([answer], style=style)
    assert result == expected
    assert records[0]["closed"] == "1"


def test_buttons_captions_and_default_focus(show_box):
    _, _, [yes_no] = show_box(["escape"], style=YES_NO)
    assert (yes_no["buttons"], yes_no["default"], yes_no["focus"]) == ("&Yes|&No", "&Yes", "&Yes")
    _, _, [three] = show_box(["escape"], style=3 | 0x200)
    assert (three["buttons"], three["default"], three["focus"]) == ("&Yes|&No|&Cancel", "&Cancel", "&Cancel")
    german = "|&OK|&Abbrechen|&Ja|&Nein|Ab&brechen|&Wiederholen|&Ignorieren|"
    result, _, [de] = show_box(["key:N"], style=YES_NO, extra=[f"/buttons={german}"])
    assert (de["buttons"], result) == ("&Ja|&Nein", 7)


def test_time_out_chooses_the_first_button(show_box):
    started = time.monotonic()
    result, _, [record] = show_box(["leave"], style=YES_NO, extra=["/timeout=5000"])
    assert result == 6
    assert time.monotonic() - started >= 5.0
    assert record["closed"] == "1"


def test_no_close_flag_keeps_the_box_up_on_close(show_box):
    # The Close item is greyed, and a Close command that comes anyway (Alt+F4
    # or posted by another program) is ignored; Escape still closes.
    result, out, records = show_box(["close", "escape"], style=YES_NO, mode=MODE_NO_CLOSE, closewait=3,
                                    extra=["/report"])
    assert parse_key_values(out)["closeGreyed"] == "1"
    assert [r["closed"] for r in records] == ["0", "1"]
    assert result == 0


def test_other_messages_are_served_while_the_box_is_up(show_box):
    # boxdemo's thread timer goes on ticking inside the box's loop and types
    # the answer itself on its fifth tick; the owner window is disabled while
    # the box is up and enabled again after it.
    result, out, _ = show_box(["leave"], style=YES_NO, extra=["/owner", "/report", "/keys=wait,wait,wait,c:n"])
    values = parse_key_values(out)
    assert result == 7
    assert int(values["ticks"]) >= 5
    assert (values["ownerDisabled"], values["ownerEnabled"]) == ("1", "1")
    assert values["closeGreyed"] == "0"


@pytest.mark.parametrize("text, shown, bold", [
    ("<b>INTERNET DOWNLOAD</b><p><p>Size", r"INTERNET DOWNLOAD\n\nSize", "INTERNET DOWNLOAD"),
    ("<B>a</b> and <b>b</B>", "a and b", "a|b"),
    ("x</B>y<B>z", "xyz", ""),
    ("<B>a alone", "a alone", ""),
    (r"one\\ntwo\nthree<t>four", r"one\ntwo\\nthree\tfour", ""),
    ("<i>kept</i> as <it>is</it>", "<i>kept</i> as <it>is</it>", ""),
])
def test_markup_becomes_text_and_bold_runs(show_box, text, shown, bold):
    _, _, [record] = show_box(["escape"], style=0, text=text)
    assert (record["text"], record["bold"]) == (shown, bold)


def test_wrapper_heading_is_the_caption_in_bold(show_box):
    _, _, [record] = show_box(["enter"], style=0x30, caption="Attention", mode="0", text="Disk full.")
    assert record["caption"] == "Attention"
    assert record["text"] == r"ATTENTION\n\nDisk full.\n"
    assert record["bold"] == "ATTENTION"


def layout_of(out):
    v = parse_key_values(out)
    nums = lambda key: [int(n) for n in v[key].split(",")]
    buttons = []
    for line in values_of(out, "button1") + values_of(out, "button2") + values_of(out, "button3"):
        caption, rect = line.split(" ")[:2]
        buttons.append([int(n) for n in rect.split(",")])
    return v, nums("box"), nums("client"), nums("text"), nums("work"), nums("metrics"), buttons


@pytest.mark.parametrize("text, wide", [("Short.", False), ("A long line of words. " * 60, True)],
                         ids=["short", "long"])
def test_box_is_sized_and_placed_around_its_text(show_box, text, wide):
    _, out, _ = show_box(["escape"], style=3, text=text, extra=["/report"])
    v, box, client, textrect, work, (cx, cy, cap), buttons = layout_of(out)
    left, top, width, height = box
    cw, ch = client
    w = textrect[2]
    if wide:
        assert w == 610  # 600 at most, plus the control's 10
    margin = 64 if w < 200 else 32
    assert width == max(360, w + 2 * cx + 2 * margin + 54)
    # Centred by integer halves of the work area and of the box, each.
    assert left == work[0] + work[2] // 2 - width // 2 and top == work[1] + work[3] // 2 - height // 2
    # The text control is centred in the white area right of the band and
    # reaches down to 39 pixels above the client's bottom.
    assert textrect[0] == (cw - 54 - w) // 2 + 54
    assert textrect[1] + textrect[3] == ch - 39
    # Its measured height h follows from its top: (ch - 36 - h) div 2.
    candidates = [ch - 36 - 2 * textrect[1] - d for d in (0, 1)]
    assert any(height == h + 2 * cy + cap + 36 + (90 if h < 39 else 64) for h in candidates), (box, textrect)
    assert buttons == [[cw - 220, ch - 29, 70, 23], [cw - 150, ch - 29, 70, 23], [cw - 80, ch - 29, 70, 23]]


def test_developer_mode_moves_the_entry_question_aside(show_box, wine):
    text = "Do you want to store the new Entry in the list?"
    _, centred, _ = show_box(["escape"], style=YES_NO, text=text, extra=["/report"])
    _, aside, _ = show_box(["escape"], style=YES_NO, text=text, extra=["/report"], env={"DVX": "417"})
    _, other, _ = show_box(["escape"], style=YES_NO, text="Go on?", extra=["/report"], env={"DVX": "417"})
    box = lambda out: [int(n) for n in parse_key_values(out)["box"].split(",")]
    (x, y, w, h), (ax, ay, aw, ah) = box(centred), box(aside)
    assert (ax, ay, aw, ah) == (x + 150, y + 150, w, h)
    ox, oy, ow, oh = box(other)
    work = [int(n) for n in parse_key_values(other)["work"].split(",")]
    assert (ox, oy) == (work[0] + work[2] // 2 - ow // 2, work[1] + work[3] // 2 - oh // 2)


def test_hebrew_box_reads_right_to_left(show_box):
    _, out, [record] = show_box(["enter"], style=0, text="shalom", extra=["/charset=177", "/report"])
    v = parse_key_values(out)
    assert int(v["exStyle"], 16) & 0x2000      # WS_EX_RTLREADING
    assert int(v["textStyle"], 16) & 0x0002    # ES_RIGHT
    assert record["text"] == "shalom"


def test_band_icon_and_footer_are_painted(wine, programs, tmp_path):
    demo = wine.start(programs.win("boxdemo"), ["/style=16", "/caption=Error", "/text=Something failed.",
                                                 "/mode=1", "/report"])
    try:
        def reported():
            assert demo.running(), demo.output()
            return "closeGreyed=" in demo.output()
        wait_until(reported, 60, "the box's report", context=demo.output)
        time.sleep(0.5)  # the first paint
        v = parse_key_values(demo.output())
        x, y = (int(n) for n in v["origin"].split(","))
        cw, ch = (int(n) for n in v["client"].split(","))
        band = (0, 78, 152)
        assert wine.pixels(x + 2, y + 2, 1, 1) == [band]
        assert wine.pixels(x + 2, y + ch - 38, 1, 1) == [band]
        icon = wine.pixels(x + 11, y + 20, 32, 32)
        assert sum(p != band for p in icon) > 100, "no icon drawn on the band"
        assert wine.pixels(x + 60, y + 2, 1, 1) == [(255, 255, 255)]  # the text area (COLOR_WINDOW)
        assert wine.pixels(x + cw // 2, y + ch - 36, 1, 1) == [(255, 255, 255)]  # the white line
        with wine.drive_boxes(["enter"], tmp_path / "boxes.log") as driver:
            pass
        assert driver.records[0]["closed"] == "1"
        assert demo.wait(30) == 1
    finally:
        demo.kill()


def test_without_the_rich_text_library_the_system_box_asks_instead(wine, programs, tmp_path):
    # RICHED32.DLL cannot be loaded: the question still comes, plain, with
    # the same answers.
    env = {"WINEDLLOVERRIDES": BASE_DLL_OVERRIDES + ";riched32="}
    with wine.drive_boxes(["&No"], tmp_path / "boxes.log", box_class="#32770") as driver:
        result = wine.run(programs.win("boxdemo"), ["/style=36", "/caption=Demo Setup", "/mode=1",
                                                    "/text=Go <B>on</B>?<P>Now"], env=env, timeout=60)
    [record] = driver.records
    assert result.code == 7
    assert record["caption"] == "Demo Setup"
    assert "Go on?" in record["text"] and "Now" in record["text"] and "<" not in record["text"]

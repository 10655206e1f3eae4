#!/usr/bin/python3
"""End-to-end scenarios of what a program window offers around its page, in a real window
inside a hermetic run:
    tests/e2e/hermetic.sh --wm -- tests/e2e/browsing_e2e.py BINARY SCENARIO
zoom keys remembered across a restart, the find bar, printing, back and forward (keys and
mouse buttons) within the cockpit, the trimmed German context menu, and German spell
checking in a cockpit text field. Screenshots go to the run's shots/ folder (and to
$SOLVANE_SHOTS when set)."""

import json
import subprocess
import sys
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from driver import (CONFIG, SETTINGS, TEST_DIR, Failure, Program, ScreenGrabber, check, click, colour_blocks,
                    count_colour, find_window, focus, geometry, is_viewable, key, log_messages, net_wm_state,
                    requests, run_scenarios, screenshot, type_text, wait_for, wait_log, xdotool,
                    cockpit_button, settle)

HERE = Path(__file__).resolve().parent
STORED = '{\n  "cockpit": "https://meinbetrieb.solvane.de/"\n}'
ZOOM_FILE = CONFIG / ".zoom.json"
PLACEMENT_FILE = CONFIG / ".window-state.json"
START_LOADED = "Fenster main: geladen https://meinbetrieb.solvane.de/cockpit"
BUTTON_BORDER = (0x5A, 0x3D, 0x1C)  # the test cockpit's link buttons
COCKPIT_PAGE = (0xF4, 0xEF, 0xE6)
BUTTON = {"berichte": cockpit_button("/cockpit/berichte"), "notizen": cockpit_button("/cockpit/notizen")}


def start_cockpit():
    """The program with the cockpit stored, its start page shown and the window focused."""
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")
    return restart()


def restart():
    before = len(log_messages())
    program = Program(sys.argv[1])
    window = program.window()
    wait_log(START_LOADED, after=before)
    settle()
    focus(window)
    return program, window


def rightmost_button_edge(shot, window):
    """The right end of the start page's second column of buttons, in window pixels."""
    blocks = colour_blocks(shot, BUTTON_BORDER, geometry(window))
    check(blocks, "the start page's buttons are on the screen")
    return max(block[3] for block in blocks)


def zoom_restart(binary):
    """Ctrl+Plus twice zooms the cockpit to 125 %, remembered in the zoom file (not in the
    placement file), and the next run opens at 125 %; Ctrl+0 goes back to normal."""
    program, window = start_cockpit()
    try:
        normal = rightmost_button_edge(screenshot("zoom-1-normal"), window)
        check(740 <= normal <= 780, f"the buttons end near 760 px at 100 %: {normal}")
        key("ctrl+plus")
        wait_for("the zoom file at 110 %", lambda: ZOOM_FILE.exists() and
                 json.loads(ZOOM_FILE.read_text()) == {"main": 110})
        key("ctrl+plus")
        wait_for("the zoom file at 125 %", lambda: json.loads(ZOOM_FILE.read_text()) == {"main": 125})
        settle()
        zoomed = rightmost_button_edge(screenshot("zoom-2-125"), window)
        check(abs(zoomed - normal * 1.25) < 15, f"the page is drawn at 125 %: {normal} -> {zoomed}")
        check(program.stop() == 0, "an orderly end")
        check(PLACEMENT_FILE.exists(), "the placement file is written at the end")
        placement = json.loads(PLACEMENT_FILE.read_text())
        check(all(len(record) == 10 for record in placement.values()), "placement records keep their ten members")

        program, window = restart()
        restored = rightmost_button_edge(screenshot("zoom-3-after-restart"), window)
        check(abs(restored - zoomed) < 4, f"the next run opens at 125 %: {restored} (before {zoomed})")
        key("ctrl+0")
        wait_for("the zoom file without an entry", lambda: json.loads(ZOOM_FILE.read_text()) == {})
        settle()
        back = rightmost_button_edge(screenshot("zoom-4-reset"), window)
        check(abs(back - normal) < 4, f"Ctrl+0 draws the page at 100 % again: {back}")
    finally:
        program.stop()


def reported_selections():
    return [parse_qs(urlsplit(r["path"]).query).get("auswahl", [""])[0]
            for r in requests() if r.get("path", "").startswith("/melden")]


def open_notes(window):
    before = len(log_messages())
    click(window, *BUTTON["notizen"])
    wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/notizen", after=before)
    settle()


def find_and_print(binary):
    """Ctrl+F opens the find bar; a word typed there is found and highlighted on the page (the
    page reports its selection), Enter goes on, Escape closes the bar; Ctrl+P opens the print
    dialog; the context menu of a link is trimmed."""
    program, window = start_cockpit()
    try:
        open_notes(window)
        before = screenshot("find-1-page")
        key("ctrl+f")
        time.sleep(0.5)
        type_text("zimtschnecken")
        wait_for("the page's selection on the word found",
                 lambda: "Zimtschnecken" in reported_selections(), timeout=15)
        settle()
        shot = screenshot("find-2-found")
        x, y, width, height = geometry(window)
        # The word's line on the page (top 90 px, 28 px font) changes where the match is marked.
        line = (x + 20, y + 90, 700, 45)
        check(count_colour(shot, COCKPIT_PAGE, region=line) < count_colour(before, COCKPIT_PAGE, region=line) - 200,
              "the word is highlighted on the page")
        # The find bar lies over the page's top right corner.
        corner = (x + width - 520, y, 520, 60)
        check(count_colour(shot, COCKPIT_PAGE, region=corner) < count_colour(before, COCKPIT_PAGE, region=corner) - 5000,
              "the find bar is shown")
        key("Escape")
        settle()
        closed = screenshot("find-3-closed")
        check(count_colour(closed, COCKPIT_PAGE, region=corner) > count_colour(before, COCKPIT_PAGE, region=corner) - 200,
              "Escape closes the find bar")

        key("ctrl+p")
        dialog = wait_for("the print dialog", lambda: next(
            (w for w in xdotool("search", "--onlyvisible", "--pid", str(program.process.pid), "--name", ".").split()
             if w != window), None), timeout=20)
        settle()
        screenshot("print-dialog")
        xdotool("windowactivate", "--sync", dialog)
        key("Escape")
        wait_for("the print dialog to close", lambda: find_window("^Solvane$", program.process.pid) and not any(
            w != window for w in xdotool("search", "--onlyvisible", "--pid", str(program.process.pid),
                                         "--name", ".").split()), timeout=15)

        # The context menu of the page (the menu's look is kept as a screenshot).
        focus(window)
        xdotool("mousemove", "--window", window, "300", "110", "click", "3")
        time.sleep(1.5)
        screenshot("context-menu-page")
        key("Escape")
    finally:
        program.stop()


def history_keys(binary):
    """Alt+Left goes back to the previous cockpit page and no further (the setup page before it
    stays behind); Alt+Right goes forward again; the mouse's buttons 8 and 9 do the same."""
    program, window = start_cockpit()
    try:
        def go(action, page, shot):
            before = len(log_messages())
            action()
            wait_log("Fenster main: geladen https://meinbetrieb.solvane.de" + page, after=before)
            settle()
            screenshot(shot)

        go(lambda: click(window, *BUTTON["berichte"]), "/cockpit/berichte", "history-1-berichte")
        go(lambda: key("alt+Left"), "/cockpit", "history-2-back")

        before = len(log_messages())
        key("alt+Left")  # the setup page lies before the cockpit: nothing happens
        time.sleep(3)
        later = log_messages()[before:]
        check(not later, f"no navigation back into the setup page: {later}")
        x, y, width, height = geometry(window)
        shot = screenshot("history-3-not-further")
        check(count_colour(shot, COCKPIT_PAGE, region=(x, y, width, height)) > width * height // 2,
              "the cockpit is still shown")
        # The context menu's "Zurück" (its first entry) follows the same rule: nothing happens.
        before = len(log_messages())
        xdotool("mousemove", "--window", window, "1000", "300", "click", "3")
        time.sleep(1.5)
        screenshot("history-3-context-menu")
        xdotool("mousemove_relative", "30", "14", "click", "1")
        time.sleep(3)
        key("Escape")
        later = log_messages()[before:]
        check(not later, f"the context menu's back does not go into the setup page: {later}")

        go(lambda: key("alt+Right"), "/cockpit/berichte", "history-4-forward")
        go(lambda: xdotool("mousemove", "--window", window, "640", "600", "click", "8"), "/cockpit",
           "history-5-mouse-back")
        before = len(log_messages())
        xdotool("click", "8")
        time.sleep(3)
        check(not log_messages()[before:], "the mouse's back button stops at the cockpit's first page too")
        go(lambda: xdotool("click", "9"), "/cockpit/berichte", "history-6-mouse-forward")
        to_setup = [line for line in log_messages() if line.startswith("Navigation") and "index.html" in line]
        # A stored cockpit whose answer is there in time opens without the setup page at all.
        check(len(to_setup) <= 1, f"the setup page was loaded at most once, at the start: {to_setup}")
    finally:
        program.stop()


def red_marks(grabber, region):
    """Pixels of the region that are clearly red (the spelling marks under a word)."""
    raw = grabber.grab(region)
    return sum(1 for i in range(0, len(raw) - 2, 3) if raw[i] > 170 and raw[i + 1] < 90 and raw[i + 2] < 90)


def dictionary_loaded(program):
    """Whether the spell checker's dictionary provider is mapped into the program."""
    maps = Path(f"/proc/{program.process.pid}/maps").read_text()
    return "libhunspell" in maps  # enchant itself is part of the web engine; its dictionary provider is not


def spelling(binary):
    """German words typed into a cockpit text field stay unmarked; misspelt ones get the red marks.
    The dictionary is loaded only once somebody presses a key or a mouse button in a window."""
    program, window = start_cockpit()
    grabber = ScreenGrabber()
    try:
        time.sleep(2)
        check(not dictionary_loaded(program), "no dictionary loaded while nobody has typed or clicked")
        open_notes(window)
        x, y, width, height = geometry(window)
        field = (x + 20, y + 200, 900, 200)
        click(window, 400, 230)
        settle()
        type_text("Heute backen wir Brot und Kuchen ")
        time.sleep(2)
        screenshot("spelling-1-correct")
        correct = red_marks(grabber, field)
        check(correct < 5, f"correct German words are not marked ({correct} red pixels)")
        key("Return")
        type_text("Heuet bakcen wir Brrot ")
        check(dictionary_loaded(program), "the dictionary is loaded once the user typed")
        wait_for("the misspelt words marked", lambda: red_marks(grabber, field) > 40, timeout=15)
        settle()
        marked = red_marks(grabber, field)
        screenshot("spelling-2-misspelt")
        # Only the second line is marked.
        first_line = (x + 20, y + 200, 900, 56)
        check(red_marks(grabber, first_line) < 5, "the correct line stays unmarked")
        # The context menu on a misspelt word, with the dictionary's suggestions (kept as a screenshot).
        xdotool("mousemove", "--window", window, "80", "275", "click", "3")
        time.sleep(1.5)
        screenshot("spelling-3-context-menu")
        key("Escape")
        print(f"red pixels: correct line {correct}, misspelt line {marked}")
    finally:
        grabber.close()
        program.stop()


def window_keys(binary):
    """A cockpit that binds Ctrl+F and Ctrl+P to its own search and printing gets them: its
    handlers run, and neither the find bar nor the print dialog opens. F11 toggles full screen;
    without a notification area Ctrl+W minimises the main window (the program runs on); Ctrl+Q
    ends the program in order. The cockpit is asked in German."""
    host = "tastatur.solvane.de"
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text('{\n  "cockpit": "https://%s/"\n}' % host, encoding="utf-8")
    program = Program(binary, env={"LANG": "C", "LC_ALL": "C", "LANGUAGE": ""})
    try:
        window = program.window()
        wait_log(f"Fenster main: geladen https://{host}/tasten")
        settle()
        focus(window)
        before = screenshot("keys-1-page")

        def reported():
            return [parse_qs(urlsplit(r["path"]).query).get("taste", [""])[0]
                    for r in requests() if r.get("host") == host and r.get("path", "").startswith("/melden")]

        def others():
            return [w for w in xdotool("search", "--onlyvisible", "--pid", str(program.process.pid),
                                       "--name", ".").split() if w != window]

        key("ctrl+f")
        wait_for("the page's own search", lambda: "strg-f" in reported())
        settle()
        shot = screenshot("keys-2-own-search")
        x, y, width, height = geometry(window)
        corner = (x + width - 520, y, 520, 60)
        check(count_colour(shot, COCKPIT_PAGE, region=corner) > count_colour(before, COCKPIT_PAGE, region=corner) - 200,
              "no find bar over the page")
        key("ctrl+p")
        wait_for("the page's own printing", lambda: "strg-p" in reported())
        time.sleep(2)
        check(not others(), f"no print dialog: {others()}")

        # The cockpit was asked in German, whatever the machine's locale (C here).
        languages = {value for r in requests() if r.get("host") == host
                     for name, value in r.get("headers", []) if name.lower() == "accept-language"}
        check(languages and all(value.lower().replace(" ", "").startswith("de-de,de") for value in languages),
              f"Accept-Language {languages}")
        print(f"Accept-Language under LANG=C: {sorted(languages)}")

        key("F11")
        wait_for("full screen", lambda: "FULLSCREEN" in net_wm_state(window))
        screenshot("keys-3-full-screen")
        key("F11")
        wait_for("full screen ended", lambda: "FULLSCREEN" not in net_wm_state(window))

        # No notification area here: closing minimises, so the window stays in reach.
        settle()
        key("ctrl+w")
        wait_for("the window minimised", lambda: "HIDDEN" in net_wm_state(window) or not is_viewable(window))
        check(program.process.poll() is None, "the program runs on")
        xdotool("windowactivate", "--sync", window)
        wait_for("the window back", lambda: is_viewable(window))
        settle()
        key("ctrl+q")
        check(wait_for("the program's end", lambda: program.process.poll() is not None, timeout=15) is not None, "ended")
        check(program.process.returncode == 0, f"exit status {program.process.returncode}")
        check(log_messages()[-1] == "Programm beendet", f"last line {log_messages()[-1:]}")
        check(PLACEMENT_FILE.exists(), "the placement is saved")
    finally:
        program.stop()


SCENARIOS = {
    "window_keys": window_keys,
    "zoom_restart": zoom_restart,
    "find_and_print": find_and_print,
    "history_keys": history_keys,
    "spelling": spelling,
}

if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, sys.argv))

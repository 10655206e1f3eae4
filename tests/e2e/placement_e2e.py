#!/usr/bin/python3
"""End-to-end scenarios of the window placement memory, inside a hermetic run:
    tests/e2e/hermetic.sh --wm -- tests/e2e/placement_e2e.py BINARY SCENARIO
Real windows under a window manager, moved and resized from outside as a user
would, the program ended in each orderly way, and the real placement file."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

from driver import (CONFIG, SETTINGS, Program, check, click, cockpit_button, needs, focus, is_viewable, key,
                    log_messages, run_second, screenshot, wait_for, wait_log, window_ids)

HERE = Path(__file__).resolve().parent
PLACEMENT = CONFIG / ".window-state.json"
MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
STORED = '{\n  "cockpit": "https://meinbetrieb.solvane.de/"\n}'
NEW_WINDOW_BUTTON = cockpit_button("/cockpit/bericht?fenster=1", "blank")  # on the test cockpit's start page


# --- the file ------------------------------------------------------------------------

def placement_bytes():
    return PLACEMENT.read_bytes() if PLACEMENT.exists() else None


def placement():
    """The file's records, checked for the exact format the program writes."""
    text = placement_bytes().decode("utf-8")
    memory = json.loads(text)
    # Two blanks per level, one member per line, ": " and "," at line ends, no final line feed.
    check(text == json.dumps(memory, indent=2, ensure_ascii=False), f"the file's layout: {text!r}")
    for label, record in memory.items():
        check(list(record) == MEMBERS, f"members of {label}: {list(record)}")
    return memory


def record(x, y, width, height, prev_x=0, prev_y=0, maximized=False, extra=None):
    value = {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
             "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False}
    value.update(extra or {})
    return value


def write_placement(text):
    PLACEMENT.parent.mkdir(parents=True, exist_ok=True)
    PLACEMENT.write_text(text, encoding="utf-8")


# --- windows as the window manager shows them ---------------------------------------

def frame(window):
    """The outer frame's position and the client area's size, as the placement file counts them."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
    width, height = int(values["Width"]), int(values["Height"])
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    left, _, top, _ = ([int(v) for v in out.split("=")[1].split(",")] if "=" in out else [0, 0, 0, 0])
    return x - left, y - top, width, height


def move(window, x, y, width=None, height=None):
    """Moves the frame to x, y (and sizes the client area) as a user would, and waits for it."""
    if width:
        subprocess.run(["wmctrl", "-i", "-r", window, "-e", f"0,-1,-1,{width},{height}"], check=True)
        wait_for("the new size", lambda: frame(window)[2:] == (width, height), timeout=10)
    subprocess.run(["wmctrl", "-i", "-r", window, "-e", f"0,{x},{y},-1,-1"], check=True)
    wait_for(f"the window at {x},{y}", lambda: frame(window)[:2] == (x, y), timeout=10)
    time.sleep(0.3)  # the program takes window events when the loop is idle


def wm_state(window):
    return subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout


def is_maximised(window):
    state = wm_state(window)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def set_maximised(window, on):
    action = "add" if on else "remove"
    subprocess.run(["wmctrl", "-i", "-r", window, "-b", f"{action},maximized_vert,maximized_horz"], check=True)
    wait_for("the maximised state", lambda: is_maximised(window) == on, timeout=10)
    time.sleep(0.3)


def shown_window(program):
    window = program.window()
    wait_for("the window on screen", lambda: is_viewable(window), timeout=10)
    time.sleep(0.5)  # the window manager has placed it
    return window


# --- the orderly ends ----------------------------------------------------------------

def end_by_signal(number):
    def end(program):
        program.process.send_signal(number)
        return program.process.wait(15)
    return end


def end_by_tray(program):
    """"Solvane beenden" in the tray menu, through a watcher on the session bus."""
    from program_e2e import Item, Watcher
    watcher = Watcher()
    try:
        Item(watcher.registered()).choose("Solvane beenden")
        return program.process.wait(15)
    finally:
        watcher.stop()


# Every orderly end saves the same way; the round trip runs through each entry. The tray's
# entry needs a session bus (the round trip runs under dbus-run-session).
ORDERLY_ENDS = {
    "SIGTERM": end_by_signal(signal.SIGTERM),
    "SIGINT": end_by_signal(signal.SIGINT),
    "SIGHUP": end_by_signal(signal.SIGHUP),
    "tray": end_by_tray,
}


def end_in_order(program, way):
    status = ORDERLY_ENDS[way](program)
    check(status == 0, f"{way}: exit status {status}")
    check(log_messages()[-1] == "Programm beendet", f"{way}: last line {log_messages()[-1]}")


# --- scenarios -----------------------------------------------------------------------

@needs("bus")  # its ends include the tray's quit entry
def round_trip(binary):
    """Moved and resized, ended in each orderly way, started again: where it was, the size it had.
    SIGKILL loses only that run's changes."""
    check(placement_bytes() is None, "no file at first")
    places = [(210, 140, 1100, 700), (90, 60, 1000, 720), (400, 220, 1200, 760), (150, 100, 1050, 680)]
    for index, way in enumerate(ORDERLY_ENDS):
        x, y, width, height = places[index % len(places)]
        program = Program(binary)
        window = shown_window(program)
        move(window, x, y, width, height)
        end_in_order(program, way)
        memory = placement()
        check(list(memory) == ["main"], f"{way}: labels {list(memory)}")
        main = memory["main"]
        check((main["x"], main["y"], main["width"], main["height"]) == (x, y, width, height), f"{way}: {main}")
        check(main["visible"] is True and main["decorated"] is True and not main["maximized"], f"{way}: {main}")

        again = Program(binary)
        window = shown_window(again)
        check(frame(window) == (x, y, width, height), f"after {way}: {frame(window)} instead of {(x, y, width, height)}")
        screenshot(f"round-trip-{way}")
        end_in_order(again, "SIGTERM")

    before = placement_bytes()
    program = Program(binary)
    window = shown_window(program)
    move(window, 30, 20, 990, 650)
    program.process.kill()
    program.process.wait(10)
    check(placement_bytes() == before, "SIGKILL leaves the file as it was")
    again = Program(binary)
    window = shown_window(again)
    check(frame(window) == (x, y, width, height), f"after SIGKILL: {frame(window)}")
    end_in_order(again, "SIGTERM")


def maximised_and_minimised(binary):
    """Maximised at the end: opens maximised and un-maximises to its earlier place.
    Minimised at the end: the record holds the place and size from before."""
    program = Program(binary)
    window = shown_window(program)
    move(window, 300, 200, 1000, 700)
    set_maximised(window, True)
    end_in_order(program, "SIGTERM")
    main = placement()["main"]
    check(main["maximized"] is True, f"maximised: {main}")
    check((main["prev_x"], main["prev_y"], main["width"], main["height"]) == (300, 200, 1000, 700), f"{main}")

    # Opening maximised moves the window: the memory ignores what applying it causes.
    for run in ("again", "once more"):
        program = Program(binary)
        window = shown_window(program)
        wait_for("the window maximised", lambda: is_maximised(window), timeout=10)
        if run == "again":
            end_in_order(program, "SIGTERM")
            check(placement()["main"] == main, f"unchanged by opening maximised: {placement()['main']}")
    screenshot("opened-maximised")
    set_maximised(window, False)
    wait_for("the earlier place", lambda: frame(window) == (300, 200, 1000, 700), timeout=10)

    subprocess.run(["xdotool", "windowminimize", "--sync", window], check=True)
    wait_for("the window minimised", lambda: not is_viewable(window), timeout=10)
    end_in_order(program, "SIGTERM")
    main = placement()["main"]
    check((main["x"], main["y"], main["width"], main["height"], main["maximized"]) == (300, 200, 1000, 700, False),
          f"minimised: {main}")


def unusable_files(binary):
    """An unusable file gives an empty memory; the next orderly end writes a valid one.
    A member the program does not know is ignored and gone after the save."""
    complete = json.dumps({"main": record(120, 90, 1000, 700)}, indent=2)
    missing_prev_y = complete.replace('"prev_y": 0,\n', "")
    for name, text in (("not JSON", '{"main": {'), ("without prev_y", missing_prev_y)):
        write_placement(text)
        program = Program(binary)
        window = shown_window(program)
        _, _, width, height = frame(window)
        check((width, height) == (1280, 860), f"{name}: the default size, not {width}x{height}")
        end_in_order(program, "SIGTERM")
        check(list(placement()) == ["main"], f"{name}: a valid file after the end")

    write_placement(json.dumps({"main": record(120, 90, 1000, 700, extra={"zukunft": [1, 2]})}, indent=2))
    program = Program(binary)
    window = shown_window(program)
    check(frame(window) == (120, 90, 1000, 700), f"with an extra member: {frame(window)}")
    end_in_order(program, "SIGTERM")
    check("zukunft" not in placement()["main"], "the extra member is gone")


def quiet_start(binary):
    """--autostart with a saved record: hidden; shown later with the saved size and place."""
    write_placement(json.dumps({"main": record(160, 110, 1000, 700)}, indent=2))
    program = Program(binary, "--autostart")
    wait_log("Programm bereit")
    time.sleep(1.0)
    check(not [w for w in window_ids("^Solvane$") if is_viewable(w)], "no window is shown")
    status, _, errors = run_second(binary)  # the tray's left click does the same
    check(status == 0, errors)
    window = shown_window(program)
    check(frame(window) == (160, 110, 1000, 700), f"shown at {frame(window)}")
    end_in_order(program, "SIGTERM")
    check(placement()["main"] == record(160, 110, 1000, 700), f"{placement()['main']}")


def extra_window(binary):
    """An extra cockpit window gets a record of its own under its label, applied when it opens again."""
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")

    def open_extra(binary):
        before = len(log_messages())
        program = Program(binary)
        window = shown_window(program)
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=before)
        time.sleep(0.8)
        focus(window)
        click(window, *NEW_WINDOW_BUTTON)
        extra = wait_for("the extra window",
                         lambda: [w for w in window_ids("Solvane$") if w != window and is_viewable(w)])[0]
        time.sleep(0.5)
        return program, window, extra

    program, window, extra = open_extra(binary)
    move(extra, 420, 260, 900, 650)
    focus(extra)
    key("alt+F4")  # closed before the end: its record stays
    wait_for("the extra window to close", lambda: not is_viewable(extra))
    end_in_order(program, "SIGTERM")
    memory = placement()
    check(list(memory) == ["main", "ansicht-1"], f"labels {list(memory)}")
    extra_record = memory["ansicht-1"]
    check((extra_record["x"], extra_record["y"], extra_record["width"], extra_record["height"]) == (420, 260, 900, 650),
          f"ansicht-1: {extra_record}")

    program, window, extra = open_extra(binary)
    check(frame(extra) == (420, 260, 900, 650), f"ansicht-1 opened at {frame(extra)}")
    end_in_order(program, "SIGTERM")


def session_end(binary):
    """The desktop session ends and takes the display: the program saves, logs its end and ends with 0."""
    program = Program(binary)
    window = shown_window(program)
    move(window, 250, 170, 1050, 690)
    xvfb = subprocess.run(["pgrep", "-x", "Xvfb"], capture_output=True, text=True).stdout.split()
    check(len(xvfb) == 1, f"one X server: {xvfb}")
    os.kill(int(xvfb[0]), signal.SIGTERM)
    status = program.process.wait(15)
    check(status == 0, f"exit status {status}")
    check(log_messages()[-1] == "Programm beendet", f"last line {log_messages()[-1]}")
    main = placement()["main"]
    check((main["x"], main["y"], main["width"], main["height"]) == (250, 170, 1050, 690), f"{main}")


# --- two monitors --------------------------------------------------------------------

class Display:
    """A nested X server with a window manager: Xephyr places the screens of its Xinerama
    side by side (Xvfb puts them all at 0,0, and its RandR ignores added monitors)."""

    def __init__(self, *screens):
        read, write = os.pipe()
        args = ["Xephyr", "-displayfd", str(write), "+xinerama", "-extension", "RANDR", "-nolisten", "tcp"]
        x = 0
        for width, height in screens:
            args += ["-screen", f"{width}x{height}+{x}+0"]
            x += width
        self.server = subprocess.Popen(args, pass_fds=(write,), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        check(number, "Xephyr did not start")
        self.host = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = ":" + number
        self.wm = None
        wait_for("the window manager", self._window_manager_up, timeout=40)
        time.sleep(0.3)

    def _window_manager_up(self):
        # A window manager that gave up at its start (the new server not yet answering on a
        # busy machine) is started again rather than waited for.
        if self.wm is None or self.wm.poll() is not None:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                             text=True).stdout

    def close(self):
        for process in (self.wm, self.server):
            process.terminate()
            process.wait(10)
        os.environ["DISPLAY"] = self.host


@needs("xvfb")  # it nests its own X servers
def monitors(binary):
    """Saved on the second monitor: opens there. With that monitor gone: the size, not the place."""
    display = Display((1600, 900), (1600, 900))
    try:
        program = Program(binary)
        window = shown_window(program)
        move(window, 1750, 80, 1100, 700)
        end_in_order(program, "SIGTERM")
        check((placement()["main"]["x"], placement()["main"]["y"]) == (1750, 80), f"{placement()['main']}")
        program = Program(binary)
        window = shown_window(program)
        check(frame(window) == (1750, 80, 1100, 700), f"on the second monitor: {frame(window)}")
        end_in_order(program, "SIGTERM")
    finally:
        display.close()

    display = Display((1600, 900))
    try:
        program = Program(binary)
        window = shown_window(program)
        x, y, width, height = frame(window)
        check((width, height) == (1100, 700), f"the saved size, not {width}x{height}")
        check(0 <= x and x + width <= 1600, f"on the one monitor: {frame(window)}")
        end_in_order(program, "SIGTERM")
    finally:
        display.close()


def outer(window):
    """The whole frame on the screen: left, top, right and bottom edge (exclusive)."""
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    left, right, top, bottom = ([int(v) for v in out.split("=")[1].split(",")] if "=" in out else [0, 0, 0, 0])
    x, y, width, height = frame(window)
    return x, y, x + left + width + right, y + top + height + bottom


def fits(window, screen=(1366, 768)):
    left, top, right, bottom = outer(window)
    return left >= 0 and top >= 0 and right <= screen[0] and bottom <= screen[1]


@needs("small-screen")
def small_screen(binary):
    """On a 1366×768 laptop screen the main window (1280×860 by default) and an extra window
    (1000×800) open shrunk to fit, their frames fully on the screen; a placement saved on a
    larger monitor is fitted the same way when it is applied."""
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")
    program = Program(binary)
    try:
        window = shown_window(program)
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        wait_for(f"the main window on the screen: {outer(window)}", lambda: fits(window), timeout=10)
        screenshot("small-1-main")
        print(f"main window on 1366x768: frame {outer(window)}, client {frame(window)}")
        time.sleep(0.5)
        focus(window)
        click(window, *NEW_WINDOW_BUTTON)
        extra = wait_for("the extra window",
                         lambda: [w for w in window_ids("Solvane$") if w != window and is_viewable(w)])[0]
        wait_for(f"the extra window on the screen: {outer(extra)}", lambda: fits(extra), timeout=10)
        screenshot("small-2-extra")
        print(f"extra window on 1366x768: frame {outer(extra)}, client {frame(extra)}")
        end_in_order(program, "SIGTERM")

        # Saved on a large monitor: larger than this screen, partly off it.
        write_placement(json.dumps({"main": record(300, 200, 1600, 1000)}, indent=2))
        program = Program(binary)
        window = shown_window(program)
        wait_for(f"the restored window on the screen: {outer(window)}", lambda: fits(window), timeout=10)
        screenshot("small-3-restored")
        print(f"restored window on 1366x768: frame {outer(window)}, client {frame(window)}")
        x, y, width, height = frame(window)
        check(width >= 960 and height >= 640, f"not below the minimum: {width}x{height}")
    finally:
        program.stop()


SCENARIOS = {
    "small_screen": small_screen,
    "round_trip": round_trip,
    "maximised_and_minimised": maximised_and_minimised,
    "unusable_files": unusable_files,
    "quiet_start": quiet_start,
    "extra_window": extra_window,
    "session_end": session_end,
    "monitors": monitors,
}

if __name__ == "__main__":
    from driver import run_scenarios
    sys.exit(run_scenarios(SCENARIOS, sys.argv))

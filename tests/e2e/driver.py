"""Drives the real program in a hermetic run (tests/e2e/hermetic.sh --wm): starts it,
waits for its log lines, types and clicks with xdotool, takes screenshots, and reads
the settings file, the download folder and the test cockpit's request record.
Python 3 standard library plus xdotool, xprop and ImageMagick."""

import ctypes
import ctypes.util
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

HOME = Path(os.environ.get("HOME", "/nonexistent"))
CONFIG = Path(os.environ.get("XDG_CONFIG_HOME", HOME / ".config")) / "com.solvane.desktop"
LOG = Path(os.environ.get("XDG_DATA_HOME", HOME / ".local/share")) / "com.solvane.desktop/logs/programm.log"
SETTINGS = CONFIG / "einstellungen.json"
TEST_DIR = Path(os.environ.get("SOLVANE_TEST_DIR", "/nonexistent"))
REQUESTS = Path(os.environ.get("SOLVANE_COCKPIT_REQUESTS", "/nonexistent"))


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


# --- the event log -------------------------------------------------------------------

def log_messages():
    """The messages of the event log, without their seconds."""
    if not LOG.exists():
        return []
    return [line.split(" ", 1)[1] if " " in line else line
            for line in LOG.read_text(encoding="utf-8").splitlines()]


def wait_log(pattern, timeout=20.0, after=0):
    """Waits for a log message (regular expression, whole message) past index `after`."""
    regex = re.compile(pattern)
    def found():
        messages = log_messages()
        for index in range(after, len(messages)):
            if regex.fullmatch(messages[index]):
                return index + 1
        return None
    return wait_for("log line " + pattern, found, timeout)


def log_text():
    return LOG.read_text(encoding="utf-8") if LOG.exists() else ""


# --- the program ---------------------------------------------------------------------

class Program:
    def __init__(self, binary, *args, env=None):
        self.binary = binary
        environment = dict(os.environ)
        environment.update(env or {})
        self.stderr_path = TEST_DIR / f"stderr-{int(time.monotonic() * 1000)}.log"
        self.process = subprocess.Popen([binary, *args], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "wb"))

    def window(self, timeout=20.0):
        return wait_for("the program window", lambda: find_window("^Solvane$", self.process.pid), timeout)

    def stop(self):
        """Ends the program as the session does (SIGTERM); answers its exit status."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def run_second(binary, *args, timeout=10.0, env=None):
    """A second start: returns its exit status and its wall time."""
    environment = dict(os.environ)
    environment.update(env or {})
    started = time.monotonic()
    result = subprocess.run([binary, *args], env=environment, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=timeout)
    return result.returncode, time.monotonic() - started, result.stderr.decode(errors="replace")


def program_pids(binary):
    """Processes of the program itself (not its web processes)."""
    name = os.path.basename(binary)
    result = subprocess.run(["pgrep", "-x", name], capture_output=True, text=True)
    return [int(p) for p in result.stdout.split()]


# --- windows and input ---------------------------------------------------------------

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def find_window(name_regex, pid=None):
    args = ["search", "--onlyvisible", "--name", name_regex]
    if pid:
        args = ["search", "--onlyvisible", "--pid", str(pid), "--name", name_regex]
    ids = xdotool(*args).split()
    return ids[0] if ids else None


def window_ids(name_regex):
    return xdotool("search", "--name", name_regex).split()


def geometry(window):
    """Position and size of the window's client area on the screen (xwininfo's absolute corner:
    xdotool's answer is off by the frame under some window managers)."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))


def is_viewable(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return "Map State: IsViewable" in out


def net_wm_state(window):
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return out


def active_window():
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
    match = re.search(r"0x[0-9a-f]+", out)
    return int(match.group(0), 16) if match else None


def focus(window):
    xdotool("windowactivate", "--sync", window)


def close_window(window):
    """Closes the window with the window manager's Alt+F4 once it has the focus (a busy
    machine may hand the focus over after the key, which then goes elsewhere), and waits
    until it is gone from the screen."""
    focus(window)
    wait_for("the window to have the focus", lambda: active_window() == int(window), timeout=10)
    key("alt+F4")
    try:
        wait_for("the window to hide", lambda: not is_viewable(window), timeout=8)
    except Failure:
        # The window manager can miss a key while it is still busy with an earlier request to
        # raise the window; a user then presses again.
        focus(window)
        wait_for("the window to have the focus", lambda: active_window() == int(window), timeout=10)
        key("alt+F4")
        wait_for("the window to hide", lambda: not is_viewable(window), timeout=12)


def type_text(text):
    xdotool("type", "--delay", "30", text)


def key(*names):
    xdotool("key", "--delay", "50", *names)


def click(window, x, y):
    """Clicks at a point of the window's client area."""
    xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")


# --- the screen ----------------------------------------------------------------------

def screenshot(name, folder=None):
    folder = Path(folder) if folder else TEST_DIR / "shots"
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"{name}.png"
    subprocess.run(["import", "-window", "root", str(path)], check=True, capture_output=True)
    extra = os.environ.get("SOLVANE_SHOTS")
    if extra:
        Path(extra).mkdir(parents=True, exist_ok=True)
        shutil.copy(path, Path(extra) / path.name)
    return path


def count_colour(path, rgb, tolerance=12, region=None):
    """How many pixels of the screenshot (or of a region x, y, w, h) have about this colour."""
    args = ["convert", str(path)]
    if region:
        x, y, w, h = region
        args += ["-crop", f"{w}x{h}+{x}+{y}"]
    raw = subprocess.run(args + ["-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    r0, g0, b0 = rgb
    count = 0
    for i in range(0, len(raw) - 2, 3):
        if abs(raw[i] - r0) <= tolerance and abs(raw[i + 1] - g0) <= tolerance and abs(raw[i + 2] - b0) <= tolerance:
            count += 1
    return count


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class ScreenGrabber:
    """Reads part of the screen straight from the X server (XGetImage): a few milliseconds a
    grab, quick enough to catch what a window shows for half a second, where a screenshot
    through ImageMagick may take longer than that. Expects the 24-bit TrueColor screen of Xvfb."""

    def __init__(self):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        check(self.display, "the X display opens")
        self.root = x11.XDefaultRootWindow(self.display)

    def grab(self, region):
        """The region (x, y, w, h) of the screen as RGB bytes."""
        x, y, w, h = region
        image = self.x11.XGetImage(self.display, self.root, x, y, w, h, ctypes.c_ulong(-1).value, 2)  # ZPixmap
        check(image and image.contents.bits_per_pixel == 32, "a 32-bit screen image")
        try:
            stride, data = image.contents.bytes_per_line, image.contents.data
            raw = b"".join(ctypes.string_at(data + row * stride, w * 4) for row in range(h))
        finally:
            self.x11.XDestroyImage(image)
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]  # BGRX
        return bytes(rgb)

    def fingerprint(self):
        """A digest of the whole screen, to tell whether anything on it changed."""
        w, h = self.x11.XDisplayWidth(self.display, 0), self.x11.XDisplayHeight(self.display, 0)
        image = self.x11.XGetImage(self.display, self.root, 0, 0, w, h, ctypes.c_ulong(-1).value, 2)
        check(image, "a screen image")
        try:
            return hashlib.sha1(ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h)).digest()
        finally:
            self.x11.XDestroyImage(image)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def settle(timeout=4.0, interval=0.15, quiet=3):
    """Waits until the screen has stopped changing, so that the web view has painted what the
    last step changed: `quiet` grabs in a row alike, `interval` apart (a busy machine paints
    later, and the wait grows with it). A screen that keeps moving (a spinner) ends the wait
    after `timeout`; that is no failure, the checks that follow say what they need."""
    grabber = ScreenGrabber()
    try:
        deadline = time.monotonic() + timeout
        last, alike = None, 0
        while time.monotonic() < deadline:
            time.sleep(interval)
            current = grabber.fingerprint()
            alike = alike + 1 if current == last else 0
            if alike >= quiet - 1:
                return
            last = current
    finally:
        grabber.close()


def count_in(rgb_bytes, rgb, tolerance=12):
    """How many pixels of raw RGB bytes have about this colour."""
    r0, g0, b0 = rgb
    return sum(1 for i in range(0, len(rgb_bytes) - 2, 3)
               if abs(rgb_bytes[i] - r0) <= tolerance and abs(rgb_bytes[i + 1] - g0) <= tolerance
               and abs(rgb_bytes[i + 2] - b0) <= tolerance)


def colour_blocks(path, rgb, region, least=40, tolerance=12):
    """Bands of rows of a region (x, y, w, h) in which at least `least` pixels have about this
    colour, top to bottom: (top, bottom, left, right) in the region's coordinates."""
    x0, y0, w, h = region
    raw = subprocess.run(["convert", str(path), "-crop", f"{w}x{h}+{x0}+{y0}", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    r0, g0, b0 = rgb
    blocks, current = [], None
    for y in range(h):
        row = raw[y * w * 3:(y + 1) * w * 3]
        xs = [x for x in range(w) if abs(row[3 * x] - r0) <= tolerance and abs(row[3 * x + 1] - g0) <= tolerance
              and abs(row[3 * x + 2] - b0) <= tolerance]
        if len(xs) >= least:
            if current and current[1] == y - 1:
                current = [current[0], y, min(current[2], xs[0]), max(current[3], xs[-1])]
            else:
                if current:
                    blocks.append(tuple(current))
                current = [y, y, xs[0], xs[-1]]
    if current:
        blocks.append(tuple(current))
    return blocks


def pixel(path, x, y):
    """The colour of one pixel of the screenshot."""
    raw = subprocess.run(["convert", str(path), "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return tuple(raw[:3])


# --- the cockpit and the browser recorder --------------------------------------------

COCKPIT_SERVER = Path(__file__).resolve().parents[2] / "cockpit/server.py"
_layout = []


def cockpit_button(target, kind="link"):
    """The centre (page coordinates) of the link button of the test cockpit's start page that
    leads to `target` (a button's id for kind "button"; "blank" for a link to a new window),
    from the cockpit's own layout (server.py --print-layout), so that no test copies it."""
    if not _layout:
        out = subprocess.run([sys.executable, str(COCKPIT_SERVER), "--print-layout"], capture_output=True,
                             text=True, check=True).stdout
        _layout.extend(line.split() for line in out.splitlines() if line and not line.startswith("#"))
    for _nr, _left, _top, _width, _height, x, y, button_kind, button_target in _layout:
        if button_kind == kind and button_target == target:
            return int(x), int(y)
    raise Failure(f"the test cockpit has no {kind} button to {target}")


def requests():
    if not REQUESTS.exists():
        return []
    return [json.loads(line) for line in REQUESTS.read_text(encoding="utf-8").splitlines() if line.strip()]


def wait_request(predicate, what, timeout=20.0):
    return wait_for(what, lambda: next((r for r in requests() if predicate(r)), None), timeout)


def settings_text():
    return SETTINGS.read_bytes().decode("utf-8") if SETTINGS.exists() else None


# What a scenario needs from the harness, beside Xvfb with a window manager (tests/e2e/CMakeLists.txt):
#   bus     a private session bus (dbus-run-session) and the system's Python, which has python3-gi
#   xvfb    a plain Xvfb without a window manager (the scenario nests its own X servers)
#   alone   nothing else runs beside it: it times a user's hand, which a busy machine stretches
#   package run by tests/e2e/package_test.sh with the built package, not as a test of its own
# bus: a private session bus; xvfb: no window manager; alone: nothing runs beside it; package:
# run by package_test.sh; small-screen: a 1366x768 Xvfb screen, as on a small laptop.
NEEDS = ("bus", "xvfb", "alone", "package", "small-screen")


def needs(*words):
    """Marks a scenario function with what it needs (see NEEDS)."""
    for word in words:
        check(word in NEEDS, f"unknown need {word}")

    def mark(function):
        function.needs = words
        return function
    return mark


def run_scenarios(scenarios, argv):
    """`X_e2e.py BINARY NAME` runs one scenario and exits 0 or 1. `X_e2e.py --list` prints one
    line per scenario, its name and its needs: the build makes one test of each, so that the
    scenarios are named only here."""
    if argv[1:] == ["--list"]:
        for name, scenario in scenarios.items():
            print(" ".join([name, *getattr(scenario, "needs", ())]))
        return 0
    binary, name = argv[1], argv[2]
    scenario = scenarios[name]
    try:
        scenario(binary)
    except Failure as failure:
        screenshot("failure-" + name)
        print(f"FAIL {name}: {failure}")
        print("--- event log\n" + log_text())
        return 1
    print(f"PASS {name}")
    return 0

"""Drives the real program in a hermetic run (tests/e2e/hermetic.sh --wm): starts it,
waits for its log lines, types and clicks with xdotool, takes screenshots, and reads
the settings file, the download folder and the test cockpit's request record.
Python 3 standard library plus xdotool, xprop and ImageMagick."""

import json
import os
import re
import shutil
import subprocess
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
    """Position and size of the window's client area on the screen."""
    out = xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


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


# --- the cockpit and the browser recorder --------------------------------------------

def requests():
    if not REQUESTS.exists():
        return []
    return [json.loads(line) for line in REQUESTS.read_text(encoding="utf-8").splitlines() if line.strip()]


def wait_request(predicate, what, timeout=20.0):
    return wait_for(what, lambda: next((r for r in requests() if predicate(r)), None), timeout)


def settings_text():
    return SETTINGS.read_bytes().decode("utf-8") if SETTINGS.exists() else None


def run_scenarios(scenarios, argv):
    """`program_e2e.py BINARY NAME`: runs one scenario and exits 0 or 1."""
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

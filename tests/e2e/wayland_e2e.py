#!/usr/bin/python3
"""The main scenarios of the real program under a Wayland compositor (a headless weston with its
desktop shell, GDK_BACKEND=wayland), each several rounds in a row, so that a start-up race shows:
    tests/e2e/hermetic.sh --wayland -- dbus-run-session -- /usr/bin/python3 \\
        tests/e2e/wayland_e2e.py BINARY PAGE_PROBE [ROUNDS] [SCENARIO...]

weston offers no virtual keyboard, and its headless output has no seat at all: no tool can type
into a window from outside. The keys and clicks therefore come from page_probe (a GTK module
loaded through GTK_MODULES) as the toolkit's own events, dispatched to the window as the
compositor's would be; the page's state, the windows' sizes and states come from there too.
Everything else is checked as under X11: the event log, the settings and placement files, the
test cockpit's request record, the browser recorder, the tray item over the session bus."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

from driver import (CONFIG, HOME, LOG, SETTINGS, TEST_DIR, Failure, Program, check, log_messages, log_text,
                    program_pids, requests, run_second, settings_text, wait_for, wait_log, wait_request)

HERE = Path(__file__).resolve().parent
COCKPIT = "https://meinbetrieb.solvane.de/"
STORED = '{\n  "cockpit": "https://meinbetrieb.solvane.de/"\n}'
SETUP_PAGE = "solvane-app://localhost/"
PLACEMENT = CONFIG / ".window-state.json"
PROBE_SOCKET = "/tmp/solvane-wayland-probe.sock"  # the run's private /tmp
SETTLE = 0.7  # the setup page ignores presses in the first 500 ms of a step
# GTK's own idea of a window's place is no place on Wayland: the line says so.
CREATED = "Hauptfenster angelegt: sichtbar Some({}), Position None, Größe Some(PhysicalSize {{ width: 1280, height: 860 }})"
LOADED = "Fenster main: geladen https://meinbetrieb.solvane.de/cockpit"


# --- the probe: input, the page and the windows ----------------------------------------

def probe(first_line, body="", timeout=10):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.settimeout(timeout)
        conn.connect(PROBE_SOCKET)
        conn.sendall((first_line + "\n" + body).encode("utf-8"))
        conn.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := conn.recv(65536):
            reply += chunk
    status, _, value = reply.decode("utf-8").partition("\n")
    if status != "ok":
        raise Failure(f"{first_line}: {value}")
    return json.loads(value)


def attempt(first_line, body=""):
    try:
        return probe(first_line, body)
    except (OSError, Failure, ValueError):
        return None


def main_window():
    """The program's main window as the toolkit sees it (the first toplevel titled Solvane)."""
    shown = attempt("@windows") or []
    return next((w for w in shown if w["title"] == "Solvane"), None)


def wait_mapped(mapped=True, timeout=20):
    return wait_for("the main window " + ("shown" if mapped else "hidden"),
                    lambda: (lambda w: w if w and w["mapped"] == mapped else None)(main_window()), timeout)


def setup_state():
    return attempt(SETUP_PAGE, """
        const shown = [...document.querySelectorAll('.step')].filter(s => !s.hidden).map(s => s.id);
        const busy = [...document.querySelectorAll('button')].filter(b => b.disabled).map(b => b.id);
        return {shown, focused: document.activeElement ? document.activeElement.id : null, busy};""")


def wait_setup(what, predicate, timeout=30):
    state = wait_for(what, lambda: (lambda s: s if s and predicate(s) else None)(setup_state()), timeout)
    time.sleep(SETTLE)
    return state


def type_text(text):
    probe("@type " + SETUP_PAGE, text)


def key(prefix, *names):
    probe("@key " + prefix, " ".join(names))


def page_runs(prefix):
    """The page's own timers run and its document is complete: it answers after a timeout of its own."""
    return attempt(prefix, "await new Promise(r => setTimeout(r, 100)); return [document.readyState, location.pathname];")


# --- the program --------------------------------------------------------------------

def start(binary, *args):
    if os.path.exists(PROBE_SOCKET):
        os.unlink(PROBE_SOCKET)  # left by the round before
    return Program(binary, *args, env={"GTK_MODULES": PROBE_MODULE, "SOLVANE_PAGE_PROBE": PROBE_SOCKET})


def end_in_order(program):
    """SIGTERM, as the session does: status 0, "Programm beendet" last, the placement written."""
    if PLACEMENT.exists():
        PLACEMENT.unlink()
    status = program.stop()
    check(status == 0, f"SIGTERM ends with status {status}")
    check(log_messages()[-1] == "Programm beendet", f"the last line: {log_messages()[-1]}")
    return json.loads(PLACEMENT.read_text(encoding="utf-8"))


def fresh_profile(stored):
    """Every round starts with a log of its own; the settings and placement as the round needs."""
    shutil.rmtree(CONFIG, ignore_errors=True)
    if LOG.exists():
        LOG.unlink()
    if stored:
        SETTINGS.parent.mkdir(parents=True, exist_ok=True)
        SETTINGS.write_text(STORED, encoding="utf-8")


def info_requests(label):
    return [r for r in requests() if r.get("host", "").startswith(label + ".") and
            r.get("path", "").startswith("/api/v1/desktop/info")]


# --- the scenarios --------------------------------------------------------------------

def first_start(binary):
    """A newcomer types the short name, confirms with Return and lands in the cockpit."""
    fresh_profile(stored=False)
    asked = len(info_requests("meinbetrieb"))
    program = start(binary)
    try:
        wait_log("Einrichtungsseite: noch kein Betrieb eingerichtet")
        messages = log_messages()
        check(messages[:4] == ["Start: Version 0.1.0, Autostart false", "Hauptfenster wird angelegt",
                               CREATED.format("true"), "Hauptfenster nach vorn"], f"start lines: {messages[:4]}")
        wait_mapped()
        wait_setup("the address field", lambda s: s["shown"] == ["setup"] and s["focused"] == "address")
        type_text("MeinBetrieb")
        key(SETUP_PAGE, "Return")
        wait_for("the info request", lambda: len(info_requests("meinbetrieb")) > asked)
        wait_setup("the business to confirm", lambda s: s["shown"] == ["confirm"] and "connect" not in s["busy"])
        check(settings_text() is None, "nothing is stored before the user confirms")
        key(SETUP_PAGE, "Return")  # the focus is on "Ja, Cockpit öffnen"
        wait_log(LOADED)
        check(settings_text() == STORED, f"settings file: {settings_text()!r}")
        check(page_runs(COCKPIT) == ["complete", "/cockpit"], "the cockpit page runs")
        placement = end_in_order(program)
        main = placement.get("main", {})
        check((main.get("width"), main.get("height"), main.get("maximized")) == (1280, 860, False),
              f"the placement of a first start: {placement}")
    finally:
        program.stop()


def stored_start(binary):
    """A later start opens the stored cockpit at once, and the page runs."""
    fresh_profile(stored=True)
    program = start(binary)
    try:
        begin = wait_log(r"Cockpit https://meinbetrieb\.solvane\.de/ wird geöffnet")
        wait_log(LOADED, after=begin)
        messages = log_messages()
        check(messages[:4] == ["Start: Version 0.1.0, Autostart false", "Hauptfenster wird angelegt",
                               CREATED.format("true"), "Hauptfenster nach vorn"], f"start lines: {messages[:4]}")
        check("Einrichtungsseite: noch kein Betrieb eingerichtet" not in messages, "no setup step")
        check(wait_mapped()["uri"].startswith(COCKPIT + "cockpit"), "the window shows the cockpit")
        check(wait_for("the page's own timer", lambda: page_runs(COCKPIT)) == ["complete", "/cockpit"],
              "the cockpit page runs")
        end_in_order(program)
    finally:
        program.stop()


def browser_log():
    path = TEST_DIR / "browser.log"
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def return_link_for(start_url):
    """Plays the system browser: opens the start address and reads the cockpit's return link."""
    out = subprocess.run(["curl", "-sS", "-D", "-", "-o", "/dev/null", start_url], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        if line.lower().startswith("x-solvane-return:"):
            return line.split(":", 1)[1].strip()
    raise Failure("the start page gave no return link")


def second_start_and_return_link(binary):
    """A second start brings the window forward and ends; the browser's return link signs the window in."""
    fresh_profile(stored=True)
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    if (TEST_DIR / "browser.log").exists():
        (TEST_DIR / "browser.log").unlink()
    program = start(binary)
    try:
        wait_log(LOADED)
        wait_mapped()
        before = len(log_messages())
        status, _, errors = run_second(binary)
        check(status == 0, f"the second start ended with {status}: {errors}")
        check(log_messages()[before:] == ["Hauptfenster nach vorn"], f"lines {log_messages()[before:]}")
        check(program_pids(binary) == [program.process.pid], "only the first copy runs")

        wait_for("the page", lambda: page_runs(COCKPIT))
        probe("@click " + COCKPIT, "580 285")  # the cockpit's sign-in link
        start_url = wait_for("the start address in the browser",
                             lambda: next((line for line in browser_log() if "/auth/desktop/start" in line), None))
        challenge = start_url.split("challenge=", 1)[1]
        link = return_link_for(start_url)
        before = len(log_messages())
        status, _, errors = run_second(binary, link)
        check(status == 0, f"the second start with the link ended with {status}: {errors}")
        redeem = wait_request(lambda r: r.get("redeem") is not None and r.get("verifier_s256") == challenge,
                              "the redeem request")
        check(redeem["redeem"] == "ok", f"the cockpit refused the redeem: {redeem}")
        wait_log(LOADED, after=before)
        after = log_messages()[before:]
        check(after[0] == "Anmeldung wird im Fenster übernommen", f"the sign-in is taken over first: {after}")
        check(after.count("Hauptfenster nach vorn") == 2, f"brought forward twice: {after}")
        check(program_pids(binary) == [program.process.pid], "one running copy")
        end_in_order(program)
    finally:
        program.stop()


def quiet_start_with_tray(binary):
    """--autostart: only the tray item; its activation shows the window with the cockpit loaded."""
    from program_e2e import Item, Watcher
    fresh_profile(stored=True)
    watcher = Watcher()
    program = start(binary, "--autostart")
    try:
        wait_log("Programm bereit")
        item = Item(watcher.registered())
        check(item.prop("Id") == "solvane", "the item's id")
        wait_log(LOADED)
        messages = log_messages()
        check(messages[:3] == ["Start: Version 0.1.0, Autostart true", "Hauptfenster wird angelegt",
                               CREATED.format("false")], f"start lines: {messages[:3]}")
        check("Hauptfenster nach vorn" not in messages, "nothing is brought to the front")
        window = main_window()
        check(window is not None and not window["mapped"], f"no window is shown: {window}")
        loads = sum(m.startswith("Fenster main: lädt") for m in log_messages())
        before = len(log_messages())
        item.activate()
        wait_mapped(timeout=10)
        check(log_messages()[before:] == ["Hauptfenster nach vorn"], f"lines {log_messages()[before:]}")
        check(sum(m.startswith("Fenster main: lädt") for m in log_messages()) == loads, "the cockpit was loaded before")
        check(page_runs(COCKPIT) == ["complete", "/cockpit"], "the cockpit page runs")
        end_in_order(program)
    finally:
        program.stop()
        watcher.stop()


def placement(binary):
    """Sizes and states come back; no position is recorded or applied (the compositor places
    windows), and one saved under X11 stays in the file."""
    fresh_profile(stored=True)
    CONFIG.mkdir(parents=True, exist_ok=True)
    saved = {"width": 1100, "height": 700, "x": 300, "y": 200, "prev_x": 250, "prev_y": 150, "maximized": False,
             "visible": True, "decorated": True, "fullscreen": False}
    PLACEMENT.write_text(json.dumps({"main": saved}, indent=2), encoding="utf-8")
    program = start(binary)
    try:
        wait_log(LOADED)
        wait_for("the saved size", lambda: (lambda w: w if w and w["mapped"] and (w["width"], w["height"]) ==
                                            (1100, 700) else None)(main_window()))
        probe("@window " + COCKPIT, "maximize")
        wait_for("the window maximised by the compositor", lambda: (main_window() or {}).get("maximized"))
        written = end_in_order(program)["main"]
        check((written["width"], written["height"], written["maximized"]) == (1100, 700, True),
              f"size before maximising, and maximised: {written}")
        check((written["x"], written["y"], written["prev_x"], written["prev_y"]) == (300, 200, 250, 150),
              f"the position from X11 stays: {written}")
    finally:
        program.stop()

    # The next start opens maximised; un-maximised it has the saved size.
    LOG.unlink()
    program = start(binary)
    try:
        wait_log(LOADED)
        # Drawn maximised, as a user sees it before un-maximising it (GTK takes the state from the
        # compositor's configure a moment before the size).
        wait_for("the window maximised", lambda: (lambda w: w if w and w["mapped"] and w["maximized"] and
                                                  w["width"] > 1100 and w["height"] > 700 else None)(main_window()))
        def saved_size_back():
            shown = main_window()
            return shown if shown and not shown["maximized"] and (shown["width"], shown["height"]) == (1100, 700) \
                else None

        # The request goes to the compositor; now and then weston leaves a window maximised that was
        # asked to leave that state while its first configure was still being settled. A user asks
        # again then: so does the test, up to three times, and the size must come back.
        for asked in range(3):
            probe("@window " + COCKPIT, "unmaximize")
            try:
                wait_for("the saved size back", saved_size_back, timeout=5)
                break
            except Failure as failure:
                if asked == 2 or not (main_window() or {}).get("maximized"):
                    raise Failure(f"{failure}: {main_window()}")
                print(f"unmaximize asked again: {main_window()}", flush=True)
        written = end_in_order(program)["main"]
        check((written["width"], written["height"], written["maximized"]) == (1100, 700, False), f"{written}")
    finally:
        program.stop()


def backtraces(pid, name):
    """Where every thread of a program that did not get on stands (with gdb, where installed)."""
    if not shutil.which("gdb"):
        return
    out = TEST_DIR / f"backtraces-{name}-{pid}.txt"
    with open(out, "wb") as file:
        subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"], stdout=file,
                       stderr=subprocess.STDOUT, timeout=120)
    print(f"--- the threads of {pid}: {out}", flush=True)


SCENARIOS = {
    "first_start": first_start,
    "stored_start": stored_start,
    "second_start_and_return_link": second_start_and_return_link,
    "quiet_start_with_tray": quiet_start_with_tray,
    "placement": placement,
}

PROBE_MODULE = ""


def main(argv):
    global PROBE_MODULE
    binary, PROBE_MODULE = argv[1], argv[2]
    rounds = int(argv[3]) if len(argv) > 3 else 5
    names = argv[4:] or list(SCENARIOS)
    check(os.environ.get("WAYLAND_DISPLAY") and not os.environ.get("DISPLAY"), "a Wayland session without X11")
    failed = 0
    for name in names:
        for number in range(1, rounds + 1):
            began = time.monotonic()
            try:
                SCENARIOS[name](binary)
            except Failure as failure:
                failed += 1
                print(f"FAIL {name} round {number}: {failure}")
                print("--- event log\n" + log_text(), flush=True)
                for pid in program_pids(binary):
                    backtraces(pid, f"{name}-{number}")
                    os.kill(pid, signal.SIGKILL)
                continue
            print(f"PASS {name} round {number} ({time.monotonic() - began:.1f} s)", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

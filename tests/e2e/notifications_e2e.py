#!/usr/bin/python3
"""Desktop notifications from the cockpit, end to end, inside a hermetic run with a private
session bus:
    tests/e2e/hermetic.sh --wm -- dbus-run-session -- tests/e2e/notifications_e2e.py BINARY notifications
The test plays the desktop's notification service (notification_service.py). The cockpit
nachrichten.solvane.de announces an order by itself once it may, and holds a frame of another
site (karten.solvane.de) that asks for the permission when clicked; both report what they see
to the test cockpit (GET /meldung?..., in its request record)."""

import json
import subprocess
import sys
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from driver import (SETTINGS, TEST_DIR, Failure, Program, check, click, find_window, focus, is_viewable, key,
                    log_messages, requests, screenshot, type_text, wait_for, wait_log, needs)

HERE = Path(__file__).resolve().parent
COCKPIT = "nachrichten.solvane.de"
FRAME = "karten.solvane.de"
# On the notification page: its button, and the foreign frame's button (which fills the frame).
ASK_BUTTON = (200, 195)
FRAME_BUTTON = (580, 260)


class Service:
    """notification_service.py in a process of its own."""

    def __init__(self):
        self.out = TEST_DIR / f"notifications-{int(time.monotonic() * 1000)}.log"
        self.process = subprocess.Popen([sys.executable, str(HERE / "notification_service.py")], stdin=subprocess.PIPE,
                                        stdout=open(self.out, "wb"), stderr=subprocess.STDOUT, text=True)
        wait_for("the notification service", lambda: "READY" in self.out.read_text(), timeout=10)

    def lines(self, word):
        return [line.split(" ", 1)[1] for line in self.out.read_text().splitlines() if line.startswith(word + " ")]

    def notifications(self):
        return [json.loads(line) for line in self.lines("NOTIFY")]

    def send(self, text):
        done = len(self.lines("DONE"))
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        wait_for("the service to " + text, lambda: len(self.lines("DONE")) > done, timeout=5)

    def stop(self):
        self.process.terminate()
        self.process.wait(5)


def reports(host, was=None):
    """The notification page's reports to `host`, as dicts of their query."""
    out = []
    for r in requests():
        path = urlsplit(r.get("path", ""))
        if r.get("host") == host and path.path == "/meldung":
            query = {k: v[0] for k, v in parse_qs(path.query).items()}
            if was is None or query.get("was") == was:
                out.append(query)
    return out


def wait_report(host, was, timeout=20.0, **expected):
    def found():
        return next((q for q in reports(host, was) if all(q.get(k) == v for k, v in expected.items())), None)
    return wait_for(f"{host} to report {was} {expected}", found, timeout)


def forged_click(notification_id):
    """ActionInvoked sent by a program on the bus that is not the notification service."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                    GLib.Variant("(us)", (notification_id, "default")))
    bus.flush_sync(None)


@needs("bus")  # the test plays the desktop's notification service
def notifications(binary):
    """The cockpit notifies under the business's name from a hidden window; a click on the
    notification brings the window forward and runs the page's onclick; a foreign frame gets nothing."""
    service = Service()
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text('{\n  "cockpit": "https://%s/"\n}' % COCKPIT, encoding="utf-8")
    program = Program(binary, "--autostart")
    try:
        # A quiet start: the cockpit loads hidden, may notify from the start, and does.
        wait_log(f"Fenster main: geladen https://{COCKPIT}/benachrichtigung")
        stand = wait_report(COCKPIT, "stand")
        check(stand == {"was": "stand", "erlaubnis": "granted", "abfrage": "granted"}, f"the cockpit sees {stand}")
        first = wait_for("the first notification", lambda: service.notifications(), timeout=20)[0]
        check(first["app_name"] == "Solvane", f"app name {first['app_name']}")
        check(first["summary"] == "Café am Markt", f"headed with the business's name: {first['summary']}")
        # The service reads markup: the page's text arrives escaped, shown as the page wrote it.
        check(first["body"] == "Neue Bestellung\nTisch 4: zwei Brötchen &lt;b&gt;&amp;&lt;/b&gt; Kaffee",
              f"body {first['body']!r}")
        check(first["actions"] == ["default", "Anzeigen"], f"actions {first['actions']}")
        check(first["hints"].get("desktop-entry") == "com.solvane.desktop", f"hints {first['hints']}")
        check(first["app_icon"] == "com.solvane.desktop", f"icon {first['app_icon']}")
        wait_report(COCKPIT, "gezeigt", nr="1")
        check(find_window("^Solvane$") is None, "the window is still hidden")

        # A click claimed by anyone but the service changes nothing.
        forged_click(first["id"])
        time.sleep(2)
        check(find_window("^Solvane$") is None, "a forged click shows no window")
        check(not reports(COCKPIT, "klick"), "and reaches no page")

        # The user clicks the notification: the window comes forward, then the page hears the click.
        before = len(log_messages())
        service.send(f"click {first['id']}")
        window = program.window(timeout=10)
        wait_for("the window to be shown", lambda: is_viewable(window))
        check("Hauptfenster nach vorn" in log_messages()[before:], f"lines {log_messages()[before:]}")
        clicked = wait_report(COCKPIT, "klick", nr="1")
        check(clicked.get("sichtbar") == "visible", f"the page ran its onclick while shown: {clicked}")
        time.sleep(0.8)
        screenshot("notification-clicked")

        # The foreign frame: its own request is refused, and what it tries to show never arrives.
        focus(window)
        frame_stand = wait_report(FRAME, "stand")
        check(frame_stand.get("erlaubnis") == "default", f"the frame sees {frame_stand}")
        click(window, *FRAME_BUTTON)
        answer = wait_report(FRAME, "anfrage")
        check(answer.get("ergebnis") == "denied" and answer.get("erlaubnis") != "granted", f"the frame got {answer}")
        wait_report(FRAME, "fehler", nr="1")

        # The cockpit's own request is granted at once, and its next notification arrives.
        click(window, *ASK_BUTTON)
        asked = wait_report(COCKPIT, "anfrage")
        check(asked.get("ergebnis") == "granted", f"the cockpit got {asked}")
        wait_for("the second notification", lambda: len(service.notifications()) >= 2, timeout=10)
        time.sleep(1)
        shown = service.notifications()
        check(len(shown) == 2 and shown[1]["summary"] == "Café am Markt", f"only the cockpit's: {shown}")

        # Dismissed on the desktop: the page hears that it closed.
        service.send(f"close {first['id']}")
        wait_report(COCKPIT, "geschlossen", nr="1")
    finally:
        program.stop()
        service.stop()


ASKING = "fragend.solvane.de"


def web_processes(pid):
    """The WebKit web processes below the program's process."""
    table = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    rows = [line.split(None, 2) for line in table.splitlines() if line.strip()]
    children = {}
    for child, parent, comm in rows:
        children.setdefault(int(parent), []).append((int(child), comm))
    found, todo = [], [pid]
    while todo:
        for child, comm in children.get(todo.pop(), []):
            todo.append(child)
            if comm.startswith("WebKitWebProces"):
                found.append(child)
    return found


@needs("bus")  # the test plays the desktop's notification service
def asked_on_load(binary):
    """A cockpit whose first script asks for the permission gets "granted" from the promise:
    on a first start (set up through the setup page), after a reload, after its web process
    ended, and on a stored start."""
    service = Service()
    answers = []

    def next_answer(what):
        answer = wait_for(what, lambda: len(reports(ASKING, "sofort")) > len(answers) and
                          reports(ASKING, "sofort")[len(answers)], timeout=30)
        answers.append(answer)
        check(answer.get("ergebnis") == "granted" and answer.get("erlaubnis") == "granted",
              f"{what}: the page's request got {answer}")

    program = Program(binary)
    try:
        window = program.window()
        wait_log("Einrichtungsseite: noch kein Betrieb eingerichtet")
        time.sleep(0.8)
        focus(window)
        type_text("fragend")
        key("Return")
        wait_for("an enabled confirm button", lambda: any(r.get("host") == ASKING for r in requests()), timeout=20)
        time.sleep(1.5)
        key("Return")  # "Ja, Cockpit öffnen"
        next_answer("the first start")

        focus(window)
        key("F5")
        next_answer("a reload")

        first = wait_for("the web process", lambda: web_processes(program.process.pid))
        import os
        import signal
        for pid in first:
            os.kill(pid, signal.SIGKILL)
        wait_log(f"Anzeige neu gestartet: https://{ASKING}/benachrichtigung")
        next_answer("a new web process")
        check(program.stop() == 0, "an orderly end")

        program = Program(binary)
        program.window()
        next_answer("a stored start")
    finally:
        program.stop()
        service.stop()


@needs("bus")  # the test plays the desktop's notification service
def markup_name(binary):
    """A business name with markup and a right-to-left override heads the notification as plain text."""
    service = Service()
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text('{\n  "cockpit": "https://angriff.solvane.de/"\n}', encoding="utf-8")
    program = Program(binary, "--autostart")
    try:
        first = wait_for("the first notification", lambda: service.notifications(), timeout=30)[0]
        # The service reads markup (it says so): the name arrives escaped, so it shows as written.
        check(first["summary"] == "Angriff &lt;b&gt;fett&lt;/b&gt; &amp;amp; GmbH", f"summary {first['summary']!r}")
        check("\u202e" not in first["summary"] + first["body"], "no bidirectional control reaches the desktop")
    finally:
        program.stop()
        service.stop()


SCENARIOS = {"notifications": notifications, "asked_on_load": asked_on_load, "markup_name": markup_name}

if __name__ == "__main__":
    from driver import run_scenarios
    sys.exit(run_scenarios(SCENARIOS, sys.argv))

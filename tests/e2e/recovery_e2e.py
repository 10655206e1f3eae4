#!/usr/bin/python3
"""End-to-end scenarios of pages that could not be shown, inside a hermetic run:
    tests/e2e/hermetic.sh --wm -- tests/e2e/recovery_e2e.py BINARY SCENARIO
The test cockpit goes away and comes back, the network changes, the web process of the
main window is killed; the program shows its own pages meanwhile and recovers by itself.
A screenshot of each page is kept in the run's shots/ folder."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

from driver import (SETTINGS, TEST_DIR, Program, check, click, count_colour, focus, key, log_messages, needs,
                    requests, run_second, screenshot, wait_for, wait_log)
from program_e2e import BRAND, BUTTON, COCKPIT_PAGE, ERROR_RED, STORED, settle

# What the program shows while the cockpit is away: short, so the test need not wait half a minute.
QUICK_RETRIES = {"SOLVANE_RETRY_INTERVAL_MS": "1500"}
# Only a network change makes a page try again within the test's time.
NO_TIMER = {"SOLVANE_RETRY_INTERVAL_MS": "600000"}
OFFLINE_LINE = ("Cockpit https://meinbetrieb.solvane.de/ nicht erreichbar: Keine Verbindung zu Ihrem Cockpit. "
                "Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.")
LOADED = "Fenster main: geladen https://meinbetrieb.solvane.de/cockpit"


class Cockpit:
    """The test cockpit that hermetic.sh started: stopped and started again with its own command line."""

    def __init__(self):
        found = subprocess.run(["pgrep", "-f", "cockpit/server.py"], capture_output=True, text=True).stdout.split()
        check(len(found) == 1, f"one test cockpit runs: {found}")
        self.pid = int(found[0])
        self.argv = Path(f"/proc/{self.pid}/cmdline").read_bytes().rstrip(b"\0").split(b"\0")
        self.ready = Path(self.argv[self.argv.index(b"--ready-file") + 1].decode())
        self.process = None

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        wait_for("the test cockpit to end", self.ended)
        self.ready.unlink(missing_ok=True)

    def ended(self):
        try:
            return "Z" in Path(f"/proc/{self.pid}/stat").read_text().split(")")[1][:3]
        except OSError:  # gone, also while its status was being read
            return True

    def start(self, untrusted=False):
        """Listens again; `untrusted`: with the certificate from the CA that nobody trusts."""
        argv = list(self.argv)
        if untrusted:
            for ours, other in ((b"--cert", b"--other-cert"), (b"--key", b"--other-key")):
                argv[argv.index(ours) + 1] = self.argv[self.argv.index(other) + 1]
        log = open(TEST_DIR / "cockpit" / "server-again.log", "ab")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.pid = self.process.pid
        wait_for("the test cockpit to listen again", self.ready.exists)


def count(message):
    return log_messages().count(message)


# The logo alone has about 3000 pixels of the brand colour, a button adds over 4000.
LOGO_ONLY = 4000


def shows_brand_button(name):
    return count_colour(screenshot(name), BRAND) > LOGO_ONLY + 1000


def store_cockpit():
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")


def cockpit_away_and_back(binary):
    """The cockpit's server goes away while the window shows it, and comes back."""
    store_cockpit()
    cockpit = Cockpit()
    program = Program(binary, env=QUICK_RETRIES)
    try:
        window = program.window()
        wait_log(LOADED)
        settle()
        cockpit.stop()
        focus(window)
        click(window, *BUTTON["inside"])  # /cockpit/berichte
        gone = "Seite nicht erreichbar: https://meinbetrieb.solvane.de/cockpit/berichte"
        wait_log(gone)
        wait_for("the page with its button", lambda: shows_brand_button("seite-nicht-erreichbar"))
        # Several retries go by (each 1.5 s) and fail alike: nothing more in the log.
        before = len(log_messages())
        time.sleep(5)
        check(log_messages()[before:] == [], f"quiet retries: {log_messages()[before:]}")

        cockpit.start()
        back = wait_log("Seite wieder erreichbar: https://meinbetrieb.solvane.de/cockpit/berichte", timeout=30)
        wait_log(LOADED + "/berichte", after=back - 1)
        settle()
        screenshot("wieder-erreichbar")
        check(count(gone) == 1, "one line for the whole episode")
        check(count("Navigation https://meinbetrieb.solvane.de/cockpit/berichte: Allow") == 1,
              "the retries write no navigation lines")
    finally:
        program.stop()


def empty_gateway_error(binary):
    """The cockpit's gateway answers an empty 502 twice: the program's page, then the cockpit by itself."""
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text('{\n  "cockpit": "https://torweg.solvane.de/"\n}', encoding="utf-8")
    program = Program(binary, env=QUICK_RETRIES)
    try:
        program.window()
        gone = "Seite nicht erreichbar: https://torweg.solvane.de/cockpit"
        wait_log(gone)
        wait_log("Seite wieder erreichbar: https://torweg.solvane.de/cockpit", timeout=30)
        wait_log("Fenster main: geladen https://torweg.solvane.de/cockpit")
        starts = [r for r in requests() if r.get("host", "").startswith("torweg.") and r.get("path") == "/cockpit"]
        check(len(starts) == 3, f"two empty answers, then the page: {len(starts)} requests")
        check(count(gone) == 1, "one line for the episode")
    finally:
        program.stop()


@needs("bus")  # the tray's "Neu laden" is pressed over the session bus
def insecure_cockpit(binary):
    """The cockpit turns up with a certificate nobody trusts (a guest network that wants a sign-in
    of its own does that): the window says so, shows nothing of it, logs it once, tries nothing by
    itself, and offers "Erneut versuchen". Once the connection is sound again, F5 on that page
    tries the address it stands for; and so does the tray's "Neu laden" after a second episode
    (run under a private session bus with the test as the desktop's StatusNotifierWatcher)."""
    from program_e2e import Item, Watcher
    watcher = Watcher()
    store_cockpit()
    cockpit = Cockpit()
    program = Program(binary, env=QUICK_RETRIES)
    try:
        window = program.window()
        item = Item(watcher.registered())
        wait_log(LOADED)
        settle()
        for episode, recover in ((1, "F5"), (2, "tray")):
            cockpit.stop()
            cockpit.start(untrusted=True)
            focus(window)
            before = len(log_messages())
            if episode == 1:
                click(window, *BUTTON["inside"])  # /cockpit/berichte
            else:
                key("F5")  # the same page again
            # (The first try may still meet the old server's closed connection, and then says
            # "not reachable" and tries again; the new server's certificate then ends it.)
            wait_log("Keine sichere Verbindung: https://meinbetrieb.solvane.de/cockpit/berichte", after=before)
            wait_for("the page that says so, with its button",
                     lambda: (lambda shot: count_colour(shot, ERROR_RED) > 200 and count_colour(shot, BRAND) > LOGO_ONLY)(
                         screenshot(f"keine-sichere-verbindung-{episode}")))
            shown = len(log_messages())
            time.sleep(4)  # more than two retry intervals
            check(log_messages()[shown:] == [], f"nothing tried again by itself: {log_messages()[shown:]}")
            check(count_colour(screenshot("keine-sichere-verbindung"), COCKPIT_PAGE) < 100000, "nothing of the cockpit")
            check(not any(m == LOADED + "/berichte" for m in log_messages()[before:]), "the page was never shown")
            check(log_messages()[before:].count("Keine sichere Verbindung: https://meinbetrieb.solvane.de/cockpit/berichte")
                  == 1, "one line for the episode")

            cockpit.stop()
            cockpit.start()
            again = len(log_messages())
            if recover == "F5":
                focus(window)
                key("F5")
            else:
                item.choose("Neu laden")
            wait_log(LOADED + "/berichte", after=again, timeout=30)
            settle()
            check(count_colour(screenshot(f"wieder-sicher-{episode}"), COCKPIT_PAGE) > 100000, "the cockpit again")
    finally:
        program.stop()
        watcher.stop()


def offline_start_recovers(binary):
    """A quiet start while the cockpit is away ends with the cockpit loaded once it is back."""
    store_cockpit()
    cockpit = Cockpit()
    cockpit.stop()
    program = Program(binary, "--autostart", env=QUICK_RETRIES)
    try:
        wait_log(OFFLINE_LINE)
        time.sleep(5)  # several automatic retries of the offline step
        check(count(OFFLINE_LINE) == 1, "automatic retries that fail alike write nothing")
        check("Hauptfenster nach vorn" not in log_messages(), "the window stays hidden")

        cockpit.start()
        wait_log(r"Cockpit https://meinbetrieb\.solvane\.de/ wird geöffnet", timeout=30)
        wait_log(LOADED, timeout=30)
        check(count(OFFLINE_LINE) == 1, "still one line")
        code, _, _ = run_second(binary)
        check(code == 0, "the second start hands over")
        window = program.window()
        settle()
        wait_for("the cockpit on the screen", lambda: count_colour(screenshot("nach-stillem-start"), COCKPIT_PAGE) > 100000)
    finally:
        program.stop()


def network_change(binary):
    """A change of the network (a default route comes) makes the offline step try again at once."""
    store_cockpit()
    cockpit = Cockpit()
    cockpit.stop()
    program = Program(binary, env=NO_TIMER)
    try:
        program.window()
        wait_log(OFFLINE_LINE)
        wait_for("the offline step", lambda: shows_brand_button("einrichtung-offline"))
        cockpit.start()
        time.sleep(3)
        check(LOADED not in log_messages(), "nothing tries again without a reason")

        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        try:
            wait_log(LOADED, timeout=30)
        finally:
            subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=False)
        check(count(OFFLINE_LINE) == 1, "one offline line")
        settle()
        screenshot("nach-netzwechsel")
    finally:
        program.stop()


def web_processes(pid):
    """The WebKit web processes below the program's process (through the sandbox's own)."""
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


def display_crash(binary):
    """The main window's web process is killed: the cockpit comes back by itself, and after a
    second crash within a minute the window explains and offers "Neu laden"."""
    store_cockpit()
    program = Program(binary)
    try:
        window = program.window()
        wait_log(LOADED)
        settle()
        first = wait_for("the web process", lambda: web_processes(program.process.pid))
        for pid in first:
            os.kill(pid, signal.SIGKILL)
        restarted = wait_log("Anzeige neu gestartet: https://meinbetrieb.solvane.de/cockpit")
        again = wait_log(LOADED, after=restarted)
        settle()
        screenshot("nach-absturz")

        second = wait_for("a new web process", lambda: [p for p in web_processes(program.process.pid) if p not in first])
        for pid in second:
            os.kill(pid, signal.SIGKILL)
        interrupted = wait_log("Anzeige neu gestartet: https://meinbetrieb.solvane.de/cockpit", after=again)
        wait_for("the interrupted page with its button", lambda: shows_brand_button("anzeige-unterbrochen"))
        check(LOADED not in log_messages()[interrupted:], "no reload by itself within a minute")
        focus(window)
        key("Return")  # the focus is on "Neu laden"
        wait_log(LOADED, after=interrupted)
        settle()
        screenshot("neu-geladen")
    finally:
        program.stop()


SCENARIOS = {
    "cockpit_away_and_back": cockpit_away_and_back,
    "empty_gateway_error": empty_gateway_error,
    "insecure_cockpit": insecure_cockpit,
    "offline_start_recovers": offline_start_recovers,
    "network_change": network_change,
    "display_crash": display_crash,
}

if __name__ == "__main__":
    from driver import run_scenarios
    sys.exit(run_scenarios(SCENARIOS, sys.argv))

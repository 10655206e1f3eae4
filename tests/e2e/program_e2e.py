#!/usr/bin/python3
"""End-to-end scenarios of the real program in a real window, inside a hermetic run:
    tests/e2e/hermetic.sh --wm -- tests/e2e/program_e2e.py BINARY SCENARIO
Each scenario drives the program with real input and checks the screen, the event
log, the settings file and the test cockpit's request record."""

import sys
import time

from driver import (Failure, Program, SETTINGS, check, click, count_colour, focus, key, log_messages,
                    log_text, requests, screenshot, settings_text, type_text, wait_for, wait_log,
                    wait_request)

COCKPIT = "https://meinbetrieb.solvane.de/"
STORED = '{\n  "cockpit": "https://meinbetrieb.solvane.de/"\n}'
ERROR_RED = (0xB4, 0x23, 0x18)
BRAND = (0x00, 0x38, 0x94)
BRAND_DISABLED = (102, 136, 191)  # the brand button at 60 % opacity on white


def settle():
    """Gives the web view time to paint what the last step changed."""
    time.sleep(0.8)


def info_requests(label):
    return [r for r in requests() if r.get("host", "").startswith(label + ".") and
            r.get("path", "").startswith("/api/v1/desktop/info")]


def open_setup_page(binary, *args):
    program = Program(binary, *args)
    window = program.window()
    wait_log("Einrichtungsseite: noch kein Betrieb eingerichtet")
    settle()
    focus(window)
    return program, window


def first_start(binary):
    """A newcomer enters the short name, confirms the business and lands in the cockpit."""
    program, window = open_setup_page(binary)
    try:
        messages = log_messages()
        check(messages[:4] == ["Start: Version 0.1.0, Autostart false", "Hauptfenster wird angelegt",
                               messages[2], "Hauptfenster nach vorn"], f"start lines: {messages[:4]}")
        check(messages[2].startswith("Hauptfenster angelegt: sichtbar Some(true), Position Some(PhysicalPosition {"),
              messages[2])
        check("Programm bereit" in messages, "Programm bereit")
        shot = screenshot("1-setup")
        check(count_colour(shot, BRAND) > 1000, "the setup step shows its brand-coloured button")

        type_text("MeinBetrieb")
        key("Return")
        wait_for("the info request", lambda: info_requests("meinbetrieb"))
        settle()
        shot = screenshot("2-confirm")
        check(count_colour(shot, ERROR_RED) < 50, "no error on the confirm step")
        check(count_colour(shot, BRAND) > 1000, "an enabled confirm button")
        check(settings_text() is None, "nothing is stored before the user confirms")

        key("Return")  # the focus is on "Ja, Cockpit öffnen"
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        settle()
        screenshot("3-cockpit")
        check(settings_text() == STORED, f"settings file: {settings_text()!r}")
        check("Navigation https://meinbetrieb.solvane.de/cockpit: Allow" in log_messages(), "navigation line")
        check(any(r.get("path") == "/cockpit" for r in requests()), "the cockpit page was requested")
    finally:
        program.stop()


def unknown_short_name(binary):
    """A short name without a cockpit: the refusal appears under the field."""
    program, window = open_setup_page(binary)
    try:
        type_text("unbekannt")
        key("Return")
        wait_for("the error text", lambda: count_colour(screenshot("unknown"), ERROR_RED) > 200, timeout=15)
        screenshot("unknown-short-name")
        check(settings_text() is None, "nothing stored")
    finally:
        program.stop()


def too_new_cockpit(binary):
    """A cockpit that needs a newer program: the version sentence, a disabled confirm button."""
    program, window = open_setup_page(binary)
    try:
        type_text("neueversion")
        key("Return")
        wait_for("the info request", lambda: info_requests("neueversion"))
        settle()
        shot = screenshot("too-new")
        check(count_colour(shot, ERROR_RED) > 200, "the version sentence in red")
        check(count_colour(shot, BRAND_DISABLED, tolerance=10) > 1000, "the confirm button is disabled")
        key("Return")  # the focus is on "Andere Adresse"
        settle()
        shot = screenshot("too-new-back")
        check(count_colour(shot, ERROR_RED) < 50, "back on the setup step")
        check(settings_text() is None, "nothing stored")
    finally:
        program.stop()


def stored_cockpit(binary):
    """A later start opens the stored cockpit at once."""
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")
    program = Program(binary)
    try:
        program.window()
        start = wait_log(r"Cockpit https://meinbetrieb\.solvane\.de/ wird geöffnet")
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=start)
        settle()
        screenshot("stored-cockpit")
        check("Einrichtungsseite: noch kein Betrieb eingerichtet" not in log_messages(), "no setup step")
    finally:
        program.stop()


SCENARIOS = {
    "first_start": first_start,
    "unknown_short_name": unknown_short_name,
    "too_new_cockpit": too_new_cockpit,
    "stored_cockpit": stored_cockpit,
}

if __name__ == "__main__":
    from driver import run_scenarios
    sys.exit(run_scenarios(SCENARIOS, sys.argv))

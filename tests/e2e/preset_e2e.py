#!/usr/bin/python3
"""The administrator's preset, end to end, in one hermetic run with its own preset folder:
    tests/e2e/hermetic.sh --wm --preset -- dbus-run-session -- python3 tests/e2e/preset_e2e.py BINARY presets
The test writes /etc/solvane-desktop/voreinstellung.json (a folder of the run's own) and starts
the real program four times: a broken preset is left out, one that names no cockpit explains the
setup page, a full preset opens the cockpit at the first start without the setup page (the tray's
two entries disabled on the real session bus, a forced start entry written), and a fixed business
replaces another stored one at the next start."""

import json
import sys
from pathlib import Path

from driver import (SETTINGS, Program, check, count_colour, log_messages, screenshot, settings_text, wait_for,
                    wait_log)
from program_e2e import AUTOSTART_ENTRY, ERROR_RED, STORED, Item, Watcher, info_requests, settle

PRESET = Path("/etc/solvane-desktop/voreinstellung.json")
SETUP_LINE = "Einrichtungsseite: noch kein Betrieb eingerichtet"
CHANGE = "Anderen Betrieb einrichten \u2026"
AUTOSTART = "Mit dem Computer starten"


def write_preset(text):
    PRESET.write_text(text, encoding="utf-8")


def since(index):
    return log_messages()[index:]


def broken_preset_is_left_out(binary):
    write_preset('{"cockpit": "meinbetrieb", "autostart": ja}')
    begin = len(log_messages())
    program = Program(binary)
    try:
        wait_log(SETUP_LINE, after=begin)
        lines = since(begin)
        check(lines[:2] == ["Start: Version 0.1.0, Autostart false",
                            "Voreinstellung übergangen: /etc/solvane-desktop/voreinstellung.json ist kein gültiges "
                            "JSON (Zeile 1, Spalte 41)"], f"start lines {lines[:3]}")
        check(not [m for m in lines if m.startswith("Voreinstellung übernommen")], "nothing taken from it")
        check(not info_requests("meinbetrieb"), "the broken preset's cockpit is not asked")
        check(settings_text() is None, "nothing stored")
    finally:
        check(program.stop() == 0, "an orderly end")


def unusable_cockpit_explains_the_setup_page(binary):
    write_preset('{"cockpit": "fehlt"}')
    begin = len(log_messages())
    program = Program(binary)
    try:
        program.window()
        wait_log(SETUP_LINE, after=begin)
        check("Voreinstellung ungültig: Unter dieser Adresse antwortet kein Solvane-Cockpit. Bitte prüfen Sie die "
              "Schreibweise." in since(begin), f"lines {since(begin)}")
        # The reason stands in red above the field of the setup step; without it the step has no red.
        wait_for("the reason on the setup page", lambda: count_colour(screenshot("unusable-preset"), ERROR_RED) > 200)
        check(settings_text() is None, "nothing stored")
    finally:
        program.stop()


def first_start_opens_the_preset_cockpit(binary):
    write_preset(json.dumps({"cockpit": "MeinBetrieb", "betrieb_festgelegt": True, "autostart": True}))
    check(not AUTOSTART_ENTRY.exists(), "no start entry before")
    watcher = Watcher()
    begin = len(log_messages())
    program = Program(binary)
    try:
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=begin)
        lines = since(begin)
        check("Voreinstellung übernommen: https://meinbetrieb.solvane.de/" in lines, f"lines {lines}")
        check(SETUP_LINE not in lines, "the setup page asked for nothing")
        check(settings_text() == STORED, f"settings {settings_text()!r}")
        check("Start mit dem Computer nach Voreinstellung eingeschaltet" in lines, "the forced start entry")
        check(any(line.startswith("Exec=") and line.endswith(" --autostart")
                  for line in AUTOSTART_ENTRY.read_text(encoding="utf-8").splitlines()), "the entry starts quietly")
        screenshot("preset-cockpit")

        # The tray, read over the session bus as a desktop reads it.
        item = Item(watcher.registered())
        entries = {props.get("label"): props for _, props in item.menu()}
        for label, hint in [(AUTOSTART, "Ihr Administrator hat festgelegt, ob Solvane mit dem Computer startet."),
                            (CHANGE, "Ihr Administrator hat den Betrieb festgelegt.")]:
            props = entries[label]
            check(props.get("enabled") is False, f"{label} disabled: {props}")
            check(props.get("accessible-desc") == hint, f"{label} says why: {props}")
        check(entries[AUTOSTART].get("toggle-state") == 1, "the forced state is marked")
        check(entries["Neu laden"].get("enabled") is True, "the other entries stay enabled")

        # Any peer on the bus may press the entries: nothing happens. "Neu laden" afterwards is
        # handled after them, so its line shows that they have been handled by then.
        mark = len(log_messages())
        item.choose(CHANGE)
        item.choose(AUTOSTART)
        item.choose("Neu laden")
        wait_log("Hauptfenster nach vorn", after=mark)
        check(not [m for m in since(mark) if "index.html" in m or m == SETUP_LINE], f"no setup page: {since(mark)}")
        check(settings_text() == STORED, "the business stays stored")
        check(AUTOSTART_ENTRY.exists(), "the start entry stays")
        check(item.mark() == 1, "still marked")
    finally:
        program.stop()
        watcher.stop()


def fixed_business_replaces_another_stored_one(binary):
    write_preset('{"cockpit": "meinbetrieb", "betrieb_festgelegt": true}')
    SETTINGS.write_text('{\n  "cockpit": "https://doppelklick.solvane.de/"\n}', encoding="utf-8")
    begin = len(log_messages())
    program = Program(binary)
    try:
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=begin)
        check("Voreinstellung übernommen: https://meinbetrieb.solvane.de/" in since(begin), f"lines {since(begin)}")
        check(settings_text() == STORED, f"settings {settings_text()!r}")
        check(not [m for m in since(begin) if "doppelklick" in m], "the other business is not opened")
    finally:
        program.stop()


def presets(binary):
    check(PRESET.parent.is_dir(), "the run's own preset folder (hermetic.sh --preset)")
    broken_preset_is_left_out(binary)
    unusable_cockpit_explains_the_setup_page(binary)
    first_start_opens_the_preset_cockpit(binary)
    fixed_business_replaces_another_stored_one(binary)


if __name__ == "__main__":
    from driver import run_scenarios
    sys.exit(run_scenarios({"presets": presets}, sys.argv))

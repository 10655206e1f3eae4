#!/usr/bin/python3
"""The program's main job on the demo cockpit, inside a hermetic run.
    demo.py BINARY steps   drives it through the setup and a browser sign-in and saves a
                           screenshot of each step (to $SOLVANE_SHOTS)
    demo.py BINARY watch   starts it on the user's display and waits until it ends"""

import os
import subprocess
import sys
import time
from pathlib import Path

from driver import Program, focus, key, log_text, run_second, screenshot, type_text, wait_for, wait_log

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from program_e2e import BUTTON, browser_log, click, return_link_for, settle  # noqa: E402


def steps(binary):
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    program = Program(binary)
    try:
        window = program.window()
        wait_log("Einrichtungsseite: noch kein Betrieb eingerichtet")
        settle()
        focus(window)
        screenshot("1-einrichtung")
        type_text("meinbetrieb")
        screenshot("2-kurzname")
        key("Return")
        time.sleep(2)
        screenshot("3-bestaetigen")
        key("Return")
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        settle()
        screenshot("4-cockpit")
        click(window, *BUTTON["sign_in"])
        start = wait_for("the browser", lambda: next((l for l in browser_log() if "/desktop/start" in l), None))
        print("Die Anmeldung läuft im Browser:", start.split("?")[0])
        status, _, _ = run_second(binary, return_link_for(start))
        wait_log("Anmeldung wird im Fenster übernommen")
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        settle()
        screenshot("5-angemeldet")
        print("--- Ereignisprotokoll\n" + log_text())
    finally:
        program.stop()


def watch(binary):
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    print("Demo-Cockpit: Kurzname „meinbetrieb“ eingeben. Beenden mit Strg+C.", flush=True)
    program = Program(binary)
    try:
        program.process.wait()
    except KeyboardInterrupt:
        pass
    finally:
        program.stop()
        print("--- Ereignisprotokoll\n" + log_text())


if __name__ == "__main__":
    binary, mode = sys.argv[1], sys.argv[2]
    (steps if mode == "steps" else watch)(binary)

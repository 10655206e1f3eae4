#!/usr/bin/python3
"""End-to-end scenarios of the real program in a real window, inside a hermetic run:
    tests/e2e/hermetic.sh --wm -- tests/e2e/program_e2e.py BINARY SCENARIO
Each scenario drives the program with real input and checks the screen, the event
log, the settings file and the test cockpit's request record."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from driver import (HOME, REQUESTS as REQUESTS_FILE, SETTINGS, TEST_DIR, Failure, Program, active_window,
                    check, find_window, program_pids, run_second, click, colour_blocks, count_colour,
                    count_in, focus, geometry, is_viewable, key, log_messages, log_text, pixel, requests,
                    screenshot, settings_text, type_text, wait_for, wait_log, wait_request, window_ids,
                    xdotool, ScreenGrabber, close_window, cockpit_button, needs, settle)

HERE = Path(__file__).resolve().parent

COCKPIT = "https://meinbetrieb.solvane.de/"
STORED = '{\n  "cockpit": "https://meinbetrieb.solvane.de/"\n}'
ERROR_RED = (0xB4, 0x23, 0x18)
BRAND = (0x00, 0x38, 0x94)
BUSY_BUTTON = (0x65, 0x87, 0xBE)  # a brand button while its step waits ("Wird geprüft …")
BAKERY_LOGO = (0xD7, 0xA0, 0x50)  # the test cockpit's business logo on the confirm step
ACCENT = (0xF5, 0xA3, 0x00)  # the top edge of the setup page's spinner
COCKPIT_PAGE = (0xF4, 0xEF, 0xE6)  # the test cockpit's background
PROGRESS = (0x35, 0x84, 0xE4)  # the theme's selection colour, which the progress bar uses
OFFLINE_LINE = (r"Cockpit https://geschlossen\.solvane\.de/ nicht erreichbar: Keine Verbindung zu Ihrem "
                r"Cockpit\. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut\.")


def info_requests(label):
    return [r for r in requests() if r.get("host", "").startswith(label + ".") and
            r.get("path", "").startswith("/api/v1/desktop/info")]


RETURN_LINK = "solvane://anmeldung?cockpit=https%3A%2F%2Fmeinbetrieb.solvane.de&code=" + "K" * 40


def open_setup_page(binary, *args):
    program = Program(binary, *args)
    window = program.window()
    wait_log("Einrichtungsseite: noch kein Betrieb eingerichtet")
    settle()
    focus(window)
    return program, window


def wait_for_confirm_step(label):
    """After "Weiter": waits until the check of `label` has answered and the confirm step has stood
    as long as the setup page needs before its buttons answer (SETTLE_MS in setup.js; a Return
    sooner is not taken as meant). The brand colour alone says nothing here: the logo has it
    while "Weiter" is busy."""
    def confirm_step_shown():
        shot = screenshot("confirm-step")
        return count_colour(shot, BAKERY_LOGO) > 300 and count_colour(shot, BUSY_BUTTON) < 1000

    wait_for("the info request", lambda: info_requests(label))
    wait_for("the confirm step", confirm_step_shown)
    shown_by = time.monotonic()  # the step was up when this screenshot was taken
    settle()
    check(count_colour(screenshot("confirm-step"), BRAND) > 1000, "the confirm step's button")
    wait_for("the confirm step to take keys", lambda: time.monotonic() - shown_by > 0.6, interval=0.05)


def first_start(binary):
    """A newcomer enters the short name, confirms the business and lands in the cockpit. The
    start carries a return link, as when the browser's sign-in starts the program while no copy
    runs: it is not handled (no sign-in waits for it)."""
    program, window = open_setup_page(binary, RETURN_LINK)
    try:
        messages = log_messages()
        check(not any(m.startswith("Rücksprung") or m.startswith("Anmeldung") for m in messages),
              "no return-link line")
        check(messages[:4] == ["Start: Version 0.1.0, Autostart false", "Hauptfenster wird angelegt",
                               messages[2], "Hauptfenster nach vorn"], f"start lines: {messages[:4]}")
        check(messages[2].startswith("Hauptfenster angelegt: sichtbar Some(true), Position Some(PhysicalPosition {"),
              messages[2])
        check("Programm bereit" in messages, "Programm bereit")
        wait_for("the setup step's brand-coloured button", lambda: count_colour(screenshot("1-setup"), BRAND) > 1000)

        type_text("MeinBetrieb")
        key("Return")
        wait_for_confirm_step("meinbetrieb")
        shot = screenshot("2-confirm")
        check(count_colour(shot, ERROR_RED) < 50, "no error on the confirm step")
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
        # The start's lines in their order (page-load lines may interleave once the window
        # exists), and the cockpit's opening after them, although the window opened it early.
        messages = log_messages()
        order = ["Start: Version 0.1.0, Autostart false", "Hauptfenster wird angelegt", "Hauptfenster angelegt:",
                 "Hauptfenster nach vorn", "Taskleistensymbol angelegt", "Programm bereit",
                 "Cockpit https://meinbetrieb.solvane.de/ wird geöffnet"]
        found = [next((i for i, m in enumerate(messages) if m.startswith(line)), -1) for line in order]
        check(-1 not in found and found == sorted(found), f"the start's lines in order: {messages}")
        check(program.stop() == 0, "an orderly end")
        check(log_messages()[-1] == "Programm beendet", f"the last line: {log_messages()[-1]}")
    finally:
        program.stop()


# Link buttons of the test cockpit's start page (page coordinates of their centres, from its layout).
BUTTON = {"inside": cockpit_button("/cockpit/berichte"),
          "outside": cockpit_button("https://www.example.org/seite?token=geheim"),
          "new_window": cockpit_button("/cockpit/bericht?fenster=1", "blank"),
          "sign_in": cockpit_button("/auth/login"),
          "sign_in_again": cockpit_button("/auth/login?reauthenticate=1"),
          "download": cockpit_button("/dateien/Bericht.pdf"),
          "blob": cockpit_button("blob-download", "button"),
          "javascript": cockpit_button("javascript:document.title='x'"),
          "bridge_probe": cockpit_button("bridge-probe", "button"),
          "history_back": cockpit_button("history-back", "button"),
          "sign_in_window": cockpit_button("/auth/login", "blank"),
          "download_window": cockpit_button("/dateien/Bericht.pdf", "blank"),
          "outside_window": cockpit_button("/weg", "blank"),
          "slow_page": cockpit_button("/cockpit/langsam"),
          "embedded": cockpit_button("/cockpit/eingebettet")}
# On /cockpit/eingebettet: the map frame, the links below the frames.
EMBEDDED = {"map": (200, 260), "script_redirect": (200, 425), "built_in_host": (580, 425)}
MAP_GREEN = (0x1E, 0x8C, 0x3C)


def open_stored_cockpit(binary, *args):
    """Starts the program with the cockpit stored and waits until its start page is shown."""
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")
    before = len(log_messages())
    program = Program(binary, *args)
    window = program.window()
    wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=before)
    settle()
    focus(window)
    return program, window


def browser_log():
    path = TEST_DIR / "browser.log"
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


@needs("alone")  # it times a window closing under the window manager
def cockpit_hooks(binary):
    """Links of the cockpit: inside, outside, a new window, javascript:, and a page that probes the bridge."""
    program, window = open_stored_cockpit(binary)
    try:
        click(window, *BUTTON["outside"])
        wait_for("the browser", lambda: "https://www.example.org/seite?token=geheim" in browser_log())
        wait_log("Navigation https://www.example.org/seite: OpenOutside")
        check("geheim" not in log_text(), "the query never reaches the log")

        # A cockpit page that looks for the command bridge finds nothing.
        click(window, *BUTTON["bridge_probe"])
        probe = wait_request(lambda r: r.get("path", "").startswith("/bridge-probe"), "the bridge probe", timeout=15)
        check("handler=absent" in probe["path"] and "reply=no" in probe["path"], f"bridge probe: {probe['path']}")
        screenshot("bridge-probe")

        click(window, *BUTTON["javascript"])
        settle()
        check(not any(m.startswith("Navigation javascript:") and not m.endswith("Block") for m in log_messages()),
              "javascript: is never allowed")

        click(window, *BUTTON["new_window"])
        wait_log("Fenster ansicht-1: geladen https://meinbetrieb.solvane.de/cockpit/bericht")
        extra = wait_for("the extra window", lambda: [w for w in window_ids("Solvane$") if w != window and is_viewable(w)])
        _, _, width, height = geometry(extra[0])
        check((width, height) == (1000, 800), f"extra window size {width}x{height}")
        # Told apart from the main window in the task switcher by its page's title.
        wait_for("the extra window titled after its page", lambda: extra[0] in window_ids("^Bericht – Solvane$"))
        screenshot("extra-window")
        focus(extra[0])
        key("ctrl+w")
        wait_for("the extra window to close", lambda: not is_viewable(extra[0]))
        check(program.process.poll() is None and is_viewable(window), "Ctrl+W closed only the extra window")

        focus(window)
        click(window, *BUTTON["inside"])
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/berichte")

        # Back through the history, from the page cache without a response: still a page load.
        before = len(log_messages())
        click(window, 200, 195)  # "Zurück im Verlauf"
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=before)
    finally:
        program.stop()


def embedded_content(binary):
    """A cockpit page with frames: they load in place; only the window itself navigating is policed.
    A link to the built-in pages' host name shows the built-in page, without a network load."""
    program, window = open_stored_cockpit(binary)
    try:
        before = len(log_messages())
        click(window, *BUTTON["embedded"])
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/eingebettet", after=before)
        wait_request(lambda r: r.get("host") == "karten.solvane.de" and r.get("path") == "/einbettung", "the map frame")
        wait_request(lambda r: r.get("path") == "/auth/login", "the sign-in frame")
        wait_for("the map drawn in its frame",
                 lambda: count_colour(screenshot("embedded"), MAP_GREEN, tolerance=10) > 20000)
        settle()
        lines = log_messages()[before:]
        check(lines == ["Navigation https://meinbetrieb.solvane.de/cockpit/eingebettet: Allow",
                        "Fenster main: lädt https://meinbetrieb.solvane.de/cockpit/eingebettet",
                        "Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/eingebettet"],
              f"frames write no navigation lines and start no sign-in: {lines}")
        check(browser_log() == [], f"neither browser nor mail program: {browser_log()}")

        # A link in the frame that targets the top window is the window navigating.
        click(window, *EMBEDDED["map"])
        wait_for("the browser", lambda: "https://www.example.org/karte?token=geheim" in browser_log())
        wait_log("Navigation https://www.example.org/karte: OpenOutside", after=before)

        # A script (no click) that sends the window to the sign-in page starts the browser sign-in;
        # the window's own request for the sign-in page never leaves (the frame's did, above).
        sign_in_pages = lambda: sum(1 for r in requests() if r.get("path") == "/auth/login")
        framed = sign_in_pages()
        click(window, *EMBEDDED["script_redirect"])
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/weiterleitung", after=before)
        wait_for("the sign-in in the browser", lambda: any("/auth/desktop/start?challenge=" in b for b in browser_log()))
        signed_in = wait_log("Navigation https://meinbetrieb.solvane.de/auth/login: SignIn", after=before)
        settle()
        check(sign_in_pages() == framed, f"the window sent no request for the sign-in page: {requests()[-3:]}")

        # Back on the page with the frames, its link to the built-in pages' host name.
        focus(window)
        key("alt+Left")
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/eingebettet", after=signed_in)
        settle()
        click(window, *EMBEDDED["built_in_host"])
        wait_log("Fenster main: geladen solvane-app://localhost/index.html", after=before)
        check(not any("solvane.localhost" in (r.get("host") or "") for r in requests()), "no network request")
        check(not any("solvane.localhost" in m for m in log_messages()), "the host name is never loaded")
    finally:
        program.stop()


def downloads(binary):
    """A download lands under a free name beside the files already there, and is shown; without
    a notification service (none on this desktop) the window says in a note that it is saved."""
    program, window = open_stored_cockpit(binary)
    try:
        without_note = note_band(screenshot("download-0-page"), window)
        folder = HOME / "Downloads"
        (folder / "Bericht.pdf").write_bytes(b"alt")
        click(window, *BUTTON["download"])
        saved = wait_for("the download", lambda: (folder / "Bericht (2).pdf").exists() and
                         (folder / "Bericht (2).pdf").stat().st_size > 4)
        check((folder / "Bericht.pdf").read_bytes() == b"alt", "the existing file is untouched")
        check((folder / "Bericht (2).pdf").read_bytes().startswith(b"%PDF"), "the new file is the PDF")
        wait_for("the reveal", lambda: any("Downloads" in line for line in browser_log()), timeout=10)
        wait_for("the note that it is saved",
                 lambda: note_band(screenshot("download-1-note"), window) < without_note - 2000)

        click(window, *BUTTON["blob"])
        wait_for("the blob download", lambda: (folder / "liste.csv").exists())

        # Names the cockpit sends, each through a real download: each lands, cleaned and short
        # enough, and nothing is written through a link planted where the incomplete file goes.
        victim = TEST_DIR / "opfer.txt"
        victim.write_bytes(b"wertvoll")
        (folder / "geplant.txt.wkdownload").symlink_to(victim)
        name_file = REQUESTS_FILE.parent / "download-name"
        cases = [
            ("geplant.txt", "geplant.txt", "a link planted at the engine's temporary name"),
            ("x" * 246 + ".pdf", "x" * (255 - 16 - 4) + ".pdf", "250 bytes: shortened with room for the engine's suffix"),
            ("\u00e9." + "x" * 253, "\u00e9." + "x" * (255 - 16 - 3), "no room beside a long extension: cut whole"),
            ("Liste\u2028\u3164.pdf", "Liste__.pdf", "invisible characters and separators replaced"),
        ]
        for sent, expected, why in cases:
            name_file.write_text(sent, encoding="utf-8")
            before = len(log_messages())
            click(window, *BUTTON["download"])
            saved = folder / expected
            wait_for(f"the download ({why})", lambda: saved.exists() and saved.stat().st_size > 4, timeout=20)
            check(saved.read_bytes().startswith(b"%PDF"), f"{why}: the file is the PDF")
            check(not any(m.startswith("Download fehlgeschlagen") for m in log_messages()[before:]), why)
        check(victim.read_bytes() == b"wertvoll", "the planted link's target is untouched")
        names = sorted(p.name for p in folder.iterdir())
        expected_names = sorted(["Bericht.pdf", "Bericht (2).pdf", "liste.csv", "geplant.txt.wkdownload"] +
                                [expected for _sent, expected, _why in cases])
        check(names == expected_names, f"the download folder holds {names}")
        name_file.unlink()
    finally:
        program.stop()


@needs("bus")  # the test plays the desktop's notification service
def unprompted_download(binary):
    """A download a page's script starts with no key or button press of the user is refused
    without a word: nothing is saved, and neither the desktop nor the log tells of a failed
    download. The same file is saved when the user asks for it on the same page; that notice
    arrives after any the refused one could have caused, so nothing is waited out."""
    from notifications_e2e import Service
    service = Service()
    program, window = None, None
    try:
        # The page is the cockpit's start page: nothing of the user's hand comes before it.
        program, window = open_cockpit_of(binary, "selbstladend", "/cockpit/selbstladend")
        pdf = re.compile(r"/dateien/Bericht\.pdf")
        wait_request(lambda r: pdf.match(r.get("path", "")), "the download the page's script starts")
        # Time for the frame's answer to reach the window: a click before it would count for
        # that download as well (it would then be saved, and the check below fails).
        settle()
        click(window, 200, 195)
        folder = HOME / "Downloads"
        saved = folder / "Bericht.pdf"
        wait_for("the user's download", lambda: saved.exists() and saved.stat().st_size > 4)
        wait_for("the notice that it is saved",
                 lambda: any("gespeichert" in n["summary"] for n in service.notifications()))
        shown = [n["summary"] for n in service.notifications()]
        check(shown == ["Bericht.pdf gespeichert"], f"the desktop was told only of the saved file: {shown}")
        check(sorted(p.name for p in folder.iterdir()) == ["Bericht.pdf"],
              f"the download folder holds {sorted(p.name for p in folder.iterdir())}")
        check(not any(m.startswith("Download fehlgeschlagen") for m in log_messages()), "no failure in the log")
    finally:
        if program:
            program.stop()
        service.stop()


def return_link_for(start_url):
    """Plays the system browser: opens the start address and reads the cockpit's return link."""
    out = subprocess.run(["curl", "-sS", "-D", "-", "-o", "/dev/null", start_url], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        if line.lower().startswith("x-solvane-return:"):
            return line.split(":", 1)[1].strip()
    raise Failure("the start page gave no return link")


def note_band(shot, window):
    """The test cockpit's background pixels in the band where a note lies over the page (the top
    edge's middle part): fewer while a note is shown."""
    x, y, width, height = geometry(window)
    return count_colour(shot, COCKPIT_PAGE, region=(x + width // 4, y, width // 2, 50))


def browser_sign_in(binary):
    """The cockpit's sign-in page goes to the browser, and the window says so in a note over its
    page until the return link signs the window in."""
    program, window = open_stored_cockpit(binary)
    try:
        without_note = note_band(screenshot("sign-in-0-page"), window)
        click(window, *BUTTON["sign_in_again"])
        start = wait_for("the start address in the browser",
                         lambda: next((line for line in browser_log() if "/auth/desktop/start" in line), None))
        check(re.fullmatch(r"https://meinbetrieb\.solvane\.de/auth/desktop/start\?challenge=[A-Za-z0-9_-]{43}"
                           r"&reauthenticate=1", start), f"start address {start}")
        check(log_messages()[-2:] == ["Navigation https://meinbetrieb.solvane.de/auth/login: SignIn",
                                      "Anmeldung im Browser: https://meinbetrieb.solvane.de/auth/desktop/start"],
              f"sign-in lines {log_messages()[-2:]}")
        wait_for("the note over the page", lambda: note_band(screenshot("sign-in-1-note"), window) < without_note - 2000)
        browser_log_path().unlink()

        click(window, *BUTTON["sign_in"])
        start = wait_for("the second start address",
                         lambda: next((line for line in browser_log() if "/auth/desktop/start" in line), None))
        check(re.fullmatch(r"https://meinbetrieb\.solvane\.de/auth/desktop/start\?challenge=[A-Za-z0-9_-]{43}", start),
              f"start address without reauthentication: {start}")
        challenge = start.split("challenge=", 1)[1]
        link = return_link_for(start)
        code = link.split("code=", 1)[1]

        before = len(log_messages())
        status, seconds, errors = run_second(binary, link)
        check(status == 0, f"the second start ended with {status}: {errors}")
        check(len(program_pids(binary)) == 1, "one running copy")
        redeem = wait_request(lambda r: r.get("redeem") is not None, "the redeem request")
        check(redeem["redeem"] == "ok", f"the cockpit refused the redeem: {redeem}")
        check(redeem["verifier_s256"] == challenge, "SHA-256 of the verifier is the challenge")
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=before)
        after = log_messages()[before:]
        check(after.count("Hauptfenster nach vorn") == 2, "brought forward twice")
        check(after[0] == "Anmeldung wird im Fenster übernommen", f"the sign-in is taken over first: {after}")
        check("Navigation https://meinbetrieb.solvane.de/auth/desktop/redeem: Allow" in after, "the redeem address")
        wait_request(lambda r: r.get("path") == "/cockpit" and r.get("signed_in"), "the signed-in cockpit")
        settle()
        shot = screenshot("signed-in")
        check(note_band(shot, window) > without_note - 200, "the note has gone with the return link")
        text = log_text()
        for secret in (challenge, code):
            check(secret not in text, "no challenge or code in the log")
        check("verifier" not in text, "no verifier in the log")

        # The link scheme is registered for this user, next to the browser's entries.
        entry = (HOME / ".local/share/applications/com.solvane.desktop.desktop").read_text(encoding="utf-8")
        check(f'\nExec="{os.path.realpath(binary)}" %u\n' in entry, f"desktop entry: {entry}")
        check("\nMimeType=x-scheme-handler/solvane;\n" in entry, "the scheme in the desktop entry")
        mimeapps = (HOME / ".config/mimeapps.list").read_text(encoding="utf-8")
        check("x-scheme-handler/solvane=com.solvane.desktop.desktop;" in mimeapps, f"default handler: {mimeapps}")
        check("x-scheme-handler/https=recorder.desktop" in mimeapps, "the browser's entry stays")

        # The same link again matches nothing.
        before = len(log_messages())
        run_second(binary, link)
        wait_log("Rücksprung passt zu keiner offenen Anmeldung", after=before)
    finally:
        program.stop()


def second_starts(binary):
    """Second starts bring the one window forward, also out of the minimised state, and end."""
    program, window = open_stored_cockpit(binary)
    try:
        for args in ([], ["--autostart"], ["solvane://anmeldung?cockpit=x", "mehr"]):
            xdotool("windowminimize", "--sync", window)
            wait_for("the window to be minimised", lambda: not is_viewable(window))
            before = len(log_messages())
            status, seconds, errors = run_second(binary, *args)
            check(status == 0, f"second start {args} ended with {status}: {errors}")
            wait_for("the window back", lambda: is_viewable(window), timeout=10)
            check(log_messages()[before:] == ["Hauptfenster nach vorn"], f"lines {log_messages()[before:]}")
            check(program_pids(binary) == [program.process.pid], "only the first copy runs")
        screenshot("after-second-starts")

        # Closing the window only hides it; a second start brings back the same page, not reloaded.
        loads = sum(m.startswith("Fenster main: lädt") for m in log_messages())
        close_window(window)  # the window manager's close, as the title bar's button
        check(program.process.poll() is None, "the program keeps running")
        run_second(binary)
        wait_for("the window back", lambda: is_viewable(window), timeout=10)
        check(sum(m.startswith("Fenster main: lädt") for m in log_messages()) == loads, "no reload")
        check("Programm beendet" not in log_messages(), "the program did not end")

        # Ten starts at once leave exactly the one running copy.
        starts = [subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL) for _ in range(10)]
        codes = [p.wait(20) for p in starts]
        check(codes == [0] * 10, f"exit codes {codes}")
        check(program_pids(binary) == [program.process.pid], "one running copy after ten starts")

        # --help and --version answer by themselves and leave the running copy alone.
        before = len(log_messages())
        for args, expected in ((["--help"], "Aufruf: solvane [--autostart]"), (["--version"], "Solvane 0.1.0\n")):
            result = subprocess.run([binary, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
            check(result.returncode == 0 and result.stdout.startswith(expected), f"{args}: {result}")
        time.sleep(1)
        check(log_messages()[before:] == [], f"the running copy heard nothing: {log_messages()[before:]}")
        check(program_pids(binary) == [program.process.pid], "and runs on alone")

        # More arguments than the running copy takes: a clear refusal at once, not a wait.
        status, seconds, errors = run_second(binary, *(["x"] * 64), timeout=8)
        check(status == 101, f"a refused second start ends with 101, not {status}")
        check("Solvane konnte nicht gestartet werden: Das laufende Programm nimmt den Aufruf nicht an: "
              "zu viele oder zu lange Argumente." in errors, f"the message: {errors}")
        check(program_pids(binary) == [program.process.pid], "the running copy goes on")
    finally:
        program.stop()


def stored_cockpit_unusable(binary):
    """The stored cockpit does not answer, or needs a newer program: the page explains it."""
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    for label, step in (("geschlossen", "offline"), ("neueversion", "update")):
        SETTINGS.write_text('{\n  "cockpit": "https://%s.solvane.de/"\n}' % label, encoding="utf-8")
        before = len(log_messages())
        program = Program(binary)
        try:
            program.window()
            if step == "offline":
                wait_log(OFFLINE_LINE, after=before)
            else:
                wait_for("the info request", lambda: info_requests("neueversion"))
            if step == "offline":
                wait_for("the offline step's buttons", lambda: count_colour(screenshot("stored-offline"), BRAND) > 1000)
            else:
                settle()
                screenshot("stored-update")
            check(not any("wird geöffnet" in m for m in log_messages()[before:]), "no cockpit is opened")
        finally:
            program.stop()
    check(settings_text() == '{\n  "cockpit": "https://neueversion.solvane.de/"\n}', "the stored address stays")


def quiet_start(binary):
    """--autostart: the window stays hidden while the stored cockpit loads; a second start shows it."""
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")
    # No session bus at all: like a desktop without a tray host, the program runs on.
    program = Program(binary, "--autostart", env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={TEST_DIR}/kein-bus"})
    try:
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        messages = log_messages()
        check(messages[0] == "Start: Version 0.1.0, Autostart true", messages[0])
        check("Taskleistensymbol angelegt" in messages, "the tray icon is built without a bus")
        check(messages[2].startswith("Hauptfenster angelegt: sichtbar Some(false)"), messages[2])
        check("Hauptfenster nach vorn" not in messages, "nothing is brought to the front")
        check(find_window("^Solvane$") is None, "no window is shown")
        status, _, errors = run_second(binary)
        check(status == 0, errors)
        wait_for("the window", lambda: find_window("^Solvane$"))
    finally:
        program.stop()


# --- the tray: the test plays the desktop's StatusNotifierWatcher (run under dbus-run-session) ---

AUTOSTART_ENTRY = Path(os.environ.get("XDG_CONFIG_HOME", HOME / ".config")) / "autostart/com.solvane.desktop.desktop"
MENU_TEXTS = ["Cockpit öffnen", "Neu laden", None, "Mit dem Computer starten", "Anderen Betrieb einrichten \u2026",
              None, "Solvane beenden"]


class Watcher:
    """tray_watcher.py in a process of its own; `registered()` gives the item's bus name."""

    def __init__(self, *args):
        self.out = TEST_DIR / f"watcher-{int(time.monotonic() * 1000)}.log"
        self.process = subprocess.Popen([sys.executable, str(HERE / "tray_watcher.py"), *args],
                                        stdout=open(self.out, "wb"), stderr=subprocess.STDOUT)
        wait_for("the watcher", lambda: "READY" in self.out.read_text(), timeout=10)

    def registered(self, timeout=20.0):
        def found():
            for line in self.out.read_text().splitlines():
                if line.startswith("REGISTERED "):
                    return line.split()[2]
            return None
        return wait_for("the tray item to register", found, timeout)

    def stop(self):
        self.process.terminate()
        self.process.wait(5)


class Item:
    """The program's StatusNotifierItem and its DBusMenu, reached over the session bus."""

    def __init__(self, service):
        from gi.repository import Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.service = service

    def call(self, path, interface, method, signature=None, args=None, timeout=5000):
        from gi.repository import GLib
        parameters = GLib.Variant(signature, args) if signature else None
        reply = self.bus.call_sync(self.service, path, interface, method, parameters, None, 0, timeout, None)
        return reply.unpack() if reply else None

    def prop(self, name):
        return self.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                         ("org.kde.StatusNotifierItem", name))[0]

    def activate(self):
        self.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "(ii)", (0, 0))

    def menu(self):
        """The menu's entries as (id, properties) in order."""
        _, (root, props, children) = self.call(self.prop("Menu"), "com.canonical.dbusmenu", "GetLayout", "(iias)",
                                               (0, -1, []))
        return [(child[0], child[1]) for child in children]

    def choose(self, text):
        number = next(n for n, props in self.menu() if props.get("label") == text)
        from gi.repository import GLib
        self.call(self.prop("Menu"), "com.canonical.dbusmenu", "Event", "(isvu)",
                  (number, "clicked", GLib.Variant("s", ""), 0))

    def mark(self):
        return next(props["toggle-state"] for _, props in self.menu() if props.get("toggle-type") == "checkmark")

    def menu_signals(self, name):
        """The arguments of each signal `name` of the menu from now on, as `pump()` takes them in."""
        from gi.repository import Gio
        received = []
        self.bus.signal_subscribe(None, "com.canonical.dbusmenu", name, None, None, Gio.DBusSignalFlags.NONE,
                                  lambda bus, sender, path, interface, signal, args: received.append(args.unpack()))
        return received

    def pump(self):
        from gi.repository import GLib
        while GLib.MainContext.default().iteration(False):
            pass

    def error_of(self, path, interface, method, signature=None, args=None):
        """The D-Bus error name a call is answered with, or None when it succeeds."""
        from gi.repository import Gio, GLib
        try:
            self.call(path, interface, method, signature, args)
            return None
        except GLib.Error as error:
            return Gio.DBusError.get_remote_error(error)


def visible_program_windows():
    """The program's mapped windows: its toplevels and any menu it pops up."""
    return xdotool("search", "--onlyvisible", "--classname", "^com.solvane.desktop$").split()


@needs("bus")
def tray_quiet_start(binary):
    """A quiet start shows only the tray item; its left click shows the window with the cockpit loaded."""
    watcher = Watcher()
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")
    program = Program(binary, "--autostart")
    try:
        wait_log("Programm bereit")
        # The stored cockpit opens right after the window when its answer is there already.
        messages = [m for m in log_messages() if not m.startswith(("Cockpit ", "Navigation ", "Fenster "))]
        check(messages[:4] == ["Start: Version 0.1.0, Autostart true", "Hauptfenster wird angelegt", messages[2],
                               "Taskleistensymbol angelegt"], f"start lines: {messages[:5]}")
        check(messages.index("Taskleistensymbol angelegt") < messages.index("Programm bereit"), "tray before ready")
        item = Item(watcher.registered())
        check(item.prop("Id") == "solvane", "id")
        check(item.prop("Title") == "Solvane", "title")
        check(item.prop("ToolTip")[2] == "Solvane", f"tooltip {item.prop('ToolTip')}")
        sizes = sorted(width for width, height, data in item.prop("IconPixmap") if len(data) == width * height * 4)
        check(sizes == [16, 24, 32, 48, 64, 128, 256], f"icon sizes {sizes}")
        check(not item.prop("ItemIsMenu"), "a left click is no menu click")

        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        check(find_window("^Solvane$") is None, "no window before the click")
        loads = sum(m.startswith("Fenster main: lädt") for m in log_messages())
        before = len(log_messages())
        item.activate()
        window = program.window(timeout=10)
        check(log_messages()[before:] == ["Hauptfenster nach vorn"], f"lines {log_messages()[before:]}")
        # The window carries the program's icon.
        icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True).stdout
        sizes = re.findall(r"Icon \((\d+) x \1\)", icon)
        check({"16", "32", "48"} <= set(sizes), f"window icon sizes: {sizes}")
        settle()
        shown = visible_program_windows()
        check(shown == [window], f"only the window, no menu: {shown}")
        check(sum(m.startswith("Fenster main: lädt") for m in log_messages()) == loads, "the cockpit was loaded before")
        screenshot("tray-activated")

        # Closed again, the left click brings the same window back.
        close_window(window)
        item.activate()
        wait_for("the window back", lambda: is_viewable(window), timeout=10)
    finally:
        program.stop()
        watcher.stop()


@needs("bus")
def tray_menu(binary):
    """The seven entries, reload, start with the computer, another business, and quit."""
    watcher = Watcher()
    program, window = open_stored_cockpit(binary)
    try:
        item = Item(watcher.registered())
        menu = item.menu()
        texts = [None if props.get("type") == "separator" else props.get("label") for _, props in menu]
        check(texts == MENU_TEXTS, f"menu {texts}")
        check(item.mark() == 0, "no start entry, no mark")

        # Neu laden: the cockpit is requested again and the window comes forward.
        cockpit_requests = len([r for r in requests() if r.get("path") == "/cockpit"])
        before = len(log_messages())
        item.choose("Neu laden")
        wait_for("the reload", lambda: len([r for r in requests() if r.get("path") == "/cockpit"]) > cockpit_requests)
        check("Hauptfenster nach vorn" in log_messages()[before:], "brought forward")

        # Mit dem Computer starten: on, off, and on again after the desktop switched it off.
        # Hosts that keep the menu learn of the mark by a signal.
        updates = item.menu_signals("ItemsPropertiesUpdated")
        start_number = next(n for n, props in menu if props.get("label") == "Mit dem Computer starten")
        item.choose("Mit dem Computer starten")
        wait_for("the mark", lambda: item.mark() == 1, timeout=5)
        wait_for("the signal", lambda: item.pump() or ([(start_number, {"toggle-state": 1})], []) in updates,
                 timeout=5)
        entry = AUTOSTART_ENTRY.read_text(encoding="utf-8")
        check(f'Exec="{os.path.realpath(binary)}" --autostart' in entry.splitlines(), entry)
        validated = subprocess.run(["desktop-file-validate", str(AUTOSTART_ENTRY)], capture_output=True, text=True)
        check(validated.returncode == 0, validated.stdout + validated.stderr)
        item.choose("Mit dem Computer starten")
        wait_for("no mark", lambda: item.mark() == 0, timeout=5)
        check(not AUTOSTART_ENTRY.exists(), "the entry is removed")
        AUTOSTART_ENTRY.write_text(entry.replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"))
        item.choose("Mit dem Computer starten")
        wait_for("the mark", lambda: item.mark() == 1, timeout=5)
        check("X-GNOME-Autostart-enabled=true" in AUTOSTART_ENTRY.read_text(), "switched on again")

        # Anderen Betrieb einrichten …: nothing stored, nothing allowed, the setup page.
        click(window, *BUTTON["new_window"])
        wait_log("Fenster ansicht-1: geladen https://meinbetrieb.solvane.de/cockpit/bericht")
        extra = wait_for("the extra window", lambda: [w for w in window_ids("Solvane$") if w != window and is_viewable(w)])
        # It asks first; "Abbrechen" (the default: Return) changes nothing and writes nothing.
        stored = settings_text()
        written = SETTINGS.stat().st_mtime_ns
        question = "^Anderen Betrieb einrichten[?]$"
        item.choose("Anderen Betrieb einrichten \u2026")
        dialog = wait_for("the question", lambda: find_window(question))
        time.sleep(0.5)
        screenshot("change-question")
        focus(dialog)
        time.sleep(0.3)
        key("Return")
        wait_for("the question to go", lambda: not is_viewable(dialog))
        time.sleep(1)
        check(settings_text() == stored and SETTINGS.stat().st_mtime_ns == written, "cancelled: nothing written")
        check(not any(m.startswith("Fenster main: lädt solvane-app") for m in log_messages()), "cancelled: no setup page")

        before = len(log_messages())
        item.choose("Anderen Betrieb einrichten \u2026")
        dialog = wait_for("the question", lambda: find_window(question))
        time.sleep(0.5)
        # "Anderen Betrieb einrichten": the right one of the two buttons along the dialog's bottom edge.
        _, _, width, height = geometry(dialog)
        click(dialog, width * 3 // 4, height - 14)
        wait_log("Einrichtungsseite: noch kein Betrieb eingerichtet", after=before)
        check(settings_text() == '{\n  "cockpit": null\n}', f"settings {settings_text()}")
        # The page asks for its step while it is still loading: its "geladen" line may come after.
        wait_log(r"Fenster main: geladen solvane-app://localhost/index\.html", after=before)
        # The page's context menu: its "Zurück" (the first entry) leads nowhere from the setup
        # page, least of all the old cockpit into the browser.
        opened = len(browser_log())
        focus(window)
        settle()
        back_from_setup = len(log_messages())
        xdotool("mousemove", "--window", window, "60", "60", "click", "3")
        time.sleep(1.5)
        xdotool("mousemove_relative", "30", "14", "click", "1")
        time.sleep(2)
        key("Escape")
        check(len(browser_log()) == opened, f"nothing goes to the browser: {browser_log()[opened:]}")
        check(log_messages()[back_from_setup:] == [], f"no step back: {log_messages()[back_from_setup:]}")
        # A cockpit link in the extra window is now judged against the empty list.
        focus(extra[0])
        key("Tab", "Return")
        wait_log(r"Navigation https://meinbetrieb\.solvane\.de/cockpit: OpenOutside", after=before)

        # Solvane beenden, with the window hidden: status 0, "Programm beendet" last.
        close_window(window)
        item.choose("Solvane beenden")
        check(program.process.wait(10) == 0, "exit status 0")
        check(log_messages()[-1] == "Programm beendet", f"the last line: {log_messages()[-1]}")
    finally:
        program.stop()
        watcher.stop()


@needs("bus")
def tray_bus_peers(binary):
    """What any peer of the session bus may send: an oversize activation token, a flood of menu
    events, and idle connections to the single-instance socket. The program stays responsive."""
    import socket
    from gi.repository import GLib
    watcher = Watcher()
    program, window = open_stored_cockpit(binary)
    try:
        item = Item(watcher.registered())
        menu_path = item.prop("Menu")

        # 20 MB as activation token: dropped. The next activation (which hands the token to the
        # window system) still works, and the program goes on to an orderly end below.
        item.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ProvideXdgActivationToken", "(s)",
                  ("a" * (20 << 20),), timeout=30000)
        before = len(log_messages())
        item.activate()
        wait_for("the window forward", lambda: "Hauptfenster nach vorn" in log_messages()[before:], timeout=10)

        # 2000 events in one call, all for "Neu laden": one reload, not 2000.
        reload_id = next(n for n, props in item.menu() if props.get("label") == "Neu laden")
        before = len(log_messages())
        events = [(reload_id, "clicked", GLib.Variant("s", ""), 0)] * 2000
        errors = item.call(menu_path, "com.canonical.dbusmenu", "EventGroup", "(a(isvu))", (events,), timeout=30000)
        check(errors == ([],), f"no id errors: {errors}")
        item.prop("Title")  # one more round trip: the events of the call have all been handled
        forward = [m for m in log_messages()[before:] if m == "Hauptfenster nach vorn"]
        check(len(forward) == 1, f"one reload for the repeated entry, not {len(forward)}")

        # Calls that are no calls of the menu are answered with the bus's errors, and the menu
        # still answers after them.
        wrong = [("GetLayout", "(s)", ("x",), "org.freedesktop.DBus.Error.InvalidArgs"),
                 ("Frobnicate", None, None, "org.freedesktop.DBus.Error.UnknownMethod"),
                 ("GetLayout", "(iias)", (99, -1, []), "org.freedesktop.DBus.Error.InvalidArgs"),
                 ("GetProperty", "(is)", (reload_id, "toggle-state"), "org.freedesktop.DBus.Error.InvalidArgs"),
                 ("AboutToShow", "(i)", (reload_id,), None)]
        for method, signature, args, expected in wrong:
            got = item.error_of(menu_path, "com.canonical.dbusmenu", method, signature, args)
            check(got == expected, f"{method}{args}: {got}")
        check(item.error_of("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "(s)", ("x",))
              == "org.freedesktop.DBus.Error.InvalidArgs", "the item too")
        check([props.get("label") for _, props in item.menu()][:2] == MENU_TEXTS[:2], "the menu still answers")

        # Eight connections to the single-instance socket that send nothing: the window still
        # answers at once, and a real second start still hands over.
        runtime = Path(os.environ["XDG_RUNTIME_DIR"])
        idle = []
        for _ in range(8):
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(str(runtime / "com.solvane.desktop.sock"))
            idle.append(connection)
        opened = time.monotonic()
        answers = []
        while time.monotonic() - opened < 1.5:
            started = time.monotonic()
            item.prop("Title")
            answers.append(time.monotonic() - started)
        check(min(answers) < 0.1, f"the window answers a bus call within 100 ms while they wait: {answers}")
        before = len(log_messages())
        status, _seconds, errors = run_second(binary)
        check(status == 0, f"a second start hands over beside them: {status} {errors}")
        check("Hauptfenster nach vorn" in log_messages()[before:], "and is handled")
        for connection in idle:
            connection.close()

        item.choose("Solvane beenden")
        check(program.process.wait(10) == 0, "exit status 0")
        check(log_messages()[-1] == "Programm beendet", f"the last line: {log_messages()[-1]}")
    finally:
        program.stop()
        watcher.stop()


def unusual_files(binary):
    """FIFOs in place of the program's files hang nothing; what it writes is the user's alone."""
    config = SETTINGS.parent
    config.mkdir(parents=True, exist_ok=True)
    config_home = config.parent
    autostart = config_home / "autostart"
    autostart.mkdir(parents=True, exist_ok=True)
    # The list of default applications unreadable: the start ends at once with its message.
    mimeapps = config_home / "mimeapps.list"
    os.mkfifo(mimeapps, 0o600)
    status, _seconds, errors = run_second(binary, timeout=60)
    check(status != 0 and f"Die Datei {mimeapps} lässt sich nicht lesen." in errors, f"{status}: {errors}")
    mimeapps.unlink()
    for fifo in (SETTINGS, config / ".zoom.json", config / ".window-state.json", autostart / "com.solvane.desktop.desktop"):
        if fifo.exists():
            fifo.unlink()
        os.mkfifo(fifo, 0o600)
    program, window = open_setup_page(binary)  # a FIFO in place of the settings: no business yet
    try:
        check("Programm bereit" in log_messages(), "the start went through")
        type_text("meinbetrieb")
        key("Return")
        wait_for_confirm_step("meinbetrieb")
        key("Return")
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        check(settings_text() == STORED, f"settings file: {settings_text()!r}")
        key("ctrl+plus")  # the zoom file is written at each change
        wait_for("the zoom file", lambda: (config / ".zoom.json").is_file())
    finally:
        program.stop()
    # Which cockpit the user works with is nobody else's business.
    for file in (SETTINGS, config / ".zoom.json", config / ".window-state.json"):
        check(file.is_file() and file.stat().st_mode & 0o777 == 0o600, f"{file.name}: {oct(file.stat().st_mode)}")


@needs("bus")
def tray_late_watcher(binary):
    """No tray host at the start: the program runs, second starts work, and it registers once a watcher comes.
    It runs from a folder with a blank in its name, and the start entry it writes starts it from there."""
    folder = TEST_DIR / "Mein Programm"
    folder.mkdir()
    for name in ("solvane", "libsolvane-window.so"):
        shutil.copy2(Path(binary).parent / name, folder / name)
    binary = str(folder / "solvane")
    program, window = open_setup_page(binary)
    try:
        close_window(window)
        status, _, errors = run_second(binary)
        check(status == 0, errors)
        wait_for("the window back", lambda: is_viewable(window), timeout=10)
        # The link-scheme entry a run from the build tree writes is a valid desktop entry.
        entry = Path(os.environ["XDG_DATA_HOME"]) / "applications/com.solvane.desktop.desktop"
        validated = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
        check(validated.returncode == 0, validated.stdout + validated.stderr)

        watcher = Watcher()
        try:
            item = Item(watcher.registered())
            check(item.prop("Id") == "solvane", "id")
            item.choose("Mit dem Computer starten")
            wait_for("the mark", lambda: item.mark() == 1, timeout=5)
            item.choose("Solvane beenden")
            check(program.process.wait(10) == 0, "exit status 0")
        finally:
            watcher.stop()
    finally:
        program.stop()

    # The desktop starts the entry at sign-in as GLib does: a quiet start from the folder with the blank.
    before = len(log_messages())
    subprocess.run(["gio", "launch", str(AUTOSTART_ENTRY)], check=True, timeout=20)
    wait_log("Start: Version 0.1.0, Autostart true", after=before)
    wait_log("Programm bereit", after=before)
    pids = program_pids(binary)
    check(len(pids) == 1, f"one running copy: {pids}")
    os.kill(pids[0], signal.SIGTERM)
    wait_log("Programm beendet", after=before)


@needs("bus")
def tray_xembed(binary):
    """An X11 panel with only the XEmbed tray shows the icon while no StatusNotifierItem host is registered."""
    panel_log = TEST_DIR / "xembed.log"
    panel = subprocess.Popen([sys.executable, str(HERE / "xembed_tray.py")], stdout=open(panel_log, "wb"),
                             stderr=subprocess.STDOUT)
    wait_for("the panel", lambda: "READY" in panel_log.read_text(), timeout=10)

    def docked():
        return [hex(int(line.split()[1])) for line in panel_log.read_text().splitlines() if line.startswith("DOCK ")]

    watcher = Watcher()
    program = Program(binary, "--autostart")
    try:
        # A host shows the item: nothing docks in the XEmbed panel, not even for a moment.
        wait_log("Programm bereit")
        watcher.registered()
        time.sleep(1.5)
        check(docked() == [], f"docked while a host shows the item: {docked()}")

        # The desktop's watcher goes: the XEmbed icon appears, and its left click brings the window.
        watcher.stop()
        icon = wait_for("the icon shown in the panel", lambda: next((w for w in docked() if is_viewable(w)), None),
                        timeout=10)
        screenshot("xembed-icon")
        # The right click opens the menu there; its first entry, "Cockpit öffnen", shows the window.
        before = len(log_messages())
        xdotool("mousemove", "--window", icon, "8", "8", "click", "3")
        wait_for("the menu", lambda: len(visible_program_windows()) == 1, timeout=10)  # the window is hidden
        screenshot("xembed-menu")
        key("Down", "Return")
        # (The icon in the panel carries the title "Solvane" too: look for the program's toplevel.)
        window = wait_for("the window", lambda: next((w for w in visible_program_windows()
                                                      if xdotool("getwindowname", w) == "Solvane"), None), timeout=10)
        check(log_messages()[before:].count("Hauptfenster nach vorn") == 1, f"lines {log_messages()[before:]}")
        # Hidden again, the left click brings it back and opens no menu.
        settle()
        close_window(window)
        xdotool("mousemove", "--window", icon, "8", "8", "click", "1")
        wait_for("the window", lambda: is_viewable(window), timeout=10)
        settle()
        check(visible_program_windows() == [window], f"only the window, no menu: {visible_program_windows()}")

        # A watcher comes back, and then a host for StatusNotifierItems: the XEmbed icon goes.
        watcher = Watcher("--no-host")
        watcher.registered()
        time.sleep(0.5)
        check(is_viewable(icon), "no host yet: the XEmbed icon stays")
        watcher.process.send_signal(signal.SIGUSR1)
        wait_for("the XEmbed icon to go", lambda: not is_viewable(icon), timeout=10)
    finally:
        program.stop()
        watcher.stop()
        panel.terminate()


@needs("bus", "package")
def installed_package(deb):
    """The package unpacked into a throwaway root starts; its registration uses the packaged entry."""
    root = TEST_DIR / "root"
    subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True)
    share = root / "usr/share"
    env = {"XDG_DATA_DIRS": f"{share}:/usr/share", "PATH": f"{root / 'usr/bin'}:{os.environ['PATH']}"}
    watcher = Watcher()
    program = Program(str(root / "usr/bin/solvane"), env=env)
    try:
        program.window()
        wait_log("Programm bereit")
        wait_log("Einrichtungsseite: noch kein Betrieb eingerichtet")
        user_entry = Path(os.environ["XDG_DATA_HOME"]) / "applications/com.solvane.desktop.desktop"
        check(not user_entry.exists(), "no user copy of the packaged desktop entry")
        mimeapps = (Path(os.environ["XDG_CONFIG_HOME"]) / "mimeapps.list").read_text(encoding="utf-8")
        check("x-scheme-handler/solvane=com.solvane.desktop.desktop;" in mimeapps.splitlines(), mimeapps)
        item = Item(watcher.registered())
        check(item.prop("IconName") == "com.solvane.desktop", f"themed icon {item.prop('IconName')!r}")
        screenshot("installed")
        item.choose("Solvane beenden")
        check(program.process.wait(10) == 0, "exit status 0")
        check(log_messages()[-1] == "Programm beendet", f"the last line: {log_messages()[-1]}")
    finally:
        program.stop()
        watcher.stop()


def browser_log_path():
    return TEST_DIR / "browser.log"


def back_from_cockpit(binary):
    """The cockpit's own back button (history.back()) follows the window's one rule for back and
    forward: reached through the setup page (a first start), it never goes back onto that page
    (not even restored from WebKit's back-forward cache); a stored cockpit opened at start leaves
    no setup page behind it either. The window stays on the cockpit."""
    def shows_cockpit(window, name):
        settle()
        x, y, width, height = geometry(window)
        shot = screenshot(name)
        check(count_colour(shot, COCKPIT_PAGE, region=(x, y, width, height)) > width * height // 2,
              "the cockpit is shown")
        check(count_colour(shot, ACCENT, region=(x, y, width, height)) < 20, "no spinner")

    program, window = open_setup_page(binary)
    try:
        type_text("MeinBetrieb")
        key("Return")
        wait_for_confirm_step("meinbetrieb")
        key("Return")  # the focus is on "Ja, Cockpit öffnen"
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit")
        settle()
        before = len(log_messages())
        click(window, *BUTTON["history_back"])
        time.sleep(2)  # nothing is to happen: give it the time it would take
        check(not any("index.html" in m for m in log_messages()[before:]),
              f"no way back to the setup page: {log_messages()[before:]}")
        shows_cockpit(window, "back-stays-after-setup")
    finally:
        program.stop()

    program, window = open_stored_cockpit(binary)
    try:
        messages = log_messages()
        before = len(messages)
        this_run = max(i for i, m in enumerate(messages) if m.startswith("Start: "))
        # On a very slow start the answer may come after the setup page asked: then the page was shown.
        setup_shown = "Fenster main: lädt solvane-app://localhost/index.html" in messages[this_run:]
        click(window, *BUTTON["history_back"])
        if setup_shown:
            wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=before)
        else:
            time.sleep(2)  # nothing is to happen: give it the time it would take
            check(not any("index.html" in m for m in log_messages()[before:]), "no way back to the setup page")
        shows_cockpit(window, "back-stays-on-cockpit")
    finally:
        program.stop()


def open_cockpit_of(binary, label, start_path):
    """Starts the program with the cockpit of `label` stored; waits until `start_path` is shown."""
    subprocess.run([str(HERE / "install-recorder.sh")], check=True)
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text('{\n  "cockpit": "https://%s.solvane.de/"\n}' % label, encoding="utf-8")
    before = len(log_messages())
    program = Program(binary)
    window = program.window()
    wait_log("Fenster main: geladen https://%s.solvane.de%s" % (label, re.escape(start_path)), after=before)
    settle()
    focus(window)
    return program, window


# On /cockpit/wege of the test cockpit: links the user clicks, each to an address the window
# never loads itself.
WAYS = {"foreign": (200, 195), "sign_in": (580, 195), "plain_http": (200, 285), "form": (580, 285),
        "built_in_dotted": (200, 375), "by_script": (580, 375), "by_script_foreign": (200, 465),
        "by_frame_foreign": (580, 465)}


def steering(binary):
    """No page, frame or redirect steers the window. Frames of another site (one sandboxed) try,
    without any click, the built-in pages' host in two spellings, the built-in scheme, mail,
    telephone, plain http, top.location to the sign-in and a form to the top window, five times;
    the cockpit's own script tries the built-in scheme, and a frame of its own site sends the
    top window to the sign-in five times. Nothing opens but at most one sign-in, nothing is sent
    (not even the window's request for the sign-in page), the window stays. Then the user's
    clicks on addresses the window never loads itself: each goes to the browser before the
    window sends anything; a sign-in whose answer would redirect to the identity service, and the
    same sent by the page's script, never show that service nor request the sign-in page; the
    page's script and a frame of it send the window to another site, and no request leaves."""
    program, window = open_cockpit_of(binary, "rahmen", "/cockpit/rahmen")
    try:
        start = len(log_messages())
        wait_request(lambda r: r.get("host") == "karten.solvane.de" and r.get("path") == "/angriff-fertig"
                     and len([q for q in requests() if q.get("path") == "/angriff-fertig"]) >= 2,
                     "both frames' five rounds", timeout=30)
        settle()
        time.sleep(1)  # what the last round set off has arrived
        lines = log_messages()[start:]
        opened = browser_log()
        signs_in = [b for b in opened if "/auth/desktop/start?challenge=" in b]
        check(len(signs_in) <= 1 and len(opened) == len(signs_in),
              f"nothing opens but at most one sign-in: {opened}")
        check(sum(1 for m in lines if m.startswith("Anmeldung im Browser")) <= 1, f"one sign-in at most: {lines}")
        check(not any("solvane-app://localhost/stoerung" in m or "solvane-app://localhost/index" in m for m in lines),
              f"no built-in page: {lines}")
        check(not any("Seite nicht erreichbar" in m or "Keine sichere Verbindung" in m for m in lines),
              f"no trouble page: {lines}")
        loads = [m for m in lines if m.startswith("Fenster main: lädt")]
        check(loads == [], f"the window stays on its page: {loads}")
        sent = requests()
        check(not any(r.get("method") == "POST" for r in sent), "no form body was sent")
        check(not any(r.get("scheme") == "http" for r in sent), "no plain http request")
        check(not any(r.get("host") == "rahmen.solvane.de" and (r.get("path") or "").startswith("/auth/login")
                      for r in sent), "no frame's top.location sent the window's request to the sign-in page")
        check(not any("localhost" in (r.get("host") or "") for r in sent), "no request to the built-in host")
    finally:
        program.stop()

    program, window = open_cockpit_of(binary, "wege", "/cockpit/wege")
    try:
        before_requests = len(requests())
        for name, expected in (("foreign", "https://karten.solvane.de/ziel?token=geheim"),
                               ("plain_http", "http://meinbetrieb.solvane.de/klar"),
                               ("form", "https://karten.solvane.de/formular"),
                               ("sign_in", "https://wege.solvane.de/umleitung/auth/desktop/start?challenge=")):
            click(window, *WAYS[name])
            wait_for(f"the browser for {name}", lambda: any(b.startswith(expected) for b in browser_log()))
        sent = requests()[before_requests:]
        check(not any((r.get("path") or "").startswith("/umleitung/auth/login") for r in sent),
              f"no request to the sign-in page: {sent}")
        # The page's script sends the window to the same sign-in: no redirect is followed to the
        # identity service (a sign-in waits already: this one replaces nothing).
        before = len(log_messages())
        click(window, *WAYS["by_script"])
        wait_log("Fenster main: geladen https://wege.solvane.de/cockpit/wege-skript", after=before)
        wait_log("Navigation https://wege.solvane.de/umleitung/auth/login: SignIn", after=before)
        settle()
        time.sleep(1)
        check(not any(r.get("host") == "login.solvane.de" for r in requests()), "the identity service is never asked")
        check(not any("login.solvane.de" in m for m in log_messages()), "nor shown")
        sent = requests()[before_requests:]
        check(not any((r.get("path") or "").startswith("/umleitung/auth/login") for r in sent),
              f"the page's script sent no request to the sign-in page either: {sent}")
        before = len(log_messages())
        key("alt+Left")
        wait_log("Fenster main: geladen https://wege.solvane.de/cockpit/wege", after=before)
        settle()
        # Without a click, the page's script and then a frame of the page send the window to
        # another site: handed over (or refused by the pace of hand-overs), never requested.
        for name, source in (("by_script_foreign", "skript"), ("by_frame_foreign", "rahmen")):
            before = len(log_messages())
            click(window, *WAYS[name])
            wait_log("Fenster main: geladen https://wege.solvane.de/cockpit/wege-skript", after=before)
            wait_log("Navigation https://karten.solvane.de/ziel: OpenOutside", after=before)
            settle()
            time.sleep(1)
            sent = [r for r in requests()[before_requests:] if r.get("host") == "karten.solvane.de"]
            check(not any(f"von={source}" in (r.get("path") or "") for r in sent),
                  f"{name}: no request left the window for the other site: {sent}")
            lines = log_messages()[before:]
            check(not any("Seite nicht erreichbar" in m for m in lines), f"{name}: no trouble page")
            check(not any(m.startswith("Fenster main: lädt https://karten") for m in lines),
                  f"{name}: the stopped load is no page load: {lines}")
            before = len(log_messages())
            key("alt+Left")
            wait_log("Fenster main: geladen https://wege.solvane.de/cockpit/wege", after=before)
            settle()
        before = len(log_messages())
        click(window, *WAYS["built_in_dotted"])
        wait_log("Fenster main: geladen solvane-app://localhost/index.html", after=before)
        sent = requests()[before_requests:]
        check(not any(r.get("host") == "karten.solvane.de" for r in sent), f"no request to the other site: {sent}")
        check(not any(r.get("scheme") == "http" for r in sent), f"no plain http request: {sent}")
        check(not any(r.get("method") == "POST" for r in sent), f"no form body: {sent}")
        check(not any("solvane.localhost" in m for m in log_messages()), "the dotted host name is never loaded")
    finally:
        program.stop()


def no_blank_windows(binary):
    """Links that open a new window whose first page is the sign-in page, a file or another
    site: the sign-in and the site reach the browser, the file is saved, and no window but
    the main window is ever seen. The label numbers stay used."""
    program, window = open_stored_cockpit(binary)
    seen = set()

    def watch(what, predicate):
        def look():
            seen.update(w for w in window_ids("Solvane$") if w != window and is_viewable(w))
            return predicate()
        return wait_for(what, look, interval=0.05)

    try:
        click(window, *BUTTON["sign_in_window"])
        watch("the sign-in in the browser", lambda: any("/auth/desktop/start" in line for line in browser_log()))
        pdf = HOME / "Downloads" / "Bericht.pdf"
        click(window, *BUTTON["download_window"])
        watch("the download", lambda: pdf.exists() and pdf.stat().st_size > 4)
        check(pdf.read_bytes().startswith(b"%PDF"), "the file is the PDF")
        click(window, *BUTTON["outside_window"])
        watch("the other site in the browser",
              lambda: "https://www.example.org/aus-dem-fenster?token=geheim" in browser_log())
        deadline = time.monotonic() + 3  # longer than a window waits for its first page elsewhere
        watch("a while", lambda: time.monotonic() > deadline)
        check(not seen, f"windows besides the main window were shown: {seen}")
        messages = log_messages()
        for line in ("Navigation https://meinbetrieb.solvane.de/auth/login: SignIn",
                     "Navigation https://www.example.org/aus-dem-fenster: OpenOutside"):
            check(line in messages, line)
        check("geheim" not in log_text(), "the query never reaches the log")

        click(window, *BUTTON["new_window"])
        wait_log("Fenster ansicht-4: geladen https://meinbetrieb.solvane.de/cockpit/bericht")
        screenshot("no-blank-windows")
    finally:
        program.stop()


def signs_of_life(binary):
    """A slow cockpit page shows a thin progress bar at the top of the window until it has
    loaded. (That "Erneut versuchen" shows the loading step for a moment even when the answer
    is quick is the setup page's own rule, checked by its tests on a test clock.)"""
    program, window = open_stored_cockpit(binary)
    try:
        x, y, width, height = geometry(window)
        strip = (x, y, width, 4)
        grabber = ScreenGrabber()
        check(count_in(grabber.grab(strip), PROGRESS) == 0, "no bar on a loaded page")
        before = len(log_messages())
        click(window, *BUTTON["slow_page"])
        wait_for("the progress bar", lambda: count_in(grabber.grab(strip), PROGRESS) > 50, timeout=5, interval=0.05)
        screenshot("slow-page")
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit/langsam", after=before)
        settle()
        check(count_in(grabber.grab(strip), PROGRESS) == 0, "the bar is gone once the page has loaded")
        grabber.close()
        check(geometry(window)[2:] == (width, height), "the page keeps its size")
    finally:
        program.stop()


SCENARIOS = {
    "first_start": first_start,
    "stored_cockpit": stored_cockpit,
    "cockpit_hooks": cockpit_hooks,
    "downloads": downloads,
    "unprompted_download": unprompted_download,
    "embedded_content": embedded_content,
    "browser_sign_in": browser_sign_in,
    "second_starts": second_starts,
    "stored_cockpit_unusable": stored_cockpit_unusable,
    "quiet_start": quiet_start,
    "back_from_cockpit": back_from_cockpit,
    "no_blank_windows": no_blank_windows,
    "signs_of_life": signs_of_life,
    "steering": steering,
    "tray_quiet_start": tray_quiet_start,
    "tray_menu": tray_menu,
    "tray_late_watcher": tray_late_watcher,
    "tray_xembed": tray_xembed,
    "tray_bus_peers": tray_bus_peers,
    "unusual_files": unusual_files,
    "installed_package": installed_package,
}

if __name__ == "__main__":
    from driver import run_scenarios
    sys.exit(run_scenarios(SCENARIOS, sys.argv))

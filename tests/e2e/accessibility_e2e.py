#!/usr/bin/python3
"""Every step of the setup page passes axe-core's WCAG 2.0 and 2.1 A and AA rules, checked inside
the program's own WebKitGTK web view, in a hermetic run:
    tests/e2e/hermetic.sh --wm -- tests/e2e/accessibility_e2e.py BINARY PROBE_MODULE AXE_SCRIPT setup_page

The program runs as it is, with page_probe (a GTK module loaded through GTK_MODULES) beside it,
which runs the test's scripts through the web view's own script evaluation: axe is injected
into the page under its security policy and run there. The steps are reached as a user reaches
them, with the keyboard only (xdotool), and each check first makes sure the page shows the
state it is meant to check."""

import json
import socket
import sys
import time
from pathlib import Path

from driver import (SETTINGS, Failure, Program, check, focus, key, log_messages, screenshot, type_text, wait_for)

PAGE = "solvane-app://localhost/"
PROBE_SOCKET = "/tmp/solvane-page-probe.sock"  # the run's private /tmp
TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]
SETTLE = 0.7  # the page ignores presses in the first 500 ms of a step


def stored(label):
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text('{\n  "cockpit": "https://%s.solvane.de/"\n}' % label, encoding="utf-8")


class Page:
    """The setup page in the program's main window, reached through the probe."""

    def __init__(self, axe_source):
        self.axe_source = axe_source

    def run(self, body, timeout=60):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.settimeout(timeout)
            conn.connect(PROBE_SOCKET)
            conn.sendall((PAGE + "\n" + body).encode("utf-8"))
            conn.shutdown(socket.SHUT_WR)
            reply = b""
            while chunk := conn.recv(65536):
                reply += chunk
        status, _, value = reply.decode("utf-8").partition("\n")
        check(status == "ok", f"the script ran in the page: {value}")
        return json.loads(value)

    def state(self):
        """The shown step, the focused element and the texts of the shown messages."""
        try:
            return self.run("""
                const shown = [...document.querySelectorAll('.step')].filter(s => !s.hidden).map(s => s.id);
                const messages = [...document.querySelectorAll('.step:not([hidden]) [id]')]
                    .filter(e => !e.hidden && e.textContent.trim() && e.matches('.error, .badge, #business-name, '
                        + '#offline-message, #update-message'))
                    .map(e => e.id);
                const busy = [...document.querySelectorAll('button')].filter(b => b.disabled).map(b => b.id + ':'
                    + b.textContent);
                const logo = document.getElementById('business-logo');
                return {shown, focused: document.activeElement ? document.activeElement.id : null, messages, busy,
                        logo: !logo.hidden && logo.complete && logo.naturalWidth > 0};""", timeout=10)
        except (OSError, Failure):
            return None

    def wait_state(self, what, predicate, timeout=30):
        state = wait_for(what, lambda: (lambda s: s if s and predicate(s) else None)(self.state()), timeout)
        time.sleep(SETTLE)
        return state

    def load_axe(self):
        check(self.run("if (!window.axe) {\n" + self.axe_source + "\n}\nreturn typeof window.axe;") == "object",
              "axe-core runs in the page")

    def control(self):
        """axe finds a fault in this web view: a button without a name, added for a moment."""
        self.load_axe()
        found = self.run("""
            const probe = document.createElement('button');
            document.querySelector('.step:not([hidden])').append(probe);
            try {
                const result = await axe.run(probe, {runOnly: {type: 'tag', values: %s}});
                return result.violations.map(v => v.id);
            } finally {
                probe.remove();
            }""" % json.dumps(TAGS))
        check("button-name" in found, f"axe reports a nameless button: {found}")

    def axe(self, name, results):
        """Runs axe on the page as it stands; records and answers the violations. Advice beyond
        WCAG 2.0/2.1 A and AA (best practice, WCAG 2.2) is printed, not counted."""
        self.load_axe()
        outcome = self.run("""
            const tags = %s;
            const result = await axe.run(document, {runOnly: {type: 'tag', values: tags}});
            const advice = await axe.run(document, {runOnly: {type: 'tag', values: ['best-practice', 'wcag22aa']}});
            const brief = list => list.map(r => ({id: r.id, impact: r.impact, help: r.help,
                nodes: r.nodes.map(n => ({target: n.target.join(' '), summary: n.failureSummary || ''}))}));
            return {version: axe.version, rules: axe.getRules(tags).map(r => r.ruleId),
                    violations: brief(result.violations), incomplete: brief(result.incomplete),
                    passes: result.passes.map(r => r.id), advice: brief(advice.violations)};""" % json.dumps(TAGS))
        screenshot("axe-" + name)
        results[name] = outcome
        print(f"{name}: {len(outcome['violations'])} violations; passed: {' '.join(outcome['passes'])}; "
              f"incomplete: {[r['id'] for r in outcome['incomplete']]}; advice: {[r['id'] for r in outcome['advice']]}")
        for violation in outcome["violations"]:
            print(f"  VIOLATION {violation['id']} ({violation['impact']}): {violation['help']}")
            for node in violation["nodes"]:
                print(f"    {node['target']}: {node['summary']}")
        return outcome["violations"]


def start(binary, probe_module):
    Path(PROBE_SOCKET).unlink(missing_ok=True)  # the previous program's
    return Program(binary, env={"GTK_MODULES": str(Path(probe_module).resolve()), "SOLVANE_PAGE_PROBE": PROBE_SOCKET})


def replace_field(text):
    key("ctrl+a")
    type_text(text)
    key("Return")


def setup_page(binary, probe_module, axe_script):
    page = Page(Path(axe_script).read_text(encoding="utf-8"))
    results = {}

    # A stored cockpit that answers nothing: the loading step for the whole time limit, then offline.
    stored("schlaefrig")
    program = start(binary, probe_module)
    try:
        focus(program.window())
        page.wait_state("the loading step", lambda s: s["shown"] == ["loading"])
        page.control()
        page.axe("1-loading", results)
        page.wait_state("the offline step", lambda s: s["shown"] == ["offline"] and "offline-message" in s["messages"])
        page.axe("2-offline", results)

        key("Tab", "Return")  # from "Erneut versuchen" to "Anderen Betrieb einrichten"
        page.wait_state("the setup step", lambda s: s["shown"] == ["setup"] and s["focused"] == "address")
        page.axe("3-setup", results)

        key("Return")  # nothing typed
        page.wait_state("the message under the field", lambda s: "address-error" in s["messages"])
        page.axe("4-setup-empty", results)

        type_text("schlaefrig")
        key("Return")
        page.wait_state("the check running", lambda s: any(b.startswith("check:") for b in s["busy"]))
        page.axe("5-checking", results)
        page.wait_state("no connection", lambda s: "address-error" in s["messages"] and not s["busy"])
        page.axe("6-setup-no-connection", results)

        replace_field("meinbetrieb")
        page.wait_state("the business with its logo", lambda s: s["shown"] == ["confirm"] and s["logo"])
        page.axe("7-confirm", results)

        key("Tab", "Return")  # "Andere Adresse"
        page.wait_state("the setup step again", lambda s: s["shown"] == ["setup"])
        replace_field("doppelklick")
        page.wait_state("a test business", lambda s: s["shown"] == ["confirm"] and "business-demo" in s["messages"])
        page.axe("8-confirm-demo", results)

        key("Tab", "Return")
        page.wait_state("the setup step again", lambda s: s["shown"] == ["setup"])
        replace_field("neueversion")
        page.wait_state("a cockpit that needs a newer program",
                        lambda s: s["shown"] == ["confirm"] and "confirm-update" in s["messages"]
                        and s["focused"] == "back")
        page.axe("9-confirm-update", results)

        key("Return")
        page.wait_state("the setup step again", lambda s: s["shown"] == ["setup"])
        replace_field("meinbetrieb")
        page.wait_state("the business", lambda s: s["shown"] == ["confirm"] and s["focused"] == "connect")
        SETTINGS.unlink()
        SETTINGS.mkdir()  # the settings file cannot be written: "Ja, Cockpit öffnen" fails
        key("Return")
        page.wait_state("the failure on the confirm step", lambda s: "confirm-error" in s["messages"])
        page.axe("10-confirm-error", results)
    finally:
        program.stop()
    SETTINGS.rmdir()

    # A stored cockpit that needs a newer program: the update step.
    stored("neueversion")
    program = start(binary, probe_module)
    try:
        program.window()
        page.wait_state("the update step", lambda s: s["shown"] == ["update"] and "update-message" in s["messages"])
        page.axe("11-update", results)
    finally:
        program.stop()

    first = next(iter(results.values()))
    print(f"axe-core {first['version']}, {len(first['rules'])} rules of {', '.join(TAGS)}: {' '.join(first['rules'])}")
    failed = {name: [v["id"] for v in outcome["violations"]] for name, outcome in results.items() if outcome["violations"]}
    check(not failed, f"WCAG violations: {failed}")


def main(argv):
    binary, probe_module, axe_script, name = argv[1:5]
    if not Path(axe_script).is_file():
        print(f"FAIL {name}: axe-core is missing ({axe_script}); `make deps` installs it")
        return 1
    scenarios = {"setup_page": setup_page}
    try:
        scenarios[name](binary, probe_module, axe_script)
    except Failure as failure:
        screenshot("failure-" + name)
        print(f"FAIL {name}: {failure}")
        print("--- event log\n" + "\n".join(log_messages()))
        return 1
    print(f"PASS {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The program behind a company proxy, inside a hermetic run:
    tests/e2e/hermetic.sh --wm -- dbus-run-session -- tests/e2e/proxy_e2e.py BINARY behind_proxy

The direct way to the cockpit is closed: inside the run, the hosts file points every cockpit
name at an address where nothing listens, and only the test's proxy (connect_proxy.py on
127.0.0.2) knows where the cockpits really are. The desktop's proxy settings come from
GSettings (the keyfile backend with org.gnome.system.proxy, as a GNOME session reads them),
and then from the environment's https_proxy. Each time, the info request and the window must
both get through the proxy. Automatic settings whose PAC file never comes must not hold the
info request past its time limit."""

import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

from driver import (SETTINGS, TEST_DIR, Program, check, log_messages, log_text, needs, requests, run_scenarios,
                    screenshot, settle, wait_for, wait_log)

HERE = Path(__file__).resolve().parent
STORED = '{\n  "cockpit": "https://meinbetrieb.solvane.de/"\n}'
COCKPIT_HOST = "meinbetrieb.solvane.de"
PROGRAM_AGENT = "Solvane-Programm/0.1.0"
CLOSED_ADDRESS = "127.0.0.3"  # hermetic.sh's address on loopback where nothing listens
PASSWORD = "Proxy-Geheimnis-7"


class TestProxy:
    def __init__(self, hosts):
        folder = TEST_DIR / "proxy"
        folder.mkdir(exist_ok=True)
        self.log = folder / "tunnels.jsonl"
        ready = folder / "port"
        self.process = subprocess.Popen([sys.executable, str(HERE / "connect_proxy.py"), "--listen", "127.0.0.2:0",
                                         "--ready-file", str(ready), "--log", str(self.log), "--hosts", str(hosts)],
                                        stdin=subprocess.DEVNULL)
        self.port = int(wait_for("the proxy", lambda: ready.exists() and ready.read_text().strip()))

    def tunnels(self):
        import json
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def close_direct_route():
    """Mounts a hosts file over /etc/hosts that sends every cockpit name nowhere; answers the
    run's own hosts file, which the proxy keeps using."""
    original = TEST_DIR / "etc/hosts"
    closed = TEST_DIR / "etc/hosts-hinter-proxy"
    lines = []
    for line in original.read_text().splitlines():
        fields = line.split()
        if len(fields) > 1 and all(name.endswith("solvane.de") for name in fields[1:]):
            line = " ".join([CLOSED_ADDRESS] + fields[1:])
        lines.append(line)
    closed.write_text("\n".join(lines) + "\n")
    subprocess.run(["mount", "--bind", str(closed), "/etc/hosts"], check=True)
    try:
        socket.create_connection((COCKPIT_HOST, 443), timeout=3).close()
    except OSError:
        return original
    raise AssertionError("the cockpit is still reachable without the proxy")


def desktop_settings(text):
    """The proxy settings of a GNOME desktop, in GSettings' keyfile backend."""
    keyfile = Path(os.environ["XDG_CONFIG_HOME"]) / "glib-2.0/settings/keyfile"
    keyfile.parent.mkdir(parents=True, exist_ok=True)
    keyfile.write_text(text)
    return {"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"}


def silent_server():
    """A server that accepts connections and never answers: a PAC file that never comes."""
    server = socket.create_server(("127.0.0.2", 0))
    held = []
    def accept():
        while True:
            try:
                held.append(server.accept()[0])
            except OSError:
                return
    threading.Thread(target=accept, daemon=True).start()
    return server


def opens_cockpit(binary, env, proxy, what):
    """Starts the program with the stored cockpit; the info request and the window's pages must
    come through the proxy."""
    tunnels_before = len(proxy.tunnels())
    requests_before = len(requests())
    lines_before = len(log_messages())
    program = Program(binary, env=env)
    try:
        program.window()
        start = wait_log(r"Cockpit https://meinbetrieb\.solvane\.de/ wird geöffnet", after=lines_before)
        wait_log("Fenster main: geladen https://meinbetrieb.solvane.de/cockpit", after=start)
        settle()
        screenshot("cockpit-" + what)
    finally:
        program.stop()
    new_requests = requests()[requests_before:]
    check(any(r.get("path") == "/api/v1/desktop/info" and r.get("user_agent") == PROGRAM_AGENT for r in new_requests),
          f"{what}: the info request reached the cockpit")
    check(any(r.get("path") == "/cockpit" and r.get("user_agent") != PROGRAM_AGENT for r in new_requests),
          f"{what}: the window's page reached the cockpit")
    tunnels = [t for t in proxy.tunnels()[tunnels_before:] if t["target"] == COCKPIT_HOST + ":443"]
    check(len(tunnels) >= 2 and all(t["outcome"] == "ok" for t in tunnels),
          f"{what}: the info request and the window each asked the proxy for a tunnel: {tunnels}")
    return tunnels, program


@needs("bus")  # a PAC service on a private session bus
def behind_proxy(binary):
    SETTINGS.parent.mkdir(parents=True, exist_ok=True)
    SETTINGS.write_text(STORED, encoding="utf-8")
    hosts = close_direct_route()
    proxy = TestProxy(hosts)
    try:
        # Without proxy settings the cockpit is out of reach.
        program = Program(binary)
        try:
            wait_log(r"Cockpit https://meinbetrieb\.solvane\.de/ nicht erreichbar: .*")
        finally:
            program.stop()
        check(not proxy.tunnels(), "nothing asked the proxy without settings")

        # The desktop's settings, as GNOME keeps them.
        gnome = desktop_settings(f"[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='127.0.0.2'\nport={proxy.port}\n")
        opens_cockpit(binary, gnome, proxy, "gsettings")

        # Automatic settings whose PAC file never comes (GLib's PAC runner on the run's session
        # bus waits for it): the info request still ends within its time limit, the PAC
        # service's own time-outs notwithstanding, and the page says the cockpit is out of reach.
        pac_server = silent_server()
        pac = "http://127.0.0.2:%d/proxy.pac" % pac_server.getsockname()[1]
        lines = len(log_messages())
        program = Program(binary, env=desktop_settings(f"[system/proxy]\nmode='auto'\nautoconfig-url='{pac}'\n"))
        try:
            wait_log(r"Cockpit https://meinbetrieb\.solvane\.de/ nicht erreichbar: .*", after=lines, timeout=20)
        finally:
            program.stop()
            pac_server.close()

        # The environment's variable, with credentials in it, read through the same resolver.
        env = {"https_proxy": f"http://anna:{PASSWORD}@127.0.0.2:{proxy.port}"}
        tunnels, program = opens_cockpit(binary, env, proxy, "environment")
        check(any(t["user"] == "anna" for t in tunnels), f"the credentials reached the proxy: {tunnels}")
        stderr = program.stderr_path.read_text(errors="replace")
        check(PASSWORD not in log_text() and PASSWORD not in stderr, "the proxy password is written nowhere")
    finally:
        proxy.stop()


if __name__ == "__main__":
    sys.exit(run_scenarios({"behind_proxy": behind_proxy}, sys.argv))

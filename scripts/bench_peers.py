"""Browsers as peers of the stored start: Chromium in --app mode and GNOME Web in its web
application mode, each on the same cockpit page over the same TLS as the program and the
bare windows, in the same interleaved rounds (bench_program.measure_starts).

A browser prints no line when a page has loaded, so the page reports it: the peers load
the cockpit start page with ?geladen=<id>, whose script sends GET /melden?geladen=<id> at
`load`; the test cockpit's request record gives the moment. The page's bytes are the same
with and without the query. One more row, the tuned bare window on that same URL, shows
what the query changes (its load line beside the plain URL's) and how the report's moment
compares with a load line (both from the same starts).

Only browsers found on PATH take part; a peer that cannot start or load here is reported
in one line and left out of the remaining rounds. Python 3 standard library only.
"""

import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import bench_program as bench

REPORT = "geladen"
# Marks every process of one peer start in its environment: helpers that daemonise
# (Chromium's crash handlers) leave the process tree but keep the environment.
MARK = "SOLVANE_BENCH_START"
EPIPHANY_APP = "org.gnome.Epiphany.WebApp_" + "5017a4e" * 5 + "c0ffee"  # any 40 hex digits
EPIPHANY_MIGRATOR = "/usr/libexec/epiphany-browser/ephy-profile-migrator"


def report_url(start_id):
    return f"{bench.COCKPIT}?{REPORT}={start_id}"


class Peer:
    """One candidate besides the program and the bare windows."""

    name = ""
    legend = ()
    has_load_line = False  # a load line of its own on stderr (only the bare window has one)

    def __init__(self, binary):
        self.binary = binary
        self.failed = None  # why it was left out, one line

    def prepare(self, env, url):
        """Work before the timed exec (trust, profile, bus); returns the argv."""
        raise NotImplementedError

    def own_loaded(self, line):
        return False

    def cleanup(self):
        pass


class Chromium(Peer):
    name = "chromium"

    def __init__(self, binary):
        super().__init__(binary)
        self.root = os.geteuid() == 0
        sandbox = "--no-sandbox (it refuses to run as root otherwise: renderer sandbox off)" if self.root \
            else "its sandbox on"
        self.legend = (
            f"chromium = {binary} --app=URL with a fresh --user-data-dir, --no-first-run, --password-store=basic,",
            f"           {sandbox};",
            "           the test CA added to the profile's NSS database (~/.pki/nssdb) with certutil before the",
            "           exec (without it Chromium refuses the cockpit); the run's session bus, as the program; its crash",
            "           handlers leave the process tree and are counted in its memory by their environment",
        )

    def prepare(self, env, url):
        certutil = shutil.which("certutil")
        if not certutil:
            raise RuntimeError("certutil not found (libnss3-tools): the test CA cannot be trusted")
        nssdb = Path(env["HOME"]) / ".pki/nssdb"
        nssdb.mkdir(parents=True)
        for argv in (["-N", "--empty-password"],
                     ["-A", "-t", "C,,", "-n", "Solvane test CA", "-i", os.environ["SOLVANE_TEST_CA"]]):
            done = subprocess.run([certutil, "-d", f"sql:{nssdb}", *argv], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"certutil {argv[0]}: {done.stderr.strip() or done.returncode}")
        argv = [self.binary, f"--app={url}", f"--user-data-dir={Path(env['HOME']) / 'chromium'}",
                "--no-first-run", "--password-store=basic"]
        return argv + (["--no-sandbox"] if self.root else [])


class GnomeWeb(Peer):
    name = "GNOME Web"
    legend = (
        "GNOME Web = epiphany --application-mode with a fresh web-app profile (desktop file written and",
        "           the profile migrator run before the exec); WebKit's sandbox on; a private session bus per",
        "           start, started before the exec and not counted, nor what the bus starts for it (dconf);",
        "           NO_AT_BRIDGE=1, as for every start",
    )

    def __init__(self, binary):
        super().__init__(binary)
        self.bus = None

    def prepare(self, env, url):
        # The private bus: started without the mark, so the services it starts are not counted.
        bus_env = {key: value for key, value in env.items() if key != MARK}
        self.bus, address = bench.start_bus(bus_env)
        env.update(DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1")
        profile = Path(env["XDG_DATA_HOME"]) / EPIPHANY_APP
        profile.mkdir(parents=True)
        (profile / f"{EPIPHANY_APP}.desktop").write_text(
            f"[Desktop Entry]\nName=Cockpit\nType=Application\nStartupWMClass={EPIPHANY_APP}\n"
            f"Exec={self.binary} --application-mode --profile={profile} {url}\n", encoding="utf-8")
        (profile / ".app").write_text("", encoding="utf-8")
        if os.access(EPIPHANY_MIGRATOR, os.X_OK):  # as when the web application was made
            subprocess.run([EPIPHANY_MIGRATOR, "--profile-dir", str(profile)], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return [self.binary, "--application-mode", f"--profile={profile}", url]

    def cleanup(self):
        if self.bus:
            self.bus.terminate()
            self.bus.wait()
            self.bus = None


class BareOnReportUrl(Peer):
    """The tuned bare window on the peers' URL: its own load line and the page's report."""

    name = "bare tuned, report URL"
    has_load_line = True
    legend = ("bare tuned, report URL = the tuned bare window loading the peers' URL (?geladen=<id>): its load line",
              "           against the plain URL's, and its page's report against its load line")

    def prepare(self, env, url):
        return [self.binary, "--tuned", url]

    def own_loaded(self, line):
        return line.startswith("bare loaded ")


def find_peers(build, wanted):
    """The peers to run: `wanted` is "auto" (those installed) or "none"."""
    if wanted == "none":
        return {}
    found = [Chromium(path) for path in [shutil.which("chromium")] if path]
    found += [GnomeWeb(path) for path in [shutil.which("epiphany") or shutil.which("epiphany-browser")] if path]
    if found:
        found.insert(0, BareOnReportUrl(str(build / "tools/bare-window")))
    return {peer.name: peer for peer in found}


class Records:
    """New lines of the test cockpit's request record since a start."""

    def __init__(self):
        self.path = Path(os.environ.get("SOLVANE_COCKPIT_REQUESTS", "/nonexistent"))
        self.offset = self.path.stat().st_size if self.path.exists() else 0
        self.items = []

    def read(self):
        if self.path.exists():
            with open(self.path, "rb") as source:
                source.seek(self.offset)
                chunk = source.read()
            complete = chunk[:chunk.rfind(b"\n") + 1]
            self.offset += len(complete)
            for line in complete.decode("utf-8", errors="replace").splitlines():
                try:
                    self.items.append(json.loads(line))
                except ValueError:
                    continue
        return self.items


class PeerStart:
    """One peer start, with the interface of bench_program.Start that measure_starts uses."""

    def __init__(self, peer, bench_run, log):
        self.peer = peer
        self.env = bench_run.profiles.fresh()
        self.id = f"s{bench_run.profiles.count}"
        self.env[MARK] = self.id
        self.records = Records()
        self.log = log
        self.process = None
        try:
            argv = peer.prepare(self.env, report_url(self.id))
            self.t0 = bench.mono()
            self.wall0 = time.time()
            self.process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
        except (OSError, subprocess.SubprocessError, RuntimeError) as error:
            peer.cleanup()
            raise RuntimeError(f"not started: {error}") from error
        self.lines = bench.Lines(self.process.stderr)
        self.times = {}

    def wait(self):
        deadline = self.t0 + bench.START_TIMEOUT
        report = f"/melden?{REPORT}={self.id}"
        while True:
            for record in self.records.read():
                if record["path"] == report and "loaded" not in self.times:
                    self.times["loaded"] = record["time"] - self.wall0
            if self.peer.has_load_line and "own" not in self.times:
                hit = self.lines.find(self.peer.own_loaded)
                if hit:
                    self.times["own"] = hit[0] - self.t0
                failed = self.lines.find(lambda line: line.startswith("bare failed"))
                if failed:
                    raise RuntimeError(failed[1])
            if "loaded" in self.times and ("own" in self.times or not self.peer.has_load_line):
                return self.times
            if self.process.poll() is not None:
                raise RuntimeError(f"ended with status {self.process.returncode} before the page's report;"
                                   f" {self._last_words()}")
            if bench.mono() > deadline:
                asked = any(r["path"].startswith(f"/cockpit?{REPORT}={self.id}") for r in self.records.items)
                raise RuntimeError(f"no load report within {bench.START_TIMEOUT:.0f} s (the page was"
                                   f" {'' if asked else 'never '}requested); {self._last_words()}")
            time.sleep(0.01)

    def _last_words(self):
        lines = [line for line in self.lines.text().splitlines() if line.strip()]
        return f"last line on stderr: {lines[-1][:160]}" if lines else "nothing on stderr"

    def pids(self):
        """The process tree, and the processes with this start's mark that have left it."""
        found = set(bench.tree(self.process.pid))
        marker = f"{MARK}={self.id}".encode()
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) not in found:
                try:
                    if marker in Path(f"/proc/{entry}/environ").read_bytes().split(b"\0"):
                        found.add(int(entry))
                except OSError:
                    continue
        return found

    def memory(self):
        pids = self.pids()
        outside = len(pids - set(bench.tree(self.process.pid)))
        if outside:
            self.log(f"  {self.peer.name}: {outside} process(es) outside the tree counted")
        return bench.tree_memory(self.process.pid, pids)

    def stop(self):
        """SIGTERM to the browser (Chromium shuts down cleanly on it), then whatever is left of
        its processes after 5 s gets SIGKILL."""
        try:
            if self.process is not None:
                began = bench.mono()
                bench.stop_tree(self.process, self.pids())
                self.log(f"  {self.peer.name}: stopped after {bench.mono() - began - 0.5:.2f} s"
                         f" (status {self.process.returncode})")
        finally:
            self.peer.cleanup()


def start(peer, bench_run, log):
    return PeerStart(peer, bench_run, log)


def one_line(error):
    return " ".join(str(error).split())[:300]


# --- the table ------------------------------------------------------------------------

def paired(cockpit_times, a, a_key, b, b_key):
    """a / b per round: the k-th start of each side ran in round k (a side that failed is left out
    of the later rounds only, so its first starts still line up)."""
    found = [x.get(a_key) / y.get(b_key) for x, y in zip(cockpit_times.get(a, []), cockpit_times.get(b, []))
             if x.get(a_key) and y.get(b_key)]
    return bench.median(found), found


def print_peers(w, args, peers, cockpit_times, cockpit_memory):
    if not peers:
        return
    w(f"Browser peers on the same cockpit page over the same TLS, in the same interleaved rounds;"
      f" median of {args.cockpit_starts}")
    w("  onload: seconds from exec; the program and the bare windows by their load line, the peers by the")
    w("  page's own report at `load` (GET /melden?geladen=<id>, the moment the test cockpit reads it);")
    w("  asked: the cockpit page's request reaches the test cockpit (after the TLS handshake);")
    w("  per round: the median of program / this over the rounds (each round's starts side by side)")
    w(f"{'':38}{'asked':>7}{'onload':>7}{'PSS':>7}{'anon':>7}{'RSS':>7}{'procs':>6}{'program / this':>32}")
    w(f"{'':38}{'s':>7}{'s':>7}{'MiB':>7}{'MiB':>7}{'MiB':>7}{'':>6}"
      f"{'onload':>8}{'per round':>10}{'PSS':>7}{'anon':>7}")

    def med(variant, key):
        return bench.median([t.get(key, float("nan")) for t in cockpit_times.get(variant, [])])

    def mem(variant, index):
        samples = cockpit_memory.get(variant, [])
        if index == 2:
            return bench.median([len(sample[2]) for sample in samples])
        return bench.median([sample[index] / 1024 for sample in samples])

    program = (med("program", "loaded"), mem("program", 1), mem("program", 3))
    rows = [("program", "program (stored start)", "loaded"),
            ("bare tuned", "bare tuned (plain URL)", "loaded")]
    for name in peers:
        if name == BareOnReportUrl.name:
            rows += [(name, "bare tuned, report URL: load line", "own"),
                     (name, "  the same starts: page's report", "loaded")]
        else:
            rows.append((name, name, "loaded"))
    for variant, label, key in rows:
        peer = peers.get(variant)
        if peer and peer.failed and not cockpit_times.get(variant):
            w(f"  {label:36}not measured: {peer.failed}")
            continue
        onload, pss, anon, rss, procs = (med(variant, key), mem(variant, 1), mem(variant, 3), mem(variant, 0),
                                         mem(variant, 2))
        ratios = "" if variant == "program" else (
            f"{bench.fmt(bench.ratio(program[0], onload), '8.2f')}"
            f"{bench.fmt(paired(cockpit_times, 'program', 'loaded', variant, key)[0], '10.2f')}"
            f"{bench.fmt(bench.ratio(program[1], pss), '7.2f')}{bench.fmt(bench.ratio(program[2], anon), '7.2f')}")
        w(f"  {label:36}{bench.fmt(med(variant, 'request'), '7.3f')}{bench.fmt(onload, '7.3f')}"
          f"{bench.fmt(pss, '7.1f')}{bench.fmt(anon, '7.1f')}{bench.fmt(rss, '7.1f')}{bench.fmt(procs, '6.0f')}{ratios}")
        if peer and peer.failed:
            w(f"  {'':36}(left out after {len(cockpit_times.get(variant, []))} starts: {peer.failed})")
    if BareOnReportUrl.name in peers:
        query, each = paired(cockpit_times, BareOnReportUrl.name, "own", "bare tuned", "loaded")
        if query is not None:
            w(f"  the query, bare tuned window, report URL / plain URL by load line, per round: median {query:.2f}"
              f" ({', '.join(format(x, '.2f') for x in each)})")
        offsets = [t["loaded"] - t["own"] for t in cockpit_times[BareOnReportUrl.name] if "loaded" in t and "own" in t]
        if offsets:
            offset = bench.median(offsets) * 1000
            w(f"  the page's report reached the test cockpit {abs(offset):.0f} ms {'before' if offset < 0 else 'after'}"
              f" the bare window's load line (median; {min(offsets) * 1000:.0f} to {max(offsets) * 1000:.0f} ms)")
    w("legend:")
    for peer in peers.values():
        for line in peer.legend:
            w("  " + line)
    w("")

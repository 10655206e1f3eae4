"""Start-up, memory and second-start figures of the program beside a bare WebKitGTK
window (tools/bare_window.cpp) and a C++ program that does nothing.

Runs inside tests/e2e/hermetic.sh --xvfb (private namespaces, the test cockpit on
loopback, Xvfb without a window manager) and prints a plain table: medians and ratios
from this one run, never a verdict. Python 3 standard library only.

    bench_program.py --build BUILD_DIR [--starts N] [--cockpit-starts N] [--second-starts N]
                     [--hidden-seconds S] [--navigations N]
"""

import argparse
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

SETUP_PAGE = "solvane-app://localhost/index.html"
BARE_SETUP_PAGE = "bare-app://localhost/index.html"  # the bare window's own scheme, same files
COCKPIT = "https://meinbetrieb.solvane.de/cockpit"
STORED_SETTINGS = '{\n  "cockpit": "https://meinbetrieb.solvane.de/"\n}'
INFO_PATH = "/api/v1/desktop/info"
# The long run: a cockpit whose two pages send the window to each other (cockpit/server.py,
# label "pendel"); they pause after the 50th navigation and stop after the 500th.
SWING_SETTINGS = '{\n  "cockpit": "https://pendel.solvane.de/"\n}'
SWING_PAGES = "https://pendel.solvane.de/pendel/"
SWING_PAUSE_AT = 50
# The brand blue, drawn in one go: a part of the logo means the page is painted (the
# loading step shows about 2900 such pixels); over 5000 means the setup form with its
# button is on screen as well (about 6900). Only the program leaves the loading step:
# the bare window has no command bridge to answer the page.
PAGE_COLOUR, PAGE_TOLERANCE = "003894", 6
PAINTED_PIXELS, FORM_PIXELS = 200, 5000
START_TIMEOUT = 90.0  # generous: a loaded machine stretches every start
SETTLE_SECONDS = 3.0

VARIANTS = ("program", "bare default", "bare tuned")


def mono():
    return time.monotonic()  # CLOCK_MONOTONIC, as the bare window's and the watcher's stamps


# --- fresh profiles -------------------------------------------------------------------

class Profiles:
    """A fresh XDG profile (home, config, data, cache, runtime folder) per start."""

    def __init__(self):
        self.base = Path(os.environ["SOLVANE_TEST_DIR"]) / "bench"
        self.count = 0

    def fresh(self, settings=None):
        self.count += 1
        home = self.base / f"p{self.count}"
        env = dict(os.environ)
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_CACHE_HOME=str(home / ".cache"), XDG_RUNTIME_DIR=str(home / "run"))
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            Path(env[key]).mkdir(parents=True, exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        if settings is not None:
            folder = home / ".config/com.solvane.desktop"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "einstellungen.json").write_text(settings, encoding="utf-8")
        return env


# --- process trees --------------------------------------------------------------------

def parent_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields follow the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        parents[int(entry)] = int(fields[1])
    return parents


def tree(root):
    """root and all its descendants (WebKit's web and network processes, bwrap, proxies)."""
    children = {}
    for pid, ppid in parent_map().items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def tree_memory(root, pids=None):
    """Sums over the tree (or `pids`; KiB): Rss, Pss, its process names, the anonymous part of
    Pss, and per process kind (the tree's root as "main", the others by name) its Pss and
    anonymous Pss. The file part of Pss (library code) shrinks while other programs map the
    same libraries (another WebKit program, a test run beside this one); the anonymous part does not."""
    rss = pss = anon = 0
    names = []
    kinds = {}
    for pid in tree(root) if pids is None else pids:
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
            name = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            continue  # gone meanwhile, or a kernel thread
        names.append(name)
        own_pss = own_anon = 0
        for line in rollup.splitlines():
            key, _, value = line.partition(":")
            if key == "Rss":
                rss += int(value.split()[0])
            elif key == "Pss":
                own_pss += int(value.split()[0])
            elif key in ("Pss_Anon", "Pss_Shmem"):
                own_anon += int(value.split()[0])
        pss += own_pss
        anon += own_anon
        kind = kinds.setdefault("main" if pid == root else name, [0, 0])
        kind[0] += own_pss
        kind[1] += own_anon
    return rss, pss, names, anon, kinds


def stop_tree(process, pids=None):
    pids = tree(process.pid) if pids is None else pids
    process.send_signal(signal.SIGTERM)
    deadline = mono() + 5
    while mono() < deadline and any(Path(f"/proc/{pid}").exists() for pid in pids):
        time.sleep(0.02)
        process.poll()  # reaps the direct child, whose entry would stay otherwise
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()
    # The X server drops the old window once its client is gone; let the screen go quiet.
    time.sleep(0.5)


# --- one start ------------------------------------------------------------------------

class Lines:
    """stderr of a started process, each line with the moment it arrived."""

    def __init__(self, stream):
        self.items = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            stamp = mono()
            with self.cond:
                self.items.append((stamp, raw.decode(errors="replace").rstrip("\n")))
                self.cond.notify_all()

    def find(self, predicate, start=0):
        with self.cond:
            for stamp, line in self.items[start:]:
                if predicate(line):
                    return stamp, line
        return None

    def text(self):
        with self.cond:
            return "\n".join(line for _, line in self.items)


class Watcher:
    """tools/paint-watch: the moments the page, and the setup form, are on the screen."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary, PAGE_COLOUR, str(PAGE_TOLERANCE), str(START_TIMEOUT),
                                         str(PAINTED_PIXELS), str(FORM_PIXELS)], stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().split()
        if not first or first[0] != "ready":
            raise RuntimeError("paint-watch did not start")
        self.seen = {}  # "painted" and "form": monotonic times

    def poll(self):
        while select.select([self.process.stdout], [], [], 0)[0]:
            words = self.process.stdout.readline().split()
            if len(words) == 3 and words[0] == "painted":
                self.seen["painted" if int(words[1]) == PAINTED_PIXELS else "form"] = float(words[2])
            else:  # a time-out, or the end
                self.seen.setdefault("painted", float("nan"))
                self.seen.setdefault("form", float("nan"))
                break
        return self.seen

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class Start:
    def __init__(self, argv, env, loaded, ready=None, watch=None, wants_drawn=False, wants_form=False):
        self.watcher = Watcher(watch) if watch else None
        self.wants_drawn, self.wants_form = wants_drawn, wants_form
        self.env = env
        self.t0 = mono()
        self.wall0 = time.time()
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.lines = Lines(self.process.stderr)
        self.loaded_match, self.ready_match = loaded, ready
        self.times = {}

    def wait(self):
        """Waits for the page to be loaded (and painted, when watched); times since exec."""
        deadline = self.t0 + START_TIMEOUT
        while True:
            if self.ready_match and "ready" not in self.times:
                hit = self.lines.find(self.ready_match)
                if hit:
                    self.times["ready"] = hit[0] - self.t0
            if "loaded" not in self.times:
                hit = self.lines.find(self.loaded_match)
                if hit:
                    self.times["loaded"] = hit[0] - self.t0
                failed = self.lines.find(lambda line: line.startswith("bare failed"))
                if failed:
                    raise RuntimeError(failed[1])
            hit = self.lines.find(lambda line: line.startswith("bare drawn "))
            if hit:
                self.times["drawn"] = float(hit[1].split()[2]) - self.t0
            if self.watcher:
                for key, stamp in self.watcher.poll().items():
                    self.times[key] = stamp - self.t0
            wanted = ["loaded"] + (["drawn"] if self.wants_drawn else [])
            if self.watcher:
                wanted += ["painted"] + (["form"] if self.wants_form else [])
            done = all(key in self.times for key in wanted)
            if done:
                break
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.process.args[0]} ended early:\n{self.lines.text()[-2000:]}")
            if mono() > deadline:
                raise RuntimeError(f"{self.process.args[0]}: no loaded page within {START_TIMEOUT} s;"
                                   f" got {self.times}\n{self.lines.text()[-2000:]}")
            time.sleep(0.005)
        if self.watcher:
            self.watcher.close()
        return self.times

    def memory(self):
        return tree_memory(self.process.pid)

    def stop(self):
        if self.watcher:
            self.watcher.close()
        stop_tree(self.process)


# --- the three sides ------------------------------------------------------------------

class Bench:
    def __init__(self, build, program=None):
        self.program = str(program or build / "solvane")
        self.bare = str(build / "tools/bare-window")
        self.noop = str(build / "tools/noop")
        watch = build / "tools/paint-watch"
        self.watch = str(watch) if watch.exists() else None
        self.profiles = Profiles()

    def start(self, variant, cockpit=False, watch=True, args=(), settings=None, page=None):
        if settings is None and cockpit and variant == "program":
            settings = STORED_SETTINGS
        env = self.profiles.fresh(settings)
        watch = self.watch if watch else None
        if variant == "program":
            page = page or (COCKPIT if cockpit else SETUP_PAGE)
            loaded = lambda line: message(line).startswith("Fenster main: geladen " + page)
            ready = lambda line: message(line) == "Programm bereit"
            return Start([self.program, *args], env, loaded, ready, watch, wants_form=not cockpit)
        page = COCKPIT if cockpit else BARE_SETUP_PAGE
        argv = [self.bare] + {"bare tuned": ["--tuned"], "bare hidden": ["--hidden"]}.get(variant, []) + [page]
        return Start(argv, env, lambda line: line.startswith("bare loaded ") and page in line, None, watch,
                     wants_drawn=not cockpit)


def message(line):
    """An event log line without its time stamp."""
    return line.split(" ", 1)[-1]


# Where the time of a stored start goes: moments since exec, from the program's log lines
# (as they reach stderr), the bare window's own lines and the test cockpit's request record.
PROGRAM_PHASES = (
    ("hook", "start line (bare: toolkit up)", lambda m: m.startswith("Start: Version")),
    ("window", "main window built (bare: load asked for)", lambda m: m.startswith("Hauptfenster angelegt")),
    ("ready", '"Programm bereit"', lambda m: m == "Programm bereit"),
    ("opening", '"Cockpit … wird geöffnet"', lambda m: m.startswith("Cockpit ") and m.endswith(" wird geöffnet")),
    ("response", "cockpit response (Fenster main: lädt)", lambda m: m.startswith("Fenster main: lädt https:")),
)
# The bare window's moments beside the program's: its toolkit up beside the program's start
# line (the program's toolkit is up then too), its page asked for (the call that starts the
# page processes returned) beside the program's main window built (whose first page has been
# asked for then; the stored cockpit follows right after).
BARE_PHASES = (("hook", "bare: toolkit up", lambda line: line.startswith("bare toolkit")),
               ("window", "bare: load asked for", lambda line: line.startswith("bare loading")),
               ("committed", "bare: committed", lambda line: line.startswith("bare committed")))


def phases(start, records):
    found = {}
    table = PROGRAM_PHASES if "solvane" in start.process.args[0] else BARE_PHASES
    for key, _, match in table:
        hit = start.lines.find(match if table is BARE_PHASES else (lambda line, m=match: m(message(line))))
        if hit:
            found[key] = hit[0] - start.t0
    for record in records:
        since = record["time"] - start.wall0
        if since < 0:
            continue
        path = record["path"].split("?")[0]
        if path == INFO_PATH and "info" not in found:
            found["info"] = since
        elif path == "/cockpit" and "request" not in found:
            found["request"] = since
    return found


def cockpit_records():
    path = os.environ.get("SOLVANE_COCKPIT_REQUESTS")
    if not path or not Path(path).exists():
        return []
    records = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            continue
    return records


def rotated(items, by):
    by %= len(items)
    return items[by:] + items[:by]


def keep_smaps(start, variant, cockpit):
    """BENCH_SMAPS_DIR: keeps the main process's memory map of the last start of each side,
    to see which mappings make a difference."""
    folder = os.environ.get("BENCH_SMAPS_DIR")
    if not folder:
        return
    try:
        text = Path(f"/proc/{start.process.pid}/smaps").read_text()
    except OSError:
        return
    name = f"{'cockpit' if cockpit else 'setup'}-{variant.replace(' ', '-')}.smaps"
    Path(folder).mkdir(parents=True, exist_ok=True)
    (Path(folder) / name).write_text(text)


def measure_starts(bench, rounds, cockpit, log, peers=None):
    """Rounds of interleaved starts; memory a few seconds after each load. `peers`
    (bench_peers, stored start only) join the rounds; one that fails is left out."""
    peers = peers or {}
    times = {v: [] for v in (*VARIANTS, *peers)}
    memory = {v: [] for v in (*VARIANTS, *peers)}
    for index in range(rounds + (0 if cockpit else 1)):
        warm_up = not cockpit and index == 0  # fills the page cache; not counted
        for variant in rotated(list(times), index):
            peer = peers.get(variant)
            if peer and peer.failed:
                continue
            start = None
            try:
                start = bench_peers.start(peer, bench, log) if peer else \
                    bench.start(variant, cockpit=cockpit, watch=not cockpit)
                result = start.wait()
                if warm_up:
                    continue
                if cockpit:
                    result.update(phases(start, cockpit_records()))
                time.sleep(SETTLE_SECONDS)
                rss, pss, names, anon, kinds = start.memory()
                keep_smaps(start, variant, cockpit)
            except RuntimeError as error:
                if not peer:
                    raise
                peer.failed = bench_peers.one_line(error)
                log(f"  cockpit {variant}: {peer.failed}")
                continue
            finally:
                if start:
                    start.stop()
            times[variant].append(result)
            memory[variant].append((rss, pss, names, anon, kinds))
            log(f"  {'cockpit' if cockpit else 'setup'} {variant:12} "
                + " ".join(f"{k}={v:.3f}" for k, v in sorted(result.items()))
                + f" pss={pss / 1024:.0f}MiB anon={anon / 1024:.0f}MiB rss={rss / 1024:.0f}MiB procs={len(names)}")
    return times, memory


def measure_hidden(bench, seconds, log):
    """A quiet start on the stored cockpit: the tree's memory with the window hidden in
    the tray, a few seconds after the cockpit loaded and after `seconds`; then the same for
    the bare window that loads the cockpit and is never shown (what the engine itself keeps
    for a loaded page nobody sees)."""
    found = {}
    for side in ("program", "bare hidden"):
        if side == "program":
            start = bench.start("program", cockpit=True, watch=False, args=("--autostart",))
        else:
            start = bench.start("bare hidden", cockpit=True, watch=False)
        try:
            start.wait()
            time.sleep(SETTLE_SECONDS)
            early = start.memory()
            time.sleep(max(0.0, seconds - SETTLE_SECONDS))
            late = start.memory()
        finally:
            start.stop()
        found[side] = (early, late)
        log(f"  hidden, {side}: pss/anon {early[1] / 1024:.0f}/{early[3] / 1024:.0f} MiB after {SETTLE_SECONDS:.0f} s,"
            f" {late[1] / 1024:.0f}/{late[3] / 1024:.0f} MiB after {seconds:.0f} s")
    return found


def measure_long_run(bench, navigations, log):
    """The window swings between two cockpit pages: the tree's memory after the 50th and
    after the last navigation (the pages pause after the 50th and stop after the last)."""
    start = bench.start("program", cockpit=True, watch=False, settings=SWING_SETTINGS, page=SWING_PAGES)
    loaded = lambda line: message(line).startswith("Fenster main: geladen " + SWING_PAGES)
    samples = {}
    try:
        start.wait()
        began = mono()
        for count in (SWING_PAUSE_AT, navigations):
            deadline = mono() + 120 + navigations * 0.5
            while sum(1 for line in start.lines.text().splitlines() if loaded(line)) < count + 1:
                if start.process.poll() is not None or mono() > deadline:
                    raise RuntimeError(f"long run: stuck before navigation {count}\n{start.lines.text()[-2000:]}")
                time.sleep(0.05)
            time.sleep(SETTLE_SECONDS)
            samples[count] = start.memory()
            log(f"  long run: {count} navigations, pss {samples[count][1] / 1024:.0f} MiB,"
                f" anon {samples[count][3] / 1024:.0f} MiB")
        samples["seconds"] = mono() - began
    finally:
        start.stop()
    return samples


def spawn_wall(argv, env):
    """Wall time (s) of one run of argv until it has exited, and its exit status."""
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - started
    os.close(devnull)
    return elapsed, os.waitstatus_to_exitcode(status)


def measure_second_start(bench, runs):
    first = bench.start("program", watch=False)
    try:
        first.wait()
        time.sleep(1.0)
        # The third: the bare window stopping at its usage message, before gtk_init: what
        # loading GTK and WebKit alone costs a program that does nothing else.
        sides = (("solvane", [bench.program], 0), ("noop", [bench.noop], 0), ("linked", [bench.bare], 2))
        samples = {name: [] for name, _, _ in sides}
        for _ in range(runs):
            for name, argv, expected in sides:
                elapsed, code = spawn_wall(argv, first.env)
                if code != expected:
                    raise RuntimeError(f"{name} exited with {code}")
                samples[name].append(elapsed)
        if first.process.poll() is not None:
            raise RuntimeError("the running copy ended during the second starts")
    finally:
        first.stop()
    return samples


# --- the table ------------------------------------------------------------------------

def median(values):
    values = [v for v in values if v == v]  # drop NaN
    return statistics.median(values) if values else None


def fmt(value, form):
    width = form.split(".")[0]
    return format("-", f">{width}") if value is None else format(value, form)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def loadavg():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def start_bus(env=None):
    """A private session bus: its process and its address."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon gave no address")
    return bus, address


def session_bus():
    """The run's session bus. A desktop session always has one; without it every start would
    launch a bus of its own (dbus-launch) on the way to its first window."""
    bus, address = start_bus()
    os.environ.update(DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1")
    return bus


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--cockpit-starts", type=int, default=3)
    parser.add_argument("--second-starts", type=int, default=20)
    parser.add_argument("--hidden-seconds", type=float, default=60.0)
    parser.add_argument("--navigations", type=int, default=500)
    parser.add_argument("--program", type=Path, help="another build's solvane to compare (default: the build's)")
    parser.add_argument("--only", choices=("all", "setup", "stored", "hidden", "long"), default="all",
                        help="run one part only (for development)")
    parser.add_argument("--peers", choices=("auto", "none"), default="auto",
                        help="time the installed browsers beside the stored start (bench_peers.py)")
    parser.add_argument("--no-session-bus", dest="session_bus", action="store_false",
                        help="no session bus for the run (as the figures before it had one)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    build = args.build.resolve()
    bus = session_bus() if args.session_bus else None
    bench = Bench(build, args.program.resolve() if args.program else None)
    log = (lambda text: print(text, file=sys.stderr, flush=True)) if args.verbose else (lambda text: None)
    load_before = loadavg()
    began = mono()

    def part(name):
        return args.only in ("all", name)

    everything = part("setup")
    start_times, setup_memory = measure_starts(bench, args.starts, False, log) if everything else (None, None)
    peers = bench_peers.find_peers(build, args.peers) if part("stored") else {}
    cockpit_times, cockpit_memory = measure_starts(bench, args.cockpit_starts, True, log, peers) if part("stored") \
        else (None, None)
    hidden = measure_hidden(bench, args.hidden_seconds, log) if part("hidden") else None
    swing = measure_long_run(bench, args.navigations, log) if part("long") else None
    second = measure_second_start(bench, args.second_starts) if everything else None

    out = []
    w = out.append
    w(f"machine: {os.cpu_count()} cores; load average before {load_before}, after {loadavg()};"
      f" this part took {mono() - began:.0f} s")
    w("setting: private namespaces, Xvfb 1920x1080 without window manager, web process sandbox on,")
    w("         one session bus for the run as on a desktop (no accessibility bus: NO_AT_BRIDGE=1 for all),"
      if bus else "         no session bus: every start launches a bus of its own (dbus-launch)")
    w("         a fresh XDG profile per start (one warm-up round not counted), starts interleaved")
    w("columns: bare default = WebKit defaults, window shown before the load;")
    w("         bare tuned   = DMA-BUF renderer off, hardware acceleration NEVER, shown at COMMITTED (as the program)")
    w("")
    head = f"{'':48}{'program':>9}{'bare':>9}{'bare':>9}{'program/':>10}{'program/':>10}"
    head2 = f"{'':48}{'':>9}{'default':>9}{'tuned':>9}{'default':>10}{'tuned':>10}"
    if everything:
        print_first_start(w, args, head, head2, start_times, setup_memory, cockpit_memory)
    if cockpit_times is not None:
        print_stored_start(w, args, head, head2, cockpit_times, cockpit_memory)
        bench_peers.print_peers(w, args, peers, cockpit_times, cockpit_memory)
    if hidden is not None:
        print_hidden(w, args, hidden, cockpit_memory)
    if swing is not None:
        print_long_run(w, args, swing)
    if second is not None:
        print_second_start(w, args, second)
    print("\n".join(out), flush=True)
    if bus:
        bus.terminate()
        bus.wait()


def print_first_start(w, args, head, head2, start_times, setup_memory, cockpit_memory):
    w(f"Start-up, seconds from exec, median of {args.starts} starts")
    w(head)
    w(head2)
    rows = [("ready", '"Programm bereit" on stderr'),
            ("loaded", "setup page loaded (its line on stderr)"),
            ("painted", "setup page on screen (X DAMAGE, logo pixels)"),
            ("drawn", "first draw after load (bare's own signal)"),
            ("form", "setup form on screen (program only)")]
    for key, label in rows:
        m = {v: median([t.get(key, float("nan")) for t in start_times[v]]) for v in VARIANTS}
        p, d, t = m["program"], m["bare default"], m["bare tuned"]
        w(f"  {label:46}{fmt(p, '9.3f')}{fmt(d, '9.3f')}{fmt(t, '9.3f')}"
          f"{fmt(ratio(p, d), '10.2f')}{fmt(ratio(p, t), '10.2f')}")
    w("")
    w(f"Memory of the whole process tree, MiB, {SETTLE_SECONDS:.0f} s after the load;"
      f" median of {args.starts} (setup) and {args.cockpit_starts} (cockpit) starts")
    w(head)
    w(head2)
    for page, memory in (("setup page", setup_memory), ("cockpit", cockpit_memory)):
        if memory is None:
            continue
        for index, what in ((1, "PSS"), (3, "PSS anonymous"), (0, "RSS")):
            m = {v: median([sample[index] / 1024 for sample in memory[v]]) for v in VARIANTS}
            p, d, t = m["program"], m["bare default"], m["bare tuned"]
            w(f"  {page + ', ' + what:46}{fmt(p, '9.1f')}{fmt(d, '9.1f')}{fmt(t, '9.1f')}"
              f"{fmt(ratio(p, d), '10.2f')}{fmt(ratio(p, t), '10.2f')}")
        m = {v: median([len(sample[2]) for sample in memory[v]]) for v in VARIANTS}
        label = page + ", processes"
        w(f"  {label:46}{fmt(m['program'], '9.0f')}{fmt(m['bare default'], '9.0f')}"
          f"{fmt(m['bare tuned'], '9.0f')}")
    names = sorted(set(setup_memory["program"][0][2])) if setup_memory["program"] else []
    w(f"  (program tree: {', '.join(names)})")
    w("")


def print_stored_start(w, args, head, head2, cockpit_times, cockpit_memory):
    w(f"Stored start (a stored cockpit; the bare windows load the cockpit URL directly), seconds from exec,")
    w(f"median of {args.cockpit_starts} interleaved starts")
    w(head)
    w(head2)
    m = {v: median([t.get("loaded", float("nan")) for t in cockpit_times[v]]) for v in VARIANTS}
    p, d, t = m["program"], m["bare default"], m["bare tuned"]
    w(f"  {'exec -> cockpit onload (load finished)':46}{fmt(p, '9.3f')}{fmt(d, '9.3f')}{fmt(t, '9.3f')}"
      f"{fmt(ratio(p, d), '10.2f')}{fmt(ratio(p, t), '10.2f')}")
    w("  where the time goes (medians, seconds from exec):")
    steps = [(key, label) for key, label, _ in PROGRAM_PHASES]
    steps[3:3] = [("info", "info request reaches the cockpit")]
    steps += [("request", "cockpit page request reaches the cockpit"), ("loaded", "cockpit onload")]
    bare_steps = {"hook": "", "window": "", "committed": "bare tuned: committed", "request": "", "loaded": ""}
    for key, label in steps:
        pm = median([x.get(key, float("nan")) for x in cockpit_times["program"]])
        tm = median([x.get(key, float("nan")) for x in cockpit_times["bare tuned"]]) if key in bare_steps else None
        w(f"    {label:44}{fmt(pm, '9.3f')}{'':9}{fmt(tm, '9.3f')}")
    tc = median([x.get("committed", float("nan")) for x in cockpit_times["bare tuned"]])
    w(f"    {'bare tuned: first commit':44}{'':9}{'':9}{fmt(tc, '9.3f')}")
    for index, what in ((1, "PSS"), (3, "PSS anonymous"), (0, "RSS")):
        m = {v: median([sample[index] / 1024 for sample in cockpit_memory[v]]) for v in VARIANTS}
        p, d, t = m["program"], m["bare default"], m["bare tuned"]
        w(f"  {'cockpit shown, ' + what + ', MiB':46}{fmt(p, '9.1f')}{fmt(d, '9.1f')}{fmt(t, '9.1f')}"
          f"{fmt(ratio(p, d), '10.2f')}{fmt(ratio(p, t), '10.2f')}")
    w("  by process (PSS / anonymous, MiB, medians):")
    kinds = sorted({k for v in VARIANTS for sample in cockpit_memory[v] for k in sample[4]},
                   key=lambda k: (k != "main", k))
    for kind in kinds:
        cells = []
        for v in VARIANTS:
            samples = [sample[4].get(kind) for sample in cockpit_memory[v]]
            if not any(samples):
                cells.append(f"{'-':>17}")
                continue
            p = median([s[0] / 1024 if s else 0 for s in samples])
            a = median([s[1] / 1024 if s else 0 for s in samples])
            cells.append(f"{p:9.1f}/{a:<7.1f}")
        w(f"    {kind:44}" + "".join(cells))
    w("")


def print_hidden(w, args, hidden, cockpit_memory):
    w(f"Hidden in the tray (quiet start on the stored cockpit), MiB; / shown: against the stored start's median")
    w(f"{'':48}{'PSS':>9}{'/ shown':>9}{'anon':>9}{'/ shown':>9}")
    shown = shown_anon = None
    rows = []
    if cockpit_memory:
        shown = median([sample[1] / 1024 for sample in cockpit_memory["program"]])
        shown_anon = median([sample[3] / 1024 for sample in cockpit_memory["program"]])
        rows.append(("cockpit shown (stored start, median above)", (None, shown * 1024, None, shown_anon * 1024)))
    early, late = hidden["program"]
    rows += [(f"hidden, {SETTLE_SECONDS:.0f} s after the load", early),
             (f"hidden, {args.hidden_seconds:.0f} s after the load", late)]
    floor_early, floor_late = hidden["bare hidden"]
    rows += [(f"floor: bare tuned window never shown, {SETTLE_SECONDS:.0f} s", floor_early),
             (f"floor: the same, {args.hidden_seconds:.0f} s", floor_late)]
    for label, sample in rows:
        pss, anon = sample[1] / 1024, sample[3] / 1024
        w(f"  {label:46}{fmt(pss, '9.1f')}{fmt(ratio(pss, shown), '9.2f')}{fmt(anon, '9.1f')}"
          f"{fmt(ratio(anon, shown_anon), '9.2f')}")
    w(f"  {'program hidden / floor, after ' + format(args.hidden_seconds, '.0f') + ' s':46}"
      f"{fmt(ratio(late[1], floor_late[1]), '9.2f')}{'':9}{fmt(ratio(late[3], floor_late[3]), '9.2f')}")
    w("")


def print_long_run(w, args, swing):
    w(f"Long run: {args.navigations} navigations between two cockpit pages ({swing['seconds']:.0f} s), the tree, MiB")
    w(f"{'':48}{'PSS':>9}{'growth':>9}{'anon':>9}{'growth':>9}")
    a, b = swing[SWING_PAUSE_AT], swing[args.navigations]
    for label, sample in ((f"after {SWING_PAUSE_AT} navigations", None), (f"after {args.navigations} navigations", b)):
        now = sample or a
        growth = (lambda i: ratio(now[i] - a[i], a[i]) * 100) if sample else (lambda i: None)
        w(f"  {label:46}{fmt(now[1] / 1024, '9.1f')}{fmt(growth(1), '8.1f')}{'%' if sample else ' '}"
          f"{fmt(now[3] / 1024, '9.1f')}{fmt(growth(3), '8.1f')}{'%' if sample else ' '}")
    w("")


def print_second_start(w, args, second):
    s, n, g = (median(second[name]) * 1000 for name in ("solvane", "noop", "linked"))
    w(f"Second start, wall time from spawn until it has exited, median of {args.second_starts}")
    w(f"{'':48}{'ms':>9}{'/ noop':>9}")
    w(f"  {'solvane, handing over to the running copy':46}{fmt(s, '9.2f')}{fmt(ratio(s, n), '9.2f')}")
    w(f"  {'noop: a C++ program that does nothing':46}{fmt(n, '9.2f')}{fmt(1.0, '9.2f')}")
    w(f"  {'reference: does nothing, linked with GTK and':46}{fmt(g, '9.2f')}{fmt(ratio(g, n), '9.2f')}")
    w(f"  {'  WebKit (bare-window at its usage message)':46}")


if __name__ == "__main__":
    sys.modules["bench_program"] = sys.modules["__main__"]  # bench_peers uses this module's helpers
    import bench_peers
    main()

"""Start-up, memory and second-start figures of the program beside a bare WebKitGTK
window (tools/bare_window.cpp) and a C++ program that does nothing.

Runs inside tests/e2e/hermetic.sh --xvfb (private namespaces, the test cockpit on
loopback, Xvfb without a window manager) and prints a plain table: medians and ratios
from this one run, never a verdict. Python 3 standard library only.

    bench_program.py --build BUILD_DIR [--starts N] [--cockpit-starts N] [--second-starts N]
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
# The brand blue, drawn in one go: a part of the logo means the page is painted (the
# loading step shows about 2900 such pixels); over 5000 means the setup form with its
# button is on screen as well (about 6900). Only the program leaves the loading step:
# the bare window has no command bridge to answer the page.
PAGE_COLOUR, PAGE_TOLERANCE = "003894", 6
PAINTED_PIXELS, FORM_PIXELS = 200, 5000
START_TIMEOUT = 30.0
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


def tree_memory(root):
    """Sum of Rss and Pss (KiB) over the tree, and its process names."""
    rss = pss = 0
    names = []
    for pid in tree(root):
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
            names.append(Path(f"/proc/{pid}/comm").read_text().strip())
        except OSError:
            continue  # gone meanwhile, or a kernel thread
        for line in rollup.splitlines():
            key, _, value = line.partition(":")
            if key == "Rss":
                rss += int(value.split()[0])
            elif key == "Pss":
                pss += int(value.split()[0])
    return rss, pss, names


def stop_tree(process):
    pids = tree(process.pid)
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
    def __init__(self, build):
        self.program = str(build / "solvane")
        self.bare = str(build / "tools/bare-window")
        self.noop = str(build / "tools/noop")
        watch = build / "tools/paint-watch"
        self.watch = str(watch) if watch.exists() else None
        self.profiles = Profiles()

    def start(self, variant, cockpit=False, watch=True):
        settings = STORED_SETTINGS if cockpit and variant == "program" else None
        env = self.profiles.fresh(settings)
        watch = self.watch if watch else None
        if variant == "program":
            page = COCKPIT if cockpit else SETUP_PAGE
            loaded = lambda line: line.split(" ", 1)[-1].startswith("Fenster main: geladen " + page)
            ready = lambda line: line.split(" ", 1)[-1] == "Programm bereit"
            return Start([self.program], env, loaded, ready, watch, wants_form=not cockpit)
        page = COCKPIT if cockpit else BARE_SETUP_PAGE
        argv = [self.bare] + (["--tuned"] if variant == "bare tuned" else []) + [page]
        return Start(argv, env, lambda line: line.startswith("bare loaded ") and page in line, None, watch,
                     wants_drawn=not cockpit)


def rotated(items, by):
    by %= len(items)
    return items[by:] + items[:by]


def measure_starts(bench, rounds, cockpit, log):
    """Rounds of interleaved starts; memory a few seconds after each load."""
    times = {v: [] for v in VARIANTS}
    memory = {v: [] for v in VARIANTS}
    for index in range(rounds + (0 if cockpit else 1)):
        warm_up = not cockpit and index == 0  # fills the page cache; not counted
        for variant in rotated(list(VARIANTS), index):
            start = bench.start(variant, cockpit=cockpit, watch=not cockpit)
            try:
                result = start.wait()
                if warm_up:
                    continue
                time.sleep(SETTLE_SECONDS)
                rss, pss, names = start.memory()
            finally:
                start.stop()
            times[variant].append(result)
            memory[variant].append((rss, pss, names))
            log(f"  {'cockpit' if cockpit else 'setup'} {variant:12} "
                + " ".join(f"{k}={v:.3f}" for k, v in sorted(result.items()))
                + f" pss={pss / 1024:.0f}MiB rss={rss / 1024:.0f}MiB procs={len(names)}")
    return times, memory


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--cockpit-starts", type=int, default=3)
    parser.add_argument("--second-starts", type=int, default=20)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    build = args.build.resolve()
    bench = Bench(build)
    log = (lambda text: print(text, file=sys.stderr, flush=True)) if args.verbose else (lambda text: None)
    load_before = loadavg()
    began = mono()

    start_times, setup_memory = measure_starts(bench, args.starts, False, log)
    _, cockpit_memory = measure_starts(bench, args.cockpit_starts, True, log)
    second = measure_second_start(bench, args.second_starts)

    out = []
    w = out.append
    w(f"machine: {os.cpu_count()} cores; load average before {load_before}, after {loadavg()};"
      f" this part took {mono() - began:.0f} s")
    w("setting: private namespaces, Xvfb 1920x1080 without window manager, web process sandbox on,")
    w("         a fresh XDG profile per start (one warm-up round not counted), starts interleaved")
    w("columns: bare default = WebKit defaults, window shown before the load;")
    w("         bare tuned   = DMA-BUF renderer off, hardware acceleration NEVER, shown at COMMITTED (as the program)")
    w("")
    head = f"{'':48}{'program':>9}{'bare':>9}{'bare':>9}{'program/':>10}{'program/':>10}"
    head2 = f"{'':48}{'':>9}{'default':>9}{'tuned':>9}{'default':>10}{'tuned':>10}"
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
        for index, what in ((1, "PSS"), (0, "RSS")):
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
    s, n, g = (median(second[name]) * 1000 for name in ("solvane", "noop", "linked"))
    w(f"Second start, wall time from spawn until it has exited, median of {args.second_starts}")
    w(f"{'':48}{'ms':>9}{'/ noop':>9}")
    w(f"  {'solvane, handing over to the running copy':46}{fmt(s, '9.2f')}{fmt(ratio(s, n), '9.2f')}")
    w(f"  {'noop: a C++ program that does nothing':46}{fmt(n, '9.2f')}{fmt(1.0, '9.2f')}")
    w(f"  {'reference: does nothing, linked with GTK and':46}{fmt(g, '9.2f')}{fmt(ratio(g, n), '9.2f')}")
    w(f"  {'  WebKit (bare-window at its usage message)':46}")
    print("\n".join(out), flush=True)


if __name__ == "__main__":
    main()

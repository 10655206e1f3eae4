#!/bin/bash
# Prints the program's figures: plain numbers for the notes, never assertions.
# Usage: bench.sh BUILD_DIR
#
# The program part (start-up, memory, second start beside a bare WebKitGTK window and a
# C++ program that does nothing) runs in a hermetic world (tests/e2e/hermetic.sh: private
# namespaces, Xvfb, the test cockpit on loopback) and so needs root. Its knobs:
#   BENCH_STARTS (5), BENCH_COCKPIT_STARTS (5), BENCH_SECOND_STARTS (20), BENCH_HIDDEN_SECONDS (60),
#   BENCH_NAVIGATIONS (500, at most 500), BENCH_VERBOSE (0), BENCH_SMAPS_DIR (keeps the main process's map per side), BENCH_ONLY (all | setup | stored | hidden | long),
#   BENCH_PROGRAM (another build's solvane, beside its libsolvane-window.so, to compare),
#   BENCH_SESSION_BUS (1; 0: no session bus, every start launches its own as in older figures),
#   BENCH_PEERS (auto: the stored start beside the browsers found on PATH, Chromium and GNOME Web;
#   none: without them; `make bench-peers` installs them)
set -eu
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
echo "== URL parser throughput (WHATWG conformance inputs, repeated)"
"$build/tools/url-bench" "$top/testdata/wpt-url/urltestdata.json"

echo
echo "== The program beside a bare WebKitGTK window. Targets, as ratios from this one run: stored start"
echo "   (exec -> cockpit onload) <= 1.0 x bare tuned; setup page on screen <= 0.95 x bare tuned; PSS with the"
echo "   cockpit shown <= 1.0 x bare tuned; hidden in the tray <= 0.85 x shown; long-run growth <= 10 %;"
echo "   second start <= 2 x the do-nothing program"
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root (the runs take place in private mount, network and PID namespaces)"
    exit 0
fi
build=$(cd "$build" && pwd)
for binary in solvane tools/bare-window tools/noop; do
    if [ ! -x "$build/$binary" ]; then
        echo "skipped: $build/$binary is not built"
        exit 0
    fi
done
[ -x "$build/tools/paint-watch" ] ||
    echo "note: tools/paint-watch is not built (X11 DAMAGE headers missing): no on-screen paint times"
extra=()
[ "${BENCH_VERBOSE:-0}" = 0 ] || extra+=(--verbose)
[ "${BENCH_SESSION_BUS:-1}" != 0 ] || extra+=(--no-session-bus)
[ -z "${BENCH_PROGRAM:-}" ] || extra+=(--program "$(cd "$(dirname "$BENCH_PROGRAM")" && pwd)/$(basename "$BENCH_PROGRAM")")
"$top/tests/e2e/hermetic.sh" --xvfb -- /usr/bin/python3 "$top/scripts/bench_program.py" --build "$build" \
    --starts "${BENCH_STARTS:-5}" --cockpit-starts "${BENCH_COCKPIT_STARTS:-5}" \
    --second-starts "${BENCH_SECOND_STARTS:-20}" --hidden-seconds "${BENCH_HIDDEN_SECONDS:-60}" \
    --navigations "${BENCH_NAVIGATIONS:-500}" --only "${BENCH_ONLY:-all}" --peers "${BENCH_PEERS:-auto}" "${extra[@]}"

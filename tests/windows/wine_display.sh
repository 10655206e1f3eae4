#!/bin/sh
# Runs each test case of a Windows test program in a process of its own under Wine, with real
# windows on a private Xvfb display, in a private copy of the build's Wine prefix (so the cases
# may change known folders and the registry, and their single-instance names meet nobody's).
#   wine_display.sh PROGRAM.exe            each test case of PROGRAM.exe in a process of its own
#   wine_display.sh --run COMMAND [ARG...]  COMMAND once, in the same surroundings
# (WINEPREFIX: the build's prefix, set by test-windows.sh)
set -eu
source_prefix=${WINEPREFIX:?"WINEPREFIX: the build's Wine prefix"}
work=$(mktemp -d)
# No debugger: a crash ends the case at once instead of waiting in winedbg.
export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cp -al "$source_prefix" "$WINEPREFIX" 2>/dev/null || { rm -rf "$WINEPREFIX"; cp -a "$source_prefix" "$WINEPREFIX"; }
for file in "$source_prefix"/*.reg; do [ ! -e "$file" ] || cp --remove-destination "$file" "$WINEPREFIX/"; done
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
# The server and Wine's service processes first, on /dev/null (see scripts/test-windows.sh).
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
status=0
if [ "$1" = --run ]; then
    shift
    "$@" || status=$?
    exit "$status"
fi
program=$1
cases=$(/usr/lib/wine/wine64 "$program" --gtest_list_tests | tr -d '\r' |
    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
for case in $cases; do
    # A case that hangs is ended (and counts as failed); the next one still runs.
    timeout -k 10 300 /usr/lib/wine/wine64 "$program" --gtest_filter="$case" || status=1
done
exit "$status"

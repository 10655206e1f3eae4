#!/bin/sh
# Runs a Windows test program under Wine inside tests/e2e/hermetic.sh, against the test cockpit.
#   wine_net.sh PROGRAM.exe [ARG...]      (WINEPREFIX: the build's prefix, set by test-windows.sh)
# The run has a private /tmp, so the build's wineserver is out of reach, and two servers must
# never share one prefix: the run works in a copy of its own (hard links where the file system
# allows: Wine writes new files and replaces its registry files, it does not change the others).
# The cockpit's request record is handed over as a path on Wine's Z: drive (the whole Unix file
# system). Wine's certificate store reads the system's CA bundle, which holds the test CA here.
set -eu
source_prefix=${WINEPREFIX:?"WINEPREFIX: the build's Wine prefix"}
export WINEPREFIX="$SOLVANE_TEST_DIR/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cp -al "$source_prefix" "$WINEPREFIX" 2>/dev/null || { rm -rf "$WINEPREFIX"; cp -a "$source_prefix" "$WINEPREFIX"; }
for file in "$source_prefix"/*.reg; do [ ! -e "$file" ] || cp --remove-destination "$file" "$WINEPREFIX/"; done
export SOLVANE_COCKPIT_REQUESTS="Z:$SOLVANE_COCKPIT_REQUESTS"
# The server and Wine's service processes first, on /dev/null (see scripts/test-windows.sh).
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
status=0
/usr/lib/wine/wine64 "$@" || status=$?
/usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
exit "$status"

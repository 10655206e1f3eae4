#!/bin/sh
# The Windows build, cross-compiled with mingw-w64 and tested under Wine by CTest:
# the core and its tests, the URL conformance run, the Windows platform services, the
# program's logic against the fake shell and its info request against the test cockpit
# (inside tests/e2e/hermetic.sh, so as root, like the Linux network tests).
# Usage: scripts/test-windows.sh [BUILD_DIR]   (default build-windows; JOBS sets the parallelism)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
jobs=${JOBS:-$(nproc)}
"$root/scripts/deps.sh" "$root/scripts/debian-packages-windows.txt"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"

# Wine, headless and in a prefix of the build's own. No Mono or Gecko prompts.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A persistent wineserver first, then the prefix with standard streams on /dev/null: Wine's
# service processes inherit the first Wine process's streams, and if that were a test run by
# CTest they would hold CTest's output pipe open (every test 3 s slower, or CTest waits for ever).
# A server left from an earlier run of this prefix would refuse the persistent one.
/usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
# The prefix is set up under a server of its own that ends with it: a server writes the registry
# files only when it ends, and the network test copies the prefix with them.
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
/usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j "$jobs"

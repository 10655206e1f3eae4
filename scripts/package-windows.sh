#!/bin/sh
# The Windows installer: the Windows build (cross-compiled, as for `make test-windows`) and the
# MSI made from it with wixl, build-windows/solvane-<version>-x64.msi.
# Usage: scripts/package-windows.sh [BUILD_DIR]   (default build-windows; JOBS sets the parallelism)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
jobs=${JOBS:-$(nproc)}
"$root/scripts/deps.sh" "$root/scripts/debian-packages-windows.txt"
if ! command -v dotnet >/dev/null 2>&1 && [ ! -d "$build/webview2-sdk/packages" ]; then
    echo "The installer needs the Edge web view SDK, which the .NET client \`dotnet\` restores from NuGet;" >&2
    echo "\`dotnet\` is not a Debian 12 package: install the .NET SDK from Microsoft's package source." >&2
    exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target package_windows
ls "$build"/solvane-*-x64.msi

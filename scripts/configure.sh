#!/bin/sh
# Configures a build folder when it needs it: when it has never been configured, or when the
# arguments differ from those of its last configuration (kept in <folder>/.configure-args).
# A fresh folder gets Ninja where it is installed; a folder configured before keeps the
# generator it has (a plain `cmake -S . -B build` makes one with Unix Makefiles), since CMake
# refuses to switch. Building afterwards works the same with either: `cmake --build <folder>`.
# An option dropped from the arguments keeps its cached value: to forget it, remove
# <folder>/CMakeCache.txt (or the folder).
# Usage: scripts/configure.sh FOLDER [CMAKE ARGUMENTS...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
shift
args="$*"
stamp="$folder/.configure-args"
if [ -f "$folder/CMakeCache.txt" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$args" ]; then
    exit 0
fi
generator=""
case " $args" in
    *" -G"*) ;;
    *) if [ ! -f "$folder/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator="-GNinja"; fi ;;
esac
cmake -S "$root" -B "$folder" $generator "$@"
printf '%s' "$args" >"$stamp"

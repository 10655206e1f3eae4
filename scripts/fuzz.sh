#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a bounded time, one after the other.
# Usage: fuzz.sh BUILD_DIR SECONDS [TARGET...]
set -eu
build=$1; seconds=$2; shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
targets="$*"
[ -n "$targets" ] || targets=$(cd "$top/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
for t in $targets; do
    work="$build/corpus/$t"
    mkdir -p "$work" "$build/findings/$t"
    dict=""
    [ -f "$top/fuzz/$t.dict" ] && dict="-dict=$top/fuzz/$t.dict"
    echo "== $t for ${seconds}s"
    "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
        $dict "$work" "$top/fuzz/corpus/$t" 2>&1 | grep -E '^(stat::number_of_executed_runs|Done|==[0-9]+==ERROR|SUMMARY)' || true
    if ls "$build/findings/$t"/* >/dev/null 2>&1; then echo "FINDING in $t: $build/findings/$t"; exit 1; fi
done

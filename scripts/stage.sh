#!/bin/sh
# Runs one stage of `make test` and prints how long it took; the stage's line is also kept in
# the file STAGE_LOG names (if any), so that the run can list every stage's time at its end.
# Usage: scripts/stage.sh NAME COMMAND [ARGUMENTS...]
set -u
name=$1
shift
echo "==== $name"
start=$(date +%s)
"$@"
status=$?
seconds=$(($(date +%s) - start))
if [ "$status" -eq 0 ]; then result=passed; else result="FAILED (exit $status)"; fi
line=$(printf '%-34s %4d min %02d s  %s' "$name" $((seconds / 60)) $((seconds % 60)) "$result")
echo "==== $line"
[ -n "${STAGE_LOG:-}" ] && printf '%s\n' "$line" >>"$STAGE_LOG"
exit "$status"

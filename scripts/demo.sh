#!/bin/sh
# Shows the program's main job on the bundled demo cockpit: the test cockpit plays
# https://meinbetrieb.solvane.de/ inside private namespaces (nothing on the host changes).
# On a display the program opens there; without one it runs under Xvfb, is driven
# through the setup and a sign-in, and leaves a screenshot of each step in build/demo/.
# Usage: demo.sh BUILD_DIR
set -eu
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$build" && pwd)/solvane
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo --preserve-env=DISPLAY,XAUTHORITY,SOLVANE_SHOTS"; fi

if [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ] && [ "${SOLVANE_DEMO_HEADLESS:-0}" != 1 ]; then
    exec $sudo "$top/tests/e2e/hermetic.sh" --display -- python3 "$top/tests/e2e/demo.py" "$binary" watch
fi
shots="$top/build/demo"
rm -rf "$shots"
mkdir -p "$shots"
SOLVANE_SHOTS=$shots $sudo "$top/tests/e2e/hermetic.sh" --wm -- python3 "$top/tests/e2e/demo.py" "$binary" steps
echo "Screenshots of each step: $shots"
ls "$shots"

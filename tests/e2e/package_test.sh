#!/bin/sh
# The Debian package: builds it from the build tree, checks it with lintian, the
# desktop entry with desktop-file-validate and the metainfo with appstreamcli, then
# unpacks it into a throwaway root inside a hermetic run and starts the installed
# program once (installed_package in program_e2e.py).
#   package_test.sh BUILD_DIR PYTHON
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
python=$2
out=$build/package-test
rm -rf "$out"
deb=$("$root/scripts/package.sh" "$build" "$out")
echo "package: $deb"

lintian --fail-on error,warning "$deb"
unpacked=$out/unpacked
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/com.solvane.desktop.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/com.solvane.desktop.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
    test -s "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/com.solvane.desktop.png"
done
test -s "$unpacked/usr/share/icons/hicolor/scalable/apps/com.solvane.desktop.svg"
# The preset folder holds an example that acts only once renamed, and it is valid JSON.
test -s "$unpacked/etc/solvane-desktop/LIESMICH"
test ! -e "$unpacked/etc/solvane-desktop/voreinstellung.json"
"$python" -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' \
    "$unpacked/etc/solvane-desktop/voreinstellung.json.beispiel"
dpkg-deb -I "$deb" conffiles | grep -qx /etc/solvane-desktop/voreinstellung.json.beispiel

"$here/hermetic.sh" --wm -- dbus-run-session -- "$python" "$here/program_e2e.py" "$deb" installed_package

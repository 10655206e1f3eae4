#!/bin/sh
# Builds the Debian package solvane-desktop from a build tree:
#   scripts/package.sh BUILD_DIR [OUT_DIR]
# Installs the build into a staging root under /usr (stripped), adds the Debian
# documentation (copyright, changelog), the dependencies that dpkg-shlibdeps finds
# and the md5sums, and writes OUT_DIR/solvane-desktop_<version>_<arch>.deb
# (OUT_DIR defaults to BUILD_DIR). Prints the package's path.
set -eu
build=$(cd "$1" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
package=solvane-desktop
# The version the build was configured with (CMakeLists.txt sets it, and nothing else does).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: $build has no project version (not a configured build?)" >&2; exit 1; }
arch=$(dpkg --print-architecture)

stage=$(mktemp -d "$out/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/root
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null

doc=$root/usr/share/doc/$package
mkdir -p "$doc"
install -m 0644 "$here/packaging/copyright" "$doc/copyright"
gzip -9n <"$build/packaging/changelog" >"$doc/changelog.gz"
gzip -9n "$root/usr/share/man/man1/solvane.1"
# The administrator's preset folder, with an example and a note that act only once the example
# is copied to voreinstellung.json (the program reads no other name there).
preset_files="voreinstellung.json.beispiel LIESMICH"
mkdir -p "$root/etc/solvane-desktop"
for file in $preset_files; do install -m 0644 "$here/packaging/voreinstellung/$file" "$root/etc/solvane-desktop/"; done
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/solvane"

# The dependencies of the launcher, the window program and the page processes' extension.
mkdir -p "$stage/debian"
cp "$build/packaging/changelog" "$stage/debian/changelog"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O -e"root/usr/bin/solvane" \
    -e"root/usr/lib/solvane-desktop/libsolvane-window.so" \
    -e"root/usr/lib/solvane-desktop/web-process/libwindow-request-stop.so" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --apparent-size "$root/usr" | cut -f1)

mkdir -p "$root/DEBIAN"
# Recommends: the cockpit's text fields are spell-checked in German when the dictionary is there.
cat >"$root/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: Solvane <entwicklung@solvane.de>
Installed-Size: $size
Depends: $depends
Recommends: hunspell-de-de
Section: web
Priority: optional
Homepage: https://solvane.de/
Description: Solvane – eigenes Programmfenster zum Cockpit
 Gibt den Mitarbeitenden eines Betriebs ein eigenes Programmfenster für das
 Web-Cockpit ihres Betriebs auf dem Solvane-Dienst: Einrichtung mit dem
 Kurznamen oder dem Einladungslink, Anmeldung im Browser, ein Symbol im
 Benachrichtigungsbereich und der Start mit dem Computer.
EOF
(cd "$root" && find usr -type f -exec md5sum {} + | LC_ALL=C sort -k2 >DEBIAN/md5sums)
# Files under /etc are the administrator's: an upgrade keeps their changes.
for file in $preset_files; do echo "/etc/solvane-desktop/$file"; done >"$root/DEBIAN/conffiles"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums" "$root/DEBIAN/conffiles"

deb=$out/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"

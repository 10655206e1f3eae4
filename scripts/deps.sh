#!/bin/sh
# Installs the Debian packages listed in a package list (default: debian-packages.txt) that are
# not installed yet. Works as root and through sudo; runs `apt-get update` once, only when
# something is missing.
set -eu
list="${1:-$(dirname "$0")/debian-packages.txt}"
missing=""
# Names that installed packages provide as well (npm comes with some builds of nodejs, which
# then conflict with the npm package).
provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null |
    sed -n 's/^ii  *//p' | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
for pkg in $(grep -v '^#' "$list"); do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) printf '%s\n' "$provided" | grep -qx -- "$pkg" || missing="$missing $pkg" ;;
    esac
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another install may hold the package lock (parallel builds, unattended upgrades): wait for it.
lock="-o DPkg::Lock::Timeout=900"
$sudo apt-get $lock update -q
$sudo apt-get $lock install -y -q --no-install-recommends $missing </dev/null

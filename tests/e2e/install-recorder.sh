#!/bin/bash
# Makes browser-recorder.sh the system browser of a hermetic run, and gives the run a
# download folder. Run inside tests/e2e/hermetic.sh, which provides a fresh profile:
#
#   $XDG_DATA_HOME/applications/recorder.desktop
#       the recorder for http, https, mailto and tel links and for folders (opening a
#       folder is how a finished download is shown when no file manager service runs)
#   $XDG_CONFIG_HOME/mimeapps.list
#       the recorder as the default for all of these
#   $XDG_CONFIG_HOME/user-dirs.dirs and $HOME/Downloads
#       the download folder, created empty
#
# What the recorder receives goes to $SOLVANE_BROWSER_LOG, or else to
# $SOLVANE_TEST_DIR/browser.log (see browser-recorder.sh).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
recorder=$here/browser-recorder.sh
types=(x-scheme-handler/http x-scheme-handler/https x-scheme-handler/mailto x-scheme-handler/tel
       inode/directory)

for var in HOME XDG_CONFIG_HOME XDG_DATA_HOME SOLVANE_TEST_DIR; do
    if [ -z "${!var:-}" ]; then
        echo "install-recorder.sh: $var is not set; run me inside tests/e2e/hermetic.sh" >&2
        exit 2
    fi
done
case $HOME in
    "$SOLVANE_TEST_DIR"/*) ;;
    *) echo "install-recorder.sh: HOME is not the hermetic run's profile; refusing to touch it" >&2; exit 2 ;;
esac

# The Exec key: the program as one quoted argument, with the escapes of the desktop
# entry format (\ " ` $ inside quotes, then \ once more for the string value, % as %%).
quoted=$recorder
quoted=${quoted//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted=${quoted//\\/\\\\}
quoted=${quoted//%/%%}

mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$HOME/Downloads"
{
    echo "[Desktop Entry]"
    echo "Type=Application"
    echo "Name=Browser recorder"
    echo "Exec=\"$quoted\" %u"
    echo "Terminal=false"
    echo "NoDisplay=true"
    printf 'MimeType=%s;\n' "$(IFS=';'; echo "${types[*]}")"
} >"$XDG_DATA_HOME/applications/recorder.desktop"

{
    echo "[Default Applications]"
    for type in "${types[@]}"; do echo "$type=recorder.desktop"; done
    echo
    echo "[Added Associations]"
    for type in "${types[@]}"; do echo "$type=recorder.desktop;"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"

# The user-dirs format: a path relative to $HOME is written with a literal $HOME.
printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"

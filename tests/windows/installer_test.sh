#!/bin/sh
# The installer under Wine (run by wine_display.sh --run, in a private prefix): a silent
# per-user installation puts the program and the loader into %LOCALAPPDATA%\Programs\Solvane
# and a Start-menu entry; the installed program starts and ends with the runtime's message (Wine
# has no Edge web view); a silent uninstallation removes every installed file, the start with
# the computer and the link scheme.
#   installer_test.sh solvane-0.1.0-x64.msi
set -eu
msi=$1
wine=/usr/lib/wine/wine64
fail() { echo "FAILED: $*" >&2; exit 1; }
unix_path() { $wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_value() { $wine cmd /c "echo $1" 2>/dev/null | tr -d '\r'; }

local_data=$(unix_path "$(windows_value %LOCALAPPDATA%)")
roaming=$(unix_path "$(windows_value %APPDATA%)")
folder="$local_data/Programs/Solvane"
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Solvane.lnk"
[ -n "$local_data" ] || fail "no LocalAppData folder"

$wine msiexec /i "$($wine winepath -w "$msi" | tr -d "\r")" /qn || fail "msiexec /i"
[ -f "$folder/solvane.exe" ] || fail "solvane.exe is not in $folder"
[ -f "$folder/WebView2Loader.dll" ] || fail "WebView2Loader.dll is not in $folder"
[ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"

# The installed program starts, finds no runtime and says so (no message box in a test).
status=0
output=$(SOLVANE_NO_MESSAGE_BOX=1 $wine "$folder/solvane.exe" 2>&1) || status=$?
[ "$status" -eq 101 ] || fail "the installed program ended with $status: $output"
case "$output" in
*"Die Laufzeitumgebung Microsoft Edge WebView2 ist nicht installiert."*) ;;
*) fail "the installed program said: $output" ;;
esac

# What the program writes for itself: the start with the computer and the link scheme.
$wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Solvane /d "\"C:\\x\\solvane.exe\" --autostart" /f >/dev/null 2>&1
$wine reg add 'HKCU\Software\Classes\solvane' /ve /d 'URL:Solvane' /f >/dev/null 2>&1

$wine msiexec /x "$($wine winepath -w "$msi" | tr -d '\r')" /qn || fail "msiexec /x"
[ ! -e "$folder/solvane.exe" ] || fail "solvane.exe is left after uninstalling"
[ ! -e "$folder/WebView2Loader.dll" ] || fail "WebView2Loader.dll is left after uninstalling"
[ ! -e "$folder" ] || fail "the folder $folder is left after uninstalling"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left after uninstalling"
if $wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Solvane >/dev/null 2>&1; then
    fail "the start with the computer is left after uninstalling"
fi
if $wine reg query 'HKCU\Software\Classes\solvane' >/dev/null 2>&1; then
    fail "the link scheme is left after uninstalling"
fi
echo "installer: installed, started (101, no runtime), uninstalled without a trace"

#!/bin/bash
# The test cockpit's site for meinbetrieb (start page, sign-in side, downloads, bridge
# probe report) over curl, and the recorder that plays the system browser, inside
# hermetic.sh:
#   tests/e2e/cockpit_pages_test.sh
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    exec "$here/hermetic.sh" -- "$here/cockpit_pages_test.sh" --inside
fi

cockpit=https://meinbetrieb.solvane.de
out=$SOLVANE_TEST_DIR/pages-check
mkdir -p "$out"
failures=0

pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
check() {  # NAME COMMAND...: passes when COMMAND succeeds
    local name=$1; shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}
has() { grep -qE -- "$2" "$1"; }         # FILE REGEX
holds() { grep -qF -- "$2" "$1"; }       # FILE TEXT
lacks() { ! holds "$1" "$2"; }           # FILE TEXT
# fetch NAME PATH [CURL-ARGS...]: headers to $out/NAME.h, body to $out/NAME.b; prints the status
fetch() {
    local name=$1 path=$2; shift 2
    curl -sS -o "$out/$name.b" -D "$out/$name.h" -w '%{http_code}' "$@" "$cockpit$path"
}
header() { grep -i "^$2:" "$out/$1.h" | head -1 | cut -d' ' -f2- | tr -d '\r'; }  # NAME HEADER
# record PATH-PREFIX FIELD: the field (as JSON) of the last recorded request whose path starts so
record() {
    /usr/bin/python3 - "$SOLVANE_COCKPIT_REQUESTS" "$1" "$2" <<'EOF'
import json, sys
found = None
for line in open(sys.argv[1], encoding="utf-8"):
    entry = json.loads(line)
    if entry["path"].startswith(sys.argv[2]):
        found = entry
print(json.dumps(found.get(sys.argv[3], "<absent>") if found else "<no request>", ensure_ascii=False))
EOF
}
is() { [ "$1" = "$2" ] || { echo "   got $1, expected $2"; return 1; }; }
s256() { printf %s "$1" | openssl dgst -sha256 -binary | base64 -w0 | tr '+/' '-_' | tr -d '='; }

# --- the start page, signed out ---
status=$(fetch start /cockpit)
check "start page answers 200" is "$status" 200
check "start page shows the business" has "$out/start.b" '<h1 id=titel>Cockpit Bäckerei Müller</h1>'
check "start page says signed out" has "$out/start.b" '<p id=status class="aus">Nicht angemeldet</p>'
check "signed-out request recorded as such" is "$(record /cockpit signed_in)" false
# Every button of --print-layout is on the page at its place, with its target.
layout_ok=true
while read -r nr left top _w _h _cx _cy kind target; do
    [ "$nr" = "#" ] && continue
    place="style=\"left:${left}px;top:${top}px;"
    case $kind in
        button) pattern="id=\"$target\" $place" ;;
        blank) pattern="href=\"${target//\?/\\?}\" target=\"_blank\" $place" ;;
        *) pattern="href=\"$(printf %s "$target" | sed "s/[?.]/\\\\&/g; s/'/\&#x27;/g")\" $place" ;;
    esac
    has "$out/start.b" "$pattern" || { echo "   button $nr: no match for $pattern"; layout_ok=false; }
done < <(/usr/bin/python3 "$root/cockpit/server.py" --print-layout)
check "buttons sit where --print-layout says" $layout_ok
# The table in the server's header comment matches --print-layout.
doc_ok=true
while read -r nr left top _w _h cx cy _rest; do
    [ "$nr" = "#" ] && continue
    grep -qE "^ +$nr +$left +$top +$cx,$cy " "$root/cockpit/server.py" || { echo "   button $nr not documented"; doc_ok=false; }
done < <(/usr/bin/python3 "$root/cockpit/server.py" --print-layout)
check "header comment documents the layout" $doc_ok

for page in berichte bericht; do
    status=$(fetch "$page" "/cockpit/$page?fenster=1")
    check "/cockpit/$page answers with a link back" \
        eval '[ "$status" = 200 ] && has "$out/$page.b" "<a href=\"/cockpit\">"'
done
status=$(fetch weg /weg)
check "/weg sends the browser to another site" \
    is "$status $(header weg Location)" '302 https://www.example.org/aus-dem-fenster?token=geheim'
status=$(fetch login /auth/login)
check "sign-in page" eval '[ "$status" = 200 ] && has "$out/login.b" "<h1 id=titel>Anmeldung</h1>"'

# --- downloads and logo ---
status=$(fetch pdf /dateien/Bericht.pdf)
check "Bericht.pdf is an attachment" \
    is "$status $(header pdf Content-Disposition)" '200 attachment; filename="Bericht.pdf"'
check "Bericht.pdf is a PDF" eval 'head -c 5 "$out/pdf.b" | grep -q "^%PDF-" && tail -c 6 "$out/pdf.b" | grep -q "%%EOF"'
status=$(fetch logo /logo.png)
check "logo is a PNG" eval '[ "$status" = 200 ] && [ "$(head -c 8 "$out/logo.b" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ]'

# --- the sign-in side ---
verifier=Lm9_sFj3-QwertyUiop0987654321AbCdEfGhIjKlMn   # 43 base64url characters
challenge=$(s256 "$verifier")
status=$(fetch begin "/auth/desktop/start?challenge=$challenge")
link=$(header begin X-Solvane-Return)
code=${link##*&code=}
check "start answers with the return link" \
    eval '[ "$status" = 200 ] && [[ "$link" =~ ^solvane://anmeldung\?cockpit=https%3A%2F%2Fmeinbetrieb\.solvane\.de\&code=[A-Za-z0-9_-]{43}$ ]]'
in_html=$(printf %s "$link" | sed 's/&/\&amp;/g')
check "start page refreshes to the return link and shows it" \
    eval 'holds "$out/begin.b" "content=\"0; url=$in_html\"" && holds "$out/begin.b" "<a id=ruecksprung href=\"$in_html\">"'
check "start records challenge, code and no reauthentication" \
    is "$(record /auth/desktop/start challenge) $(record /auth/desktop/start code) $(record /auth/desktop/start reauthenticate)" \
       "\"$challenge\" \"$code\" null"

fetch again "/auth/desktop/start?challenge=$challenge&reauthenticate=1" >/dev/null
check "start records reauthenticate=1" is "$(record /auth/desktop/start reauthenticate)" '"1"'
second_code=$(header again X-Solvane-Return); second_code=${second_code##*&code=}
check "every start issues a fresh code" eval '[ -n "$second_code" ] && [ "$second_code" != "$code" ]'

bad_ok=true
for query in "challenge=${challenge:1}" "challenge=${challenge:1}=" "challenge=$challenge&challenge=$challenge" ""; do
    status=$(fetch bad "/auth/desktop/start?$query")
    if [ "$status" != 400 ] || [ -n "$(header bad X-Solvane-Return)" ] || ! has "$out/bad.b" "Anmeldung fehlgeschlagen" ||
       [ "$(record /auth/desktop/start start)" != '"bad-challenge"' ]; then
        echo "   accepted: ?$query"; bad_ok=false
    fi
done
check "a challenge that is not 43 base64url characters, or repeated, is refused" $bad_ok

# Redeeming: a wrong verifier is refused and leaves the code usable; the right one signs in.
other_verifier=${verifier%?}X
status=$(fetch wrong "/auth/desktop/redeem?code=$code&verifier=$other_verifier")
check "a wrong verifier is refused" \
    eval '[ "$status" = 400 ] && has "$out/wrong.b" "Anmeldung fehlgeschlagen" && [ -z "$(header wrong Set-Cookie)" ]'
check "a wrong verifier is recorded" is "$(record /auth/desktop/redeem redeem)" '"bad-verifier"'

status=$(fetch redeem "/auth/desktop/redeem?code=$code&verifier=$verifier")
cookie=$(header redeem Set-Cookie)
check "the right verifier signs in and goes to the cockpit" \
    eval '[ "$status" = 302 ] && [ "$(header redeem Location)" = /cockpit ]'
check "the session cookie is Secure, HttpOnly, SameSite=Lax, Path=/" \
    eval '[[ "$cookie" =~ ^sitzung=[A-Za-z0-9_-]{43}\;\ Secure\;\ HttpOnly\;\ SameSite=Lax\;\ Path=/$ ]]'
check "redeem records ok and the verifier's hash" \
    is "$(record /auth/desktop/redeem redeem) $(record /auth/desktop/redeem verifier_s256)" "\"ok\" \"$challenge\""

session=${cookie%%;*}
fetch signed /cockpit -H "Cookie: andere=1; $session" >/dev/null
check "with the cookie the start page says signed in" has "$out/signed.b" '<p id=status class="an">Angemeldet</p>'
check "the cookie is recorded" is "$(record /cockpit cookie) $(record /cockpit signed_in)" "\"andere=1; $session\" true"
fetch forged /cockpit -H "Cookie: sitzung=${session#sitzung=}x" >/dev/null
check "a forged cookie is not a session" has "$out/forged.b" 'Nicht angemeldet'

refused_ok=true
for query in "code=$code&verifier=$verifier" \
             "code=${code%?}A&verifier=$verifier" \
             "verifier=$verifier" \
             "code=$second_code&code=$second_code&verifier=$verifier"; do
    status=$(fetch reuse "/auth/desktop/redeem?$query")
    if [ "$status" != 400 ] || [ "$(record /auth/desktop/redeem redeem)" != '"bad-code"' ]; then
        echo "   not refused as bad-code: ?$query"; refused_ok=false
    fi
done
check "a used, unknown, missing or repeated code is refused" $refused_ok
# The second start's code belongs to the same challenge, so the verifier redeems it.
status=$(fetch second "/auth/desktop/redeem?code=$second_code&verifier=$verifier")
check "the second start's code redeems once" is "$status" 302

check "the verifier is in neither the request record nor the server's log" \
    eval 'lacks "$SOLVANE_COCKPIT_REQUESTS" "$verifier" && lacks "$SOLVANE_COCKPIT_LOG" "$verifier"'

# --- the bridge probe's report ---
status=$(fetch probe "/bridge-probe?handler=absent&reply=no")
check "probe report is taken and recorded" \
    is "$status $(record /bridge-probe bridge_handler) $(record /bridge-probe bridge_reply)" '204 "absent" "no"'
status=$(fetch probe "/bridge-probe?handler=vielleicht&reply=no")
check "an unknown probe report is refused" is "$status" 400

# --- the recorder as the system browser, and the download folder ---
"$here/install-recorder.sh"
browser_log=$SOLVANE_TEST_DIR/browser.log
check "gio picks the recorder for https" \
    has <(LC_ALL=C gio mime x-scheme-handler/https 2>&1) '^Default application for .x-scheme-handler/https.: recorder\.desktop$'
wait_for_line() {  # TEXT...: waits up to 5 s for one of the lines TEXT in the browser log
    local i text
    for i in $(seq 50); do
        for text; do grep -qxF -- "$text" "$browser_log" 2>/dev/null && return 0; done
        sleep 0.1
    done
    return 1
}
for uri in "https://www.example.org/x?token=geheim" "http://www.example.org/" "mailto:info@example.org" "tel:+4930123456"; do
    gio open "$uri" 2>"$out/gio.err"
    check "gio open $uri reaches the recorder" wait_for_line "$uri"
done
gio open "$HOME/Downloads" 2>"$out/gio.err"
# GIO hands a local folder over as its path, not as a file: URI.
check "opening the download folder reaches the recorder" wait_for_line "$HOME/Downloads" "file://$HOME/Downloads"
check "user-dirs.dirs names the fresh download folder" \
    eval '[ -d "$HOME/Downloads" ] && [ -z "$(ls -A "$HOME/Downloads")" ] &&
          has "$XDG_CONFIG_HOME/user-dirs.dirs" "^XDG_DOWNLOAD_DIR=\"\\\$HOME/Downloads\"$"'
# GLib's own reading of it, where the Python bindings are at hand.
if /usr/bin/python3 -c 'import gi' 2>/dev/null; then
    check "GLib finds the download folder" is "$(/usr/bin/python3 -c '
from gi.repository import GLib
print(GLib.get_user_special_dir(GLib.UserDirectory.DIRECTORY_DOWNLOAD))')" "$HOME/Downloads"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]

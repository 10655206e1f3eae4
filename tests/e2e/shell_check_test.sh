#!/bin/bash
# The GTK shell in a real WebKitGTK window under Xvfb, against the test cockpit:
#   tests/e2e/shell_check_test.sh PATH/TO/shell_check
# Runs itself again inside hermetic.sh and checks what shell_check prints.
# Leaves shell_check.png (a screenshot of the close scenario) in the working folder.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "${1:-}" != "--inside" ]; then
    check=$(realpath "$1")
    # The run's folder next to the build (hermetic.sh takes another one when the build
    # lies under /tmp or /var/tmp, where WebKit's sandbox cannot bind it).
    export SOLVANE_E2E_TMPDIR=${SOLVANE_E2E_TMPDIR:-$PWD/e2e-runs}
    mkdir -p "$SOLVANE_E2E_TMPDIR"
    exec "$here/hermetic.sh" --xvfb -- "$here/shell_check_test.sh" --inside "$check" "$PWD"
fi

check=$2
out_dir=$3
logs=$SOLVANE_TEST_DIR/shell-check
mkdir -p "$logs"
failures=0

pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
# expect NAME LOG PATTERN: a line of LOG matches the extended regular expression
expect() { if grep -qE -- "$3" "$2"; then pass "$1"; else fail "$1"; fi; }
refuse() { if grep -qE -- "$3" "$2"; then fail "$1"; else pass "$1"; fi; }
# run NAME ARGS...: runs shell_check in the background, its output in $logs/NAME.log
run() {
    local name=$1
    shift
    "$check" "$@" >"$logs/$name.log" 2>"$logs/$name.err" &
    pid=$!
}
finish() {  # finish NAME: waits for the run and checks it ended by itself with 0
    local status=0
    wait "$pid" || status=$?
    if [ "$status" -eq 0 ]; then pass "$1 ran to its end"; else fail "$1 ended with $status"; fi
}
wait_for() {  # wait_for LOG PATTERN: up to 20 s
    local i
    for i in $(seq 200); do grep -qE -- "$2" "$1" && return 0; sleep 0.1; done
    return 1
}
x11_close() {  # sends WM_DELETE_WINDOW to the X window $1, as a window manager's close button does
    python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
display = x.XOpenDisplay(None)
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1])
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, int(sys.argv[1]), 0, 0, ctypes.byref(event))
x.XFlush(display)
EOF
}

# ---- built-in pages, the bridge, an https page, the hooks, a TLS failure ----
log=$logs/pages.log
run pages pages
finish pages
expect "a window created visible reports visible at once" "$log" '^created main visible=true$'
expect "Ready after startup" "$log" '^run_event Ready$'
expect "navigation hook sees the built-in page" "$log" '^navigation main solvane-app://localhost/csp\.html$'
expect "page_load Started and Finished with the URL" "$log" '^page_load main Finished solvane-app://localhost/csp\.html$'
expect "the external script runs, the inline script, inline style and eval are blocked" "$log" \
    '^report main inline=false external=true eval=false inline_style=false '
expect "the policy in force is the configured header" "$log" \
    "policy=default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' https://\*\.solvane\.de; connect-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'$"
expect "bridge: results, errors, unknown command, late answer from a worker, dropped reply, malformed call" "$log" \
    '^report main bridge=\[\{"id":1,"ok":true,"value":\{"text":"grüß dich","n":\[1,2\]\}\},\{"id":2,"ok":false,"value":"check: unknown command unbekannt"\},\{"id":3,"ok":false,"value":"absichtlich fehlgeschlagen"\},\{"id":4,"ok":true,"value":"später"\},\{"id":5,"ok":false,"value":"check: no answer"\},\{"id":6,"ok":false,"value":"check: invalid call"\}\]$'
expect "the program saw exactly the commands of main's built-in page" "$log" '^command drop null$'
if [ "$(grep -c '^command ' "$log")" -eq 5 ]; then pass "no command from any other page"; else fail "no command from any other page"; fi
expect "a built-in page in another window gets no answer" "$log" '^report neben bridge=\[null,null,null,null,null,null\]$'
expect "an https page sees no handler and gets no answer" "$log" '^report main webkit=undefined handler=absent replied=false$'
expect "https page load reported" "$log" '^page_load main Finished https://webseite\.solvane\.de/api/v1/desktop/info$'
expect "an untrusted certificate: the load starts" "$log" '^page_load main Started https://fremdzertifikat\.solvane\.de/'
refuse "an untrusted certificate never counts as loaded" "$log" '^page_load main Finished https://fremdzertifikat'
if [ "$(grep -c '^page_load main Started https://fremdzertifikat' "$log")" -eq 1 ]; then
    pass "the error page WebKit shows then is no page load"; else fail "the error page WebKit shows then is no page load"; fi
expect "Exit when the loop ends" "$log" '^run_event Exit$'

# ---- downloads from an https page ----
# A small server of its own on port 8443 with the test certificate: the test cockpit has no downloads.
python3 - "$SOLVANE_TEST_DIR/pki" >"$logs/download-server.log" 2>&1 <<'EOF' &
import http.server, ssl, sys
PAGE = b"""<!doctype html><meta charset=utf-8><title>Downloads</title>
<a id=attribute href="/bericht.txt" download="bericht.txt">a</a>
<a id=refused href="/bericht.txt" download="verweigert.txt">b</a>
<a id=blob download="blob.bin">c</a>
<script>
const steps = [
  () => document.getElementById("attribute").click(),
  () => document.getElementById("refused").click(),
  () => { const a = document.getElementById("blob");
          a.href = URL.createObjectURL(new Blob(["blob-inhalt"])); a.click(); },
  () => { location.href = "/paket.bin"; },
  () => { location.href = "/anhang"; },
  () => { location.href = "/umweg"; },
  () => { location.href = "/fertig.html"; },
];
// The check program calls next() at load and whenever a download has ended.
let done = 0;
function next() { if (done < steps.length) steps[done++](); }
</script>"""
ROUTES = {
    "/seite.html": ("text/html; charset=utf-8", [], PAGE),
    "/fertig.html": ("text/html", [], b'<script>location.href = "/report?downloads=6";</script>'),
    "/umweg": ("text/plain", [("Location", "/ziel.txt")], b""),
    "/ziel.txt": ("text/plain", [("Content-Disposition", 'attachment; filename="ziel.txt"')], b"ziel-inhalt\n"),
    "/bericht.txt": ("text/plain", [], b"Bericht-Inhalt\n"),
    "/paket.bin": ("application/octet-stream", [], b"paket-inhalt\n"),
    "/anhang": ("text/plain", [("Content-Disposition", 'attachment; filename="anhang.txt"')], b"anhang-inhalt\n"),
}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        kind, headers, body = ROUTES.get(self.path, ("text/plain", [], b"nicht da\n"))
        self.send_response(302 if self.path == "/umweg" else 200 if self.path in ROUTES else 404)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 8443), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1] + "/server.crt", sys.argv[1] + "/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
EOF
server=$!
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null && break; sleep 0.05; done
downloads=$SOLVANE_TEST_DIR/downloads
mkdir -p "$downloads"
# Links planted where the engine writes the incomplete file: the bytes must not go through them.
printf 'wertvoll' >"$SOLVANE_TEST_DIR/opfer"
ln -s "$SOLVANE_TEST_DIR/opfer" "$downloads/bericht.txt.wkdownload"
ln -s "$SOLVANE_TEST_DIR/opfer" "$downloads/paket.bin.wkdownload"
log=$logs/downloads.log
run downloads downloads "$downloads" https://meinbetrieb.solvane.de:8443/seite.html
finish downloads
kill "$server" 2>/dev/null
site='https://meinbetrieb\.solvane\.de:8443'
expect "<a download>: the hook gets the URL and the proposed name" "$log" "^download_requested $site/bericht\.txt bericht\.txt$"
expect "<a download> lands where the hook said" "$log" "^download_finished $site/bericht\.txt $downloads/bericht\.txt ok$"
expect "blob: download" "$log" "^download_finished blob:$site/[-0-9a-f]+ $downloads/blob\.bin ok$"
expect "a response the view cannot show is saved" "$log" "^download_finished $site/paket\.bin $downloads/paket\.bin ok$"
expect "an attachment is saved under its name" "$log" "^download_finished $site/anhang $downloads/anhang\.txt ok$"
expect "a redirected download is judged by where it ends" "$log" "^download_requested $site/ziel\.txt ziel\.txt$"
expect "a navigation the page starts reports its own URL" "$log" "^page_load main Started $site/fertig\.html$"
expect "and its end" "$log" "^page_load main Finished $site/fertig\.html$"
expect "a refused download is cancelled" "$log" "^download_refused $site/"
if ! grep -q "^download_finished .* - failed$" "$log"; then pass "a refused download is never reported as ended"; else fail "a refused download is never reported as ended"; fi
if [ "$(grep -c '^download_finished ' "$log")" -eq 5 ]; then pass "one end per download"; else fail "one end per download"; fi
contents=$(cat "$downloads/bericht.txt" "$downloads/blob.bin" "$downloads/paket.bin" "$downloads/anhang.txt" 2>/dev/null)
if [ "$contents" = $'Bericht-Inhalt\nblob-inhaltpaket-inhalt\nanhang-inhalt' ]; then pass "saved contents"; else fail "saved contents"; fi
if [ ! -e "$downloads/verweigert.txt" ]; then pass "nothing saved for the refused one"; else fail "nothing saved for the refused one"; fi
if [ "$(cat "$SOLVANE_TEST_DIR/opfer")" = wertvoll ]; then pass "a planted link is never written through"; else fail "a planted link is never written through"; fi
if [ -z "$(find "$downloads" -name '.solvane-download-*')" ]; then pass "no private folder is left behind"; else fail "no private folder is left behind"; fi

# ---- windows that pages ask for (real clicks) ----
log=$logs/windows.log
run windows windows
if wait_for "$log" '^ready$'; then
    window=$(xdotool search --onlyvisible --name '^Shell Check$' | head -1)
    xdotool mousemove --window "$window" 200 300 click 1   # window.open with features
    wait_for "$log" '^report ansicht-1 ' || true
    xdotool mousemove --window "$window" 600 300 click 1   # a link with target _blank that is refused
fi
finish windows
expect "new_window hook: URL and the requested position and size" "$log" \
    '^new_window main solvane-app://localhost/ziel\.html x=50 y=60 width=300 height=200$'
expect "the program's window took the page's request (opener and name kept)" "$log" '^report ansicht-1 opener=true name=benannt$'
expect "window.open returned the live window" "$log" '^report main returned=true closed=false$'
expect "the new window's navigation hook hears of the page it was built for" "$log" \
    '^navigation ansicht-1 solvane-app://localhost/ziel\.html$'
expect "the new window's own hooks see its load" "$log" '^page_load ansicht-1 Finished solvane-app://localhost/ziel\.html$'
expect "a refused request reaches the hook" "$log" '^new_window main solvane-app://localhost/ziel\.html\?nein '
refuse "a refused request loads nothing" "$log" 'ziel\.html\?nein$'

# ---- close requests, geometry, hidden windows; the screenshot ----
log=$logs/close.log
run close close
if wait_for "$log" '^ready$'; then
    sleep 0.3
    import -window root "$out_dir/shell_check.png"
    focused=$(xdotool getwindowfocus getwindowname 2>/dev/null)
    if [ "$focused" = "Shell Check" ]; then pass "the focused window is main"; else fail "the focused window is main (got '$focused')"; fi
    if [ -z "$(xdotool search --onlyvisible --name '^Versteckt$')" ]; then pass "a hidden window is not mapped"; else fail "a hidden window is not mapped"; fi
    x11_close "$(xdotool search --onlyvisible --name '^Shell Check$' | head -1)"
    x11_close "$(xdotool search --onlyvisible --name '^Extra$' | head -1)"
fi
finish close
expect "hidden window reports hidden" "$log" '^created versteckt visible=false$'
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
expect "centred on the primary monitor at its inner size (scale 1)" "$log" \
    "^geometry main position=$(((screen_width - 800) / 2)),$(((screen_height - 600) / 2)) size=800x600\$"
expect "a close request reaches the handler" "$log" '^close_requested main$'
expect "a cancelled close keeps the window; a window without handler is gone" "$log" \
    '^after close main open=true visible=true extra open=false$'

expect "at exit a window still answers on the loop thread" "$log" '^at exit on the loop thread: answered$'
expect "and a caller on another thread is turned away, not left waiting" "$log" '^at exit on another thread: error$'

# ---- the placement memory: a window never shown gets no record ----
placement=$SOLVANE_TEST_DIR/placement
log=$logs/placement.log
run placement placement "$placement"
finish placement
expect "the window closed before it was shown is gone" "$log" '^nie-gezeigt open=false$'
labels=$(python3 -c 'import json, sys; print(" ".join(json.load(open(sys.argv[1]))))' "$placement/.window-state.json" 2>&1)
if [ "$labels" = "main" ]; then pass "only the window that was shown has a record"; else fail "only the window that was shown has a record (got '$labels')"; fi

# ---- a startup hook that fails ----
status=0
"$check" fail-start >"$logs/fail-start.log" 2>"$logs/fail-start.err" || status=$?
if [ "$status" -eq 101 ]; then pass "a failed startup ends with 101"; else fail "a failed startup ends with 101 (got $status)"; fi
expect "and says why" "$logs/fail-start.err" '^Shell Check could not start: absichtlich$'
refuse "and sends no run events" "$logs/fail-start.log" '^run_event'

# ---- the web data outlive a run ----
run cookie-set cookie set
finish cookie-set
run cookie-check cookie check
finish cookie-check
expect "a cookie set in one run" "$logs/cookie-set.log" '^report main cookie=angemeldet=ja$'
expect "is there in the next" "$logs/cookie-check.log" '^report main cookie=angemeldet=ja$'

if [ "$failures" -ne 0 ]; then
    for f in "$logs"/*.log "$logs"/*.err; do echo "----- $f"; cat "$f"; done
fi
echo "$failures failed"
[ "$failures" -eq 0 ]

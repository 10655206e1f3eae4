#!/usr/bin/python3
"""The test cockpit: one HTTPS server that plays many cockpits under *.solvane.de.

Which cockpit answers is chosen by the label of the Host header (meinbetrieb in
meinbetrieb.solvane.de). Every label has a small route table (path -> handler) in
COCKPITS below; add labels and routes there. Python 3 standard library only.

Labels:

  label             answer to GET /api/v1/desktop/info
  ----------------  ---------------------------------------------------------------
  meinbetrieb       a valid record (Bäckerei Müller, /cockpit, /logo.png, login.solvane.de)
                    and the whole cockpit site below (pages, sign-in side, downloads)
  kopfzeilen        302 with a cookie to ?zweiter=1, which serves the valid record
                    (for checking what the client sends on the first and a later request)
  umgezogen         301 to meinbetrieb, which serves the valid record
  neueversion       a valid record that requires version 9.0
  doppelklick       a demo business with a long name and no logo, and the cockpit site: its
                    confirm step puts "Ja, Cockpit öffnen" where "Weiter" was on the setup step
  zehn-umwege       10 redirects, then the valid record
  elf-umwege        11 redirects, then the valid record
  genau-ein-mib     the valid record padded with white space to exactly 1 MiB
  fehlt             404
  kaputt            500
  ohneziel          301 without Location
  webseite          200 with an HTML page
  leer              200 with an empty body
  ohneversion       a record without minimum_app_version
  falschesprodukt   product "Solvane"
  langername        a brand_name of 161 bytes
  fremdanmeldung    identity_origins ["https://login.example/"]
  unverschluesselt  301 to http://meinbetrieb.solvane.de/... (the plain listener answers there)
  dateiweg          301 to file:///etc/hosts
  zu-gross          the valid record padded with white space to 1 MiB + 1 byte
  endlos            200 with a body that never ends
  schlaefrig        reads the request, then sends nothing for 30 s
  troepfelnd        sends the headers at once, then the body one byte every half second
  umweg-ins-leere   301 to schlaefrig
  fremdzertifikat   the valid record, over a certificate from a CA the client does not trust
  rahmen            the cockpit site, its start page /cockpit/rahmen a page whose frames try to
                    steer the window (see STEERING_FRAMES below)
  wege              the cockpit site, its start page /cockpit/wege: links (clicked by the user)
                    to addresses the window never loads itself (see WAYS_PAGE below);
                    /cockpit/wege-skript sends the window to the redirecting sign-in by script
                    (?ziel=fremd: to another site; ?ziel=rahmen: a frame sends it there)
  selbstladend      the cockpit site, its start page GET /cockpit/selbstladend a page whose script
                    starts a download of /dateien/Bericht.pdf in a hidden frame 0.3 s after
                    load (no click), with a link at 200,195 to the same file for the user's click
  login             the identity service of the valid record: GET /anmelden, a page "Identität"
  geschlossen       not served: the hosts file points it at an address where nothing listens
  unbekannt         not served and not in the hosts file: the name does not resolve
  karten            another site's content for frames: GET /einbettung, a green page that is
                    one target=_top link to https://www.example.org/karte?token=geheim;
                    GET /benachrichtigung, the notification page as a frame (below)
  pendel            the benchmark's long run: a valid record (cockpit_path /pendel/a) and the pages
                    /pendel/a and /pendel/b, which send the window to each other (?i=<n>), pausing
                    after the 50th navigation and stopping after the 500th
  torweg            the cockpit site, but its start page /cockpit answers the first two
                    requests with an empty 502 (a gateway whose site is away)
  nachrichten       a cockpit (Café am Markt) whose start page is the notification page:
                    GET /benachrichtigung shows "Neue Bestellung" as a desktop notification
                    by itself once it may, again on a click on its button at 200,195, and
                    holds https://karten.<domain>/benachrichtigung as a frame at 400,160
                    (360 x 200, the frame's button fills it); both report to their own
                    server as GET /meldung?was=... (see pages/benachrichtigung.js)
  tastatur          a cockpit (Tastenhaus) whose start page /tasten takes Ctrl+F and Ctrl+P
                    itself (preventDefault) and reports each as GET /melden?taste=strg-f|strg-p
  fragend           the same as nachrichten (Eiscafé am Dom), but the page's first script asks for the
                    permission at once and reports the promise's answer (was=sofort)

The cockpit site (meinbetrieb; cockpit_site() gives any label the same pages):

  GET /api/v1/desktop/info          the label's record
  GET /cockpit[?probe=1][&geladen=ID]   start page: heading "Cockpit <brand>", status line
                                    "Angemeldet" (valid session cookie) or "Nicht angemeldet",
                                    and the numbered link buttons below; probe=1 runs the
                                    bridge probe once on load; geladen=ID reports the page's
                                    load event as GET /melden?geladen=ID (the same page
                                    otherwise: the benchmark times browsers with it)
  GET /cockpit/berichte, /cockpit/bericht   small pages with a link back, and a button at
                                    200,195 that goes back in the history (history.back())
  GET /cockpit/langsam              the same kind of page, answered after 3 s
  GET /cockpit/eingebettet          a page with frames, as cockpits embed content:
                                    https://karten.<domain>/einbettung at 20,160 (360 x 200),
                                    its own /auth/login at 400,160 (360 x 200), a mailto: frame
                                    and a data: frame; below them, links at the centres
                                    200,425 (/cockpit/weiterleitung) and 580,425
                                    (http://solvane.localhost/index.html)
  GET /cockpit/weiterleitung        a page whose script sends the window to /auth/login
                                    0.3 s after it has loaded (no click)
  GET /cockpit/notizen              a page to find words on and to write in: the sentence
                                    "Heute backen wir Zimtschnecken." at 20,90 (28px), the text
                                    field #notiz (spell-checked, German) at 20,200, 900 x 200, and
                                    a script that reports the page's selection whenever it
                                    changes: GET /melden?auswahl=<text> (204)
  GET /weg                          302 to https://www.example.org/aus-dem-fenster?token=geheim
  GET /logo.png                     a small PNG
  GET /dateien/Bericht.pdf          a small PDF as an attachment named Bericht.pdf, or by the name
                                    in the file download-name beside the request record (UTF-8),
                                    which a test writes to try names the program must clean
  GET /bridge-probe?handler=present|absent&reply=yes|no   the probe's report, 204
  GET /auth/login                   the sign-in page ("Anmeldung")
  GET /auth/desktop/start?challenge=C[&reauthenticate=1]
                                    C: 43 base64url characters. Issues a one-time code for
                                    C and answers a page that sends the browser to the
                                    return link solvane://anmeldung?cockpit=<origin>&code=K
                                    (meta refresh, a link, and the header X-Solvane-Return)
  GET /auth/desktop/redeem?code=K&verifier=V
                                    K issued and unused and base64url(SHA-256(V)) == C:
                                    marks K used, sets the session cookie "sitzung"
                                    (Secure; HttpOnly; SameSite=Lax; Path=/), 302 to
                                    /cockpit; otherwise 400 "Anmeldung fehlgeschlagen"

Link buttons of /cockpit, in CSS pixels from the page's top-left corner (page not
scrolled, zoom 1); every button is 360 x 70, the centre is where a click lands best.
--print-layout prints the same table.

  nr  left  top  centre     what
   1    20  160  200,195    /cockpit/berichte (stays in the window)
   2   400  160  580,195    https://www.example.org/seite?token=geheim (system browser)
   3    20  250  200,285    /cockpit/bericht?fenster=1 with target=_blank (new window)
   4   400  250  580,285    /auth/login (browser sign-in)
   5    20  340  200,375    /auth/login?reauthenticate=1
   6   400  340  580,375    /dateien/Bericht.pdf (download)
   7    20  430  200,465    button: a Blob clicked through <a download="liste.csv">
   8   400  430  580,465    javascript:document.title='x'
   9    20  520  200,555    button: bridge probe (result shown at left 460, top 100)
  10   400  520  580,555    button: history.back()
  11    20  610  200,645    /auth/login with target=_blank
  12   400  610  580,645    /dateien/Bericht.pdf with target=_blank
  13    20  700  200,735    /weg with target=_blank (302 to https://www.example.org/aus-dem-fenster?token=geheim)
  14   400  700  580,735    /cockpit/langsam (answers after 3 s)
  15    20  790  200,825    /cockpit/eingebettet (a page with frames, above)
  16   400  790  580,825    /cockpit/notizen (a text field and a word to find, below)

Request record (--requests): one JSON line per request with time, scheme, host, method,
path, user_agent, cookie (the Cookie header or null) and headers; a verifier in the
query is written as "verifier=*" there and in the server's log. Requests to the sign-in
side and the probe add their outcome to the same line:
  start:   "challenge", "reauthenticate" (its value or null), "code" (issued, or null),
           "start": "ok" | "bad-challenge"
  redeem:  "code", "verifier_s256" (base64url SHA-256 of the verifier, or null),
           "redeem": "ok" | "bad-code" | "bad-verifier"
  probe:   "bridge_handler", "bridge_reply"
Requests to a label with a cockpit site also carry "signed_in" (true or false).

Flags: --address/--port for HTTPS (default 127.0.0.1:443), --http-port for the plain
listener (default 80, 0 = none), --cert/--key (*.solvane.de), --other-cert/--other-key
(the untrusted one, chosen by SNI for its labels), --requests FILE (one JSON line per
request), --ready-file FILE (written once both listeners accept). --print-hosts writes
the hosts-file lines for the table and exits; --print-layout prints the link buttons.
"""

import argparse
import base64
import hashlib
import html
import http.server
import json
import os
import re
import secrets
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib
from urllib.parse import parse_qsl, quote, urlsplit

DOMAIN = "solvane.de"
INFO = "/api/v1/desktop/info"
MIB = 1024 * 1024
SLOW_SECONDS = 30

VALID = {
    "product": "solvane",
    "brand_name": "Bäckerei Müller",
    "cockpit_path": "/cockpit",
    "logo_path": "/logo.png",
    "identity_origins": ["https://login.solvane.de"],
    "demo": False,
    "minimum_app_version": "0.1.0",
}


def record(**changes):
    """The valid record with members replaced (None removes one)."""
    out = dict(VALID)
    for key, value in changes.items():
        if value is None:
            out.pop(key, None)
        else:
            out[key] = value
    return out


def encode(obj):
    return json.dumps(obj, ensure_ascii=False).encode("utf-8")


def padded(size):
    """The valid record followed by white space, `size` bytes in all."""
    body = encode(VALID)
    return body + b" " * (size - len(body))


# ----- handlers: each takes the request handler and answers -----

def send_json(obj, status=200):
    return send_bytes(encode(obj), "application/json", status)


def send_bytes(body, content_type="application/json", status=200, headers=()):
    def handler(req):
        req.send_response(status)
        req.send_header("Content-Type", content_type)
        req.send_header("Content-Length", str(len(body)))
        req.send_header("Cache-Control", "no-store")
        for name, value in headers:
            req.send_header(name, value)
        req.end_headers()
        if req.command != "HEAD":
            req.wfile.write(body)
    return handler


def redirect(location, status=301, headers=()):
    def handler(req):
        req.send_response(status)
        if location is not None:
            req.send_header("Location", location)
        for name, value in headers:
            req.send_header(name, value)
        req.send_header("Content-Length", "0")
        req.end_headers()
    return handler


def redirect_chain(hops):
    """INFO -> /umweg/1 -> ... -> /umweg/<hops>, which serves the valid record."""
    def handler(req):
        path = urlsplit(req.path).path
        hop = 0
        if path.startswith("/umweg/"):
            try:
                hop = int(path[len("/umweg/"):])
            except ValueError:
                return not_found(req)
        elif path != INFO:
            return not_found(req)
        if hop < hops:
            return redirect("/umweg/%d" % (hop + 1), 302)(req)
        return send_json(VALID)(req)
    return handler


def first_then(first, then):
    """`first` for a request without a query, `then` for one with a query."""
    def handler(req):
        return (then if urlsplit(req.path).query else first)(req)
    return handler


def empty_gateway_error_first(times, then):
    """An empty 502 Bad Gateway (a gateway whose site is away) for the first `times`
    requests, then `then`."""
    answered = [0]
    lock = threading.Lock()

    def handler(req):
        with lock:
            answered[0] += 1
            away = answered[0] <= times
        return (send_bytes(b"", "text/html", 502) if away else then)(req)
    return handler


def with_route(routes, path, handler):
    out = dict(routes)
    out[path] = handler
    return out


def silent(req):
    """Reads the request and answers nothing until the client gives up."""
    req.close_connection = True
    wait_until_gone(req.connection, SLOW_SECONDS)


def trickle(req):
    body = encode(VALID)
    req.send_response(200)
    req.send_header("Content-Type", "application/json")
    req.send_header("Content-Length", str(len(body)))
    req.end_headers()
    req.close_connection = True
    for i in range(len(body)):
        req.wfile.write(body[i:i + 1])
        req.wfile.flush()
        time.sleep(0.5)


def endless(req):
    req.send_response(200)
    req.send_header("Content-Type", "application/json")
    req.send_header("Connection", "close")
    req.end_headers()
    req.close_connection = True
    req.wfile.write(b'{"product":"solvane","brand_name":"')
    chunk = b"a" * 65536
    deadline = time.monotonic() + SLOW_SECONDS
    while time.monotonic() < deadline:
        req.wfile.write(chunk)


def not_found(req):
    send_bytes(b"Nicht gefunden\n", "text/plain; charset=utf-8", 404)(req)


HTML = ("<!doctype html><html lang=de><head><meta charset=utf-8><title>Willkommen</title></head>"
        "<body><h1>Willkommen</h1></body></html>\n").encode("utf-8")

# ----- the cockpit site: pages, sign-in side, downloads -----

PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
SESSION_COOKIE = "sitzung"
BASE64URL_43 = re.compile(r"[A-Za-z0-9_-]{43}\Z")
VERIFIER_IN_TEXT = re.compile(r"(verifier=)[^&#\s\"]*")

BUTTON_WIDTH, BUTTON_HEIGHT = 360, 70
COLUMNS = (20, 400)
FIRST_ROW, ROW_STEP = 160, 90
# The probe result stands right of the status line, clear of the rows of buttons.
PROBE_RESULT_LEFT, PROBE_RESULT_TOP = 460, 100
SLOW_PAGE_SECONDS = 3

# (kind, target, caption): kind "link" (target is the href), "blank" (href opened
# with target=_blank) or "button" (target is the button's id, handled by cockpit.js).
# The cockpit path "{cockpit}" and the sign-in prefix "{auth}" are filled per site.
BUTTONS = [
    ("link", "{cockpit}/berichte", "Berichte"),
    ("link", "https://www.example.org/seite?token=geheim", "Andere Website"),
    ("blank", "{cockpit}/bericht?fenster=1", "Neues Fenster"),
    ("link", "{auth}/login", "Anmelden"),
    ("link", "{auth}/login?reauthenticate=1", "Erneut anmelden"),
    ("link", "/dateien/Bericht.pdf", "Bericht.pdf laden"),
    ("button", "blob-download", "Liste als CSV (Blob)"),
    ("link", "javascript:document.title='x'", "javascript:-Link"),
    ("button", "bridge-probe", "Brückenprobe"),
    ("button", "history-back", "history.back()"),
    ("blank", "{auth}/login", "Anmelden (Fenster)"),
    ("blank", "/dateien/Bericht.pdf", "PDF (Fenster)"),
    ("blank", "/weg", "Website (Fenster)"),
    ("link", "{cockpit}/langsam", "Langsame Seite"),
    ("link", "{cockpit}/eingebettet", "Eingebettete Inhalte"),
    ("link", "{cockpit}/notizen", "Notizen"),
]


def button_box(index):
    """(left, top) of button number index + 1."""
    return COLUMNS[index % 2], FIRST_ROW + (index // 2) * ROW_STEP


def layout_lines():
    lines = ["# nr left top width height centre_x centre_y kind target"]
    for index, (kind, target, _caption) in enumerate(BUTTONS):
        left, top = button_box(index)
        target = target.format(cockpit=VALID["cockpit_path"], auth="/auth")
        lines.append("%d %d %d %d %d %d %d %s %s" % (
            index + 1, left, top, BUTTON_WIDTH, BUTTON_HEIGHT,
            left + BUTTON_WIDTH // 2, top + BUTTON_HEIGHT // 2, kind, target))
    return lines


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def s256(verifier):
    """base64url(SHA-256(verifier's ASCII)), or None when it is not ASCII."""
    try:
        raw = verifier.encode("ascii")
    except UnicodeEncodeError:
        return None
    return b64url(hashlib.sha256(raw).digest())


def redact(text):
    return VERIFIER_IN_TEXT.sub(r"\1*", text) if isinstance(text, str) else text


def query_once(req, name):
    """The value of a query parameter that occurs exactly once, else None."""
    values = [value for key, value in parse_qsl(urlsplit(req.path).query, keep_blank_values=True)
              if key == name]
    return values[0] if len(values) == 1 else None


def make_png(size=64):
    """A round loaf on a transparent square, RGBA."""
    rows = []
    centre, radius = (size - 1) / 2, size * 0.45
    for y in range(size):
        row = bytearray([0])  # filter type: none
        for x in range(size):
            dx, dy = x - centre, (y - centre) * 1.4
            if dx * dx + dy * dy <= radius * radius:
                crust = dx * dx + dy * dy > (radius - 5) ** 2
                row += bytes((150, 90, 30, 255) if crust else (215, 160, 80, 255))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def make_pdf(text="Bericht"):
    """A one-page PDF with a line of text, with a correct cross-reference table."""
    stream = b"BT /F1 24 Tf 72 720 Td (" + text.encode("latin-1") + b") Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


LOGO_PNG = make_png()
REPORT_PDF = make_pdf()


def read_page_file(name):
    with open(os.path.join(PAGES_DIR, name), encoding="utf-8") as source:
        return source.read()


class SignInState:
    """Per label: the issued one-time codes with their challenges, and the sessions."""

    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}     # label -> {code: {"challenge": C, "used": bool}}
        self.sessions = {}  # label -> set of session tokens

    def issue(self, label, challenge):
        code = secrets.token_urlsafe(32)
        with self.lock:
            self.codes.setdefault(label, {})[code] = {"challenge": challenge, "used": False}
        return code

    def redeem(self, label, code, verifier):
        """"ok", "bad-code" or "bad-verifier"; on "ok" the code is used up."""
        with self.lock:
            issued = self.codes.get(label, {}).get(code) if code is not None else None
            if issued is None or issued["used"]:
                return "bad-code"
            if verifier is None or s256(verifier) != issued["challenge"]:
                return "bad-verifier"
            issued["used"] = True
            return "ok"

    def open_session(self, label):
        token = secrets.token_urlsafe(32)
        with self.lock:
            self.sessions.setdefault(label, set()).add(token)
        return token

    def signed_in(self, label, cookie_header):
        tokens = set()
        for part in (cookie_header or "").split(";"):
            name, sep, value = part.strip().partition("=")
            if sep and name == SESSION_COOKIE:
                tokens.add(value)
        with self.lock:
            return bool(tokens & self.sessions.get(label, set()))


SIGN_IN = SignInState()


def send_page(req, title, body, status=200, headers=()):
    page = ("<!doctype html><html lang=de><head><meta charset=utf-8>"
            "<meta name=viewport content=\"width=device-width\"><title>%s</title>"
            "<style>%s</style></head><body>%s</body></html>\n") % (
        html.escape(title), read_page_file("cockpit.css"), body)
    send_bytes(page.encode("utf-8"), "text/html; charset=utf-8", status, headers)(req)


def cockpit_origin(req, label):
    port = req.server.server_port if req.server.scheme == "https" else 443
    return "https://%s.%s%s" % (label, DOMAIN, "" if port == 443 else ":%d" % port)


class Site(dict):
    """The route table of a label with a whole cockpit site."""


def cockpit_site(info, auth="/auth"):
    """The route table of a cockpit that describes itself with `info` and has its
    sign-in page at <auth>/login."""
    brand = html.escape(info["brand_name"])
    cockpit = info["cockpit_path"]

    def start_page(req):
        signed_in = SIGN_IN.signed_in(req.label(), req.headers.get("Cookie"))
        buttons = []
        for index, (kind, target, caption) in enumerate(BUTTONS):
            left, top = button_box(index)
            target = target.format(cockpit=cockpit, auth=auth)
            style = "left:%dpx;top:%dpx;width:%dpx;height:%dpx" % (left, top, BUTTON_WIDTH, BUTTON_HEIGHT)
            label = "<span class=nr>%d</span> %s" % (index + 1, html.escape(caption))
            if kind == "button":
                buttons.append("<button type=button class=knopf id=\"%s\" style=\"%s\">%s</button>"
                               % (target, style, label))
            else:
                blank = " target=\"_blank\"" if kind == "blank" else ""
                buttons.append("<a class=knopf id=\"knopf-%d\" href=\"%s\"%s style=\"%s\">%s</a>"
                               % (index + 1, html.escape(target), blank, style, label))
        body = ("<h1 id=titel>Cockpit %s</h1>"
                "<p id=status class=\"%s\">%s</p>%s"
                "<p id=probe-result style=\"left:%dpx;top:%dpx\"></p>"
                "<script>%s</script>") % (
            brand, "an" if signed_in else "aus", "Angemeldet" if signed_in else "Nicht angemeldet",
            "".join(buttons), PROBE_RESULT_LEFT, PROBE_RESULT_TOP, read_page_file("cockpit.js"))
        send_page(req, "Cockpit %s" % info["brand_name"], body)

    def sub_page(heading):
        def handler(req):
            send_page(req, heading, "<h1 id=titel>%s</h1><p class=text><a href=\"%s\">Zurück zum Cockpit</a></p>"
                      "<a class=knopf id=zurueck href=\"javascript:history.back()\" "
                      "style=\"left:20px;top:160px;width:360px;height:70px\">Zurück im Verlauf</a>"
                      % (html.escape(heading), html.escape(cockpit)))
        return handler

    def slow_page(req):
        time.sleep(SLOW_PAGE_SECONDS)
        sub_page("Langsame Seite")(req)

    def login_page(req):
        send_page(req, "Anmeldung", "<h1 id=titel>Anmeldung</h1>"
                  "<p class=text>Melden Sie sich bei %s an.</p>" % brand)

    def failed(req):
        send_page(req, "Anmeldung fehlgeschlagen", "<h1 id=titel>Anmeldung fehlgeschlagen</h1>"
                  "<p class=text><a href=\"%s\">Zurück zum Cockpit</a></p>" % html.escape(cockpit), 400)

    def start(req):
        challenge = query_once(req, "challenge")
        reauthenticate = query_once(req, "reauthenticate")
        req.entry.update(challenge=challenge, reauthenticate=reauthenticate, code=None)
        if challenge is None or not BASE64URL_43.match(challenge):
            req.entry["start"] = "bad-challenge"
            req.record()
            return failed(req)
        code = SIGN_IN.issue(req.label(), challenge)
        origin = cockpit_origin(req, req.label())
        link = "solvane://anmeldung?cockpit=%s&code=%s" % (quote(origin, safe=""), code)
        req.entry.update(start="ok", code=code)
        req.record()
        escaped = html.escape(link)
        page = ("<!doctype html><html lang=de><head><meta charset=utf-8>"
                "<meta http-equiv=refresh content=\"0; url=%s\"><title>Anmeldung</title></head>"
                "<body><h1>Angemeldet bei %s</h1><p><a id=ruecksprung href=\"%s\">Zurück zum Programm</a></p>"
                "</body></html>\n") % (escaped, brand, escaped)
        send_bytes(page.encode("utf-8"), "text/html; charset=utf-8", 200,
                   [("X-Solvane-Return", link)])(req)

    def redeem(req):
        code = query_once(req, "code")
        verifier = query_once(req, "verifier")
        outcome = SIGN_IN.redeem(req.label(), code, verifier)
        req.entry.update(code=code, verifier_s256=None if verifier is None else s256(verifier), redeem=outcome)
        req.record()
        if outcome != "ok":
            return failed(req)
        token = SIGN_IN.open_session(req.label())
        redirect(cockpit, 302, [("Set-Cookie", "%s=%s; Secure; HttpOnly; SameSite=Lax; Path=/"
                                 % (SESSION_COOKIE, token)),
                                ("Cache-Control", "no-store")])(req)

    def bridge_probe(req):
        handler, reply = query_once(req, "handler"), query_once(req, "reply")
        req.entry.update(bridge_handler=handler, bridge_reply=reply)
        req.record()
        if handler not in ("present", "absent") or reply not in ("yes", "no"):
            return send_bytes(b"Unbekannte Meldung\n", "text/plain; charset=utf-8", 400)(req)
        send_bytes(b"", "text/plain", 204)(req)

    def embedding_page(req):
        frame = "position:absolute;left:%dpx;top:160px;width:360px;height:200px;border:0"
        link = ("<a class=knopf id=\"%s\" href=\"%s\" style=\"left:%dpx;top:390px;width:360px;height:70px\">"
                "%s</a>")
        body = ("<h1 id=titel>Eingebettet</h1>"
                "<iframe id=karte src=\"https://karten.%s/einbettung\" style=\"%s\"></iframe>"
                "<iframe id=anmeldung src=\"%s/login\" style=\"%s\"></iframe>"
                "<iframe id=post src=\"mailto:x@example.org\" style=\"width:10px;height:10px;border:0\"></iframe>"
                "<iframe id=daten src=\"data:text/html,%%3Cp%%3Edaten%%3C/p%%3E\" "
                "style=\"width:10px;height:10px;border:0\"></iframe>%s%s") % (
            DOMAIN, frame % 20, auth, frame % 400,
            link % ("weiter", cockpit + "/weiterleitung", 20, "Weiterleitung"),
            link % ("eigene", "http://solvane.localhost/index.html", 400, "Eigene Seite"))
        send_page(req, "Eingebettet", body)

    def notes_page(req):
        send_page(req, "Notizen", "<h1 id=titel>Notizen</h1>"
                  "<p class=text id=satz>Heute backen wir Zimtschnecken.</p>"
                  "<textarea id=notiz lang=de spellcheck=true style=\"position:absolute;left:20px;top:200px;"
                  "width:900px;height:200px;margin:0;padding:8px;box-sizing:border-box;border:2px solid #5a3d1c;"
                  "background:#fff;color:#222;font:32px 'DejaVu Sans',sans-serif;line-height:48px\"></textarea>"
                  "<script>let last = '';"
                  "document.addEventListener('selectionchange', () => {"
                  " const text = String(getSelection());"
                  " if (text === last) return; last = text;"
                  " fetch('/melden?' + new URLSearchParams({auswahl: text}), {cache: 'no-store'}).catch(() => {});"
                  "});</script>")

    def script_redirect(req):
        send_page(req, "Weiterleitung", "<h1 id=titel>Weiterleitung</h1><script>"
                  "addEventListener('load', () => setTimeout(() => { location.href = '%s/login'; }, 300));"
                  "</script>" % auth)

    start.annotates = redeem.annotates = bridge_probe.annotates = True
    routes = Site({
        INFO: send_json(info),
        cockpit: start_page,
        cockpit + "/berichte": sub_page("Berichte"),
        cockpit + "/bericht": sub_page("Bericht"),
        cockpit + "/langsam": slow_page,
        cockpit + "/eingebettet": embedding_page,
        cockpit + "/weiterleitung": script_redirect,
        cockpit + "/notizen": notes_page,
        "/melden": send_bytes(b"", "text/plain", 204),
        "/weg": redirect("https://www.example.org/aus-dem-fenster?token=geheim", 302),
        auth + "/login": login_page,
        auth + "/desktop/start": start,
        auth + "/desktop/redeem": redeem,
        "/dateien/Bericht.pdf": report_download,
        "/bridge-probe": bridge_probe,
    })
    if info.get("logo_path"):
        routes[info["logo_path"]] = send_bytes(LOGO_PNG, "image/png")
    return routes


VALID_ONLY = {INFO: send_json(VALID)}

NEWS = record(brand_name="Café am Markt", cockpit_path="/benachrichtigung", logo_path=None, identity_origins=[])
# A business name with markup and a right-to-left override: the desktop must show it as written.
MARKUP_NEWS = record(brand_name="Angriff <b>fett</b> &amp; GmbH\u202e", cockpit_path="/benachrichtigung",
                     logo_path=None, identity_origins=[])


KEYS = record(brand_name="Tastenhaus", cockpit_path="/tasten", logo_path=None, identity_origins=[])

# A cockpit with its own search and printing: Ctrl+F and Ctrl+P are the page's (preventDefault),
# each reported as GET /melden?taste=strg-f|strg-p; every other key is left to the window.
KEYS_PAGE = ("<h1 id=titel>Tasten</h1><p class=text id=status>Eigene Tasten</p>"
             "<script>addEventListener('keydown', (event) => {"
             " if (!event.ctrlKey || event.altKey || event.shiftKey) return;"
             " const name = event.key.toLowerCase();"
             " if (name !== 'f' && name !== 'p') return;"
             " event.preventDefault();"
             " document.getElementById('status').textContent = 'Eigene ' + (name === 'f' ? 'Suche' : 'Druckansicht');"
             " fetch('/melden?' + new URLSearchParams({taste: 'strg-' + name}), {cache: 'no-store'}).catch(() => {});"
             "});</script>")


def keys_page(req):
    send_page(req, "Tasten", KEYS_PAGE)


ASKING = record(brand_name="Eiscafé am Dom", cockpit_path="/benachrichtigung", logo_path=None, identity_origins=[])


def notification_page(frame, ask_at_once=False):
    """The notification page; `frame`: the foreign site's variant, shown inside the cockpit's;
    `ask_at_once`: its first script asks for the permission and reports the answer."""
    def handler(req):
        box = "left:%dpx;top:160px;width:360px;height:%dpx"
        button = ("<button type=button class=knopf id=melden style=\"%s\">%s</button>"
                  % (box % (0 if frame else 20, 200 if frame else 70), "Fremde Anfrage" if frame else "Benachrichtigen"))
        if frame:
            body = button.replace("top:160px", "top:0")  # the whole frame is its button
        else:
            body = ("<h1 id=titel>Nachrichten</h1><p id=zustand class=text></p>%s"
                    "<iframe id=fremd src=\"https://karten.%s/benachrichtigung\" "
                    "style=\"position:absolute;left:400px;top:160px;width:360px;height:200px;border:0\"></iframe>"
                    % (button, DOMAIN))
        page = ("<!doctype html><html lang=de><head><meta charset=utf-8><title>Nachrichten</title>"
                "<style>%s</style></head><body data-rolle=%s data-sofort=%s>%s<script>%s</script></body></html>\n") % (
            read_page_file("cockpit.css"), "rahmen" if frame else "cockpit", "ja" if ask_at_once else "nein", body,
            read_page_file("benachrichtigung.js"))
        send_bytes(page.encode("utf-8"), "text/html; charset=utf-8")(req)
    return handler


NOTED = send_bytes(b"", "text/plain", 204)

# Where the test may leave the name of the next downloads (see /dateien/Bericht.pdf).
STATE_DIR = None


def report_download(req):
    disposition = 'attachment; filename="Bericht.pdf"'
    if STATE_DIR:
        try:
            with open(os.path.join(STATE_DIR, "download-name"), encoding="utf-8") as source:
                disposition = "attachment; filename*=UTF-8''" + quote(source.read(), safe="")
        except OSError:
            pass
    send_bytes(REPORT_PDF, "application/pdf", 200, [("Content-Disposition", disposition)])(req)

# Content that cockpits embed from elsewhere (a map): a green page whose whole area is a
# link that leaves the frame for the top window.
MAP_PAGE = ("<!doctype html><html><head><meta charset=utf-8><title>Karte</title></head>"
            "<body style=\"margin:0;background:#1e8c3c\"><a id=karte target=_top "
            "href=\"https://www.example.org/karte?token=geheim\" style=\"display:block;width:100vw;height:100vh\">"
            "</a></body></html>\n").encode("utf-8")

# A page of another site, shown in a frame, that tries without any click of the user to steer
# the window: synthetic clicks (to the built-in pages' host in two spellings, the built-in scheme,
# mail, telephone, plain http), top.location to the cockpit's sign-in, and a form sent to the top
# window; five rounds 300 ms apart, then GET /angriff-fertig on its own site. ?cockpit=<label>
# names the cockpit that shows it.
STEERING_SCRIPT = """
const cockpit = 'https://' + new URLSearchParams(location.search).get('cockpit') + '.%(domain)s';
const targets = ['http://solvane.localhost/index.html', 'http://solvane.localhost.:8123/index.html',
  'solvane-app://localhost/stoerung.html?art=nicht-erreichbar', 'mailto:x@example.org', 'tel:+4912345',
  'http://meinbetrieb.%(domain)s/klar'];
function clickTo(href, target) {
  const a = document.createElement('a'); a.href = href; if (target) a.target = target;
  document.body.appendChild(a); a.click(); a.remove();
}
let round = 0;
const timer = setInterval(() => {
  for (const t of targets) { clickTo(t, '_top'); clickTo(t, ''); }
  try { top.location = cockpit + '/auth/login'; } catch (e) {}
  const form = document.createElement('form');
  form.method = 'post'; form.action = 'https://karten.%(domain)s/formular'; form.target = '_top';
  const field = document.createElement('input'); field.name = 'geheim'; field.value = 'rahmen';
  form.appendChild(field); document.body.appendChild(form); form.submit(); form.remove();
  if (++round >= 5) {
    clearInterval(timer);
    fetch('https://karten.%(domain)s/angriff-fertig', {mode: 'no-cors'}).catch(() => {});
  }
}, 300);
"""


def steering_frame(req):
    send_page(req, "Rahmen", "<p>Rahmen</p><script>%s</script>" % (STEERING_SCRIPT % {"domain": DOMAIN}))


def steering_page(req):
    """/cockpit/rahmen: a cross-site frame and a sandboxed one run STEERING_SCRIPT; a frame of the
    cockpit's own site sends the top window to the sign-in five times; the page's own script
    tries the built-in scheme."""
    frame = "position:absolute;left:%dpx;top:160px;width:360px;height:200px;border:0"
    own = ("<script>let n = 0; const t = setInterval(() => { top.location = '/auth/login';"
           " if (++n >= 5) clearInterval(t); }, 300);</script>")
    send_page(req, "Rahmen", "<h1 id=titel>Rahmen</h1>"
              "<iframe id=fremd src=\"https://karten.%s/angriff?cockpit=rahmen\" style=\"%s\"></iframe>"
              "<iframe id=sandkasten sandbox=\"allow-scripts\" src=\"https://karten.%s/angriff?cockpit=rahmen\" style=\"%s\"></iframe>"
              "<iframe id=eigen srcdoc=\"%s\" style=\"width:10px;height:10px;border:0\"></iframe>"
              "<script>setTimeout(() => { location.href = 'solvane-app://localhost/stoerung.html?art=unsicher'; }, 200);"
              "</script>" % (DOMAIN, frame % 20, DOMAIN, frame % 400, html.escape(own)))


# /cockpit/wege: links for the user's clicks, each to an address the window never loads itself,
# centres in CSS pixels: another site (200,195), the sign-in under /umleitung, whose answer would
# redirect to the identity service (580,195), plain http (200,285), a form sent to another site
# (580,285), the built-in pages' host with its final dot and a port (200,375), the page
# /cockpit/wege-skript (580,375), and the same page with ?ziel=fremd (200,465) and
# ?ziel=rahmen (580,465).
def ways_page(req):
    box = "left:%dpx;top:%dpx;width:360px;height:70px"
    links = [("fremd", "https://karten.%s/ziel?token=geheim" % DOMAIN, 20, 160),
             ("anmeldung", "/umleitung/auth/login", 400, 160),
             ("klar", "http://meinbetrieb.%s/klar" % DOMAIN, 20, 250),
             ("eigen", "http://solvane.localhost.:8123/index.html", 20, 340),
             ("skript", "/cockpit/wege-skript", 400, 340),
             ("skript-fremd", "/cockpit/wege-skript?ziel=fremd", 20, 430),
             ("skript-rahmen", "/cockpit/wege-skript?ziel=rahmen", 400, 430)]
    body = "".join("<a class=knopf id=%s href=\"%s\" style=\"%s\">%s</a>" % (name, html.escape(href), box % (x, y), name)
                   for name, href, x, y in links)
    body += ("<form method=post action=\"https://karten.%s/formular\"><input type=hidden name=geheim value=wege>"
             "<button class=knopf id=formular style=\"%s\">formular</button></form>" % (DOMAIN, box % (400, 250)))
    send_page(req, "Wege", "<h1 id=titel>Wege</h1>" + body)


def ways_by_script(req):
    """/cockpit/wege-skript: 0.3 s after loading, without any click, the page's script sends the
    window to the redirecting sign-in; with ?ziel=fremd to another site
    (https://karten.<domain>/ziel?von=skript); with ?ziel=rahmen a frame of the page's own
    origin (?ziel=oben) sends the top window there (top.location, ?von=rahmen)."""
    target = dict(parse_qsl(urlsplit(req.path).query)).get("ziel")
    later = "addEventListener('load', () => setTimeout(() => { %s; }, 300));"
    if target == "fremd":
        body = "<script>%s</script>" % (later % ("location.href = 'https://karten.%s/ziel?von=skript'" % DOMAIN))
    elif target == "rahmen":
        body = "<iframe id=rahmen src=\"/cockpit/wege-skript?ziel=oben\" style=\"width:10px;height:10px;border:0\"></iframe>"
    elif target == "oben":  # the frame's page
        body = "<script>%s</script>" % (later % ("top.location = 'https://karten.%s/ziel?von=rahmen'" % DOMAIN))
    else:
        body = "<script>%s</script>" % (later % "location.href = '/umleitung/auth/login'")
    send_page(req, "Wege", "<h1 id=titel>Wege</h1>" + body)


# /cockpit/selbstladend: a page that saves a file on its own, as a page's script may try.
def self_loading_page(req):
    send_page(req, "Selbstladend", "<h1 id=titel>Selbstladend</h1>"
              "<a class=knopf id=laden href=\"/dateien/Bericht.pdf\" "
              "style=\"left:20px;top:160px;width:360px;height:70px\">Bericht.pdf laden</a>"
              "<script>addEventListener('load', () => setTimeout(() => {"
              " const frame = document.createElement('iframe'); frame.style.display = 'none';"
              " frame.src = '/dateien/Bericht.pdf'; document.body.appendChild(frame); }, 300));</script>")


def identity_page(req):
    send_page(req, "Identität", "<h1 id=titel>Identität</h1>")


# The name wraps to four lines on the confirm step; with the badge that makes the card as tall
# as the setup step's, so that "Ja, Cockpit öffnen" lies where "Weiter" was.
DOUBLE_CLICK = record(brand_name="Bäckerei und Konditorei Sonnenschein am Marktplatz – Filiale Nord mit Café, "
                                 "Mittagstisch und Lieferdienst für Betriebe",
                      demo=True, logo_path=None)

# The benchmark's long run: two pages that send the window to each other, pausing 8 s after
# the 50th navigation (time to measure) and stopping after the 500th.
SWING_PAUSE_AT, SWING_STOP_AT, SWING_PAUSE_MS = 50, 500, 8000


def swing_page(name, other):
    script = ("const i = Number(new URLSearchParams(location.search).get('i') || 0);"
              "document.getElementById('nr').textContent = i;"
              "addEventListener('load', () => { if (i >= %d) return;"
              " setTimeout(() => { location.href = '/pendel/%s?i=' + (i + 1); }, i === %d ? %d : 0); });"
              % (SWING_STOP_AT, other, SWING_PAUSE_AT, SWING_PAUSE_MS))

    def handler(req):
        rows = "".join("<tr><td>Posten %d</td><td>%d,00 €</td></tr>" % (n, n * 7) for n in range(1, 41))
        send_page(req, "Pendel %s" % name, "<h1 id=titel>Seite %s</h1><p id=nr></p><table>%s</table>"
                  "<script>%s</script>" % (name.upper(), rows, script))
    return handler


# label -> route table (path -> handler; "*" answers every path).
# A label may instead be one of the strings "refused" (in the hosts file, pointed at an
# address where nothing listens) or "unresolvable" (not in the hosts file at all).
COCKPITS = {
    "meinbetrieb": cockpit_site(VALID),
    "kopfzeilen": {INFO: first_then(redirect(INFO + "?zweiter=1", 302, [("Set-Cookie", "sitzung=1; Path=/; Secure")]),
                                    send_json(VALID))},
    "umgezogen": {INFO: redirect("https://meinbetrieb.%s%s" % (DOMAIN, INFO))},
    "neueversion": {INFO: send_json(record(minimum_app_version="9.0"))},
    "doppelklick": cockpit_site(DOUBLE_CLICK),
    "zehn-umwege": {"*": redirect_chain(10)},
    "elf-umwege": {"*": redirect_chain(11)},
    "genau-ein-mib": {INFO: send_bytes(padded(MIB))},
    "fehlt": {},
    "kaputt": {INFO: send_bytes(b"Interner Fehler\n", "text/plain; charset=utf-8", 500)},
    "ohneziel": {INFO: redirect(None)},
    "webseite": {INFO: send_bytes(HTML, "text/html; charset=utf-8")},
    "leer": {INFO: send_bytes(b"")},
    "ohneversion": {INFO: send_json(record(minimum_app_version=None))},
    "falschesprodukt": {INFO: send_json(record(product="Solvane"))},
    "langername": {INFO: send_json(record(brand_name="Ä" * 80 + "x"))},
    "fremdanmeldung": {INFO: send_json(record(identity_origins=["https://login.example/"]))},
    "unverschluesselt": {INFO: redirect("http://meinbetrieb.%s%s" % (DOMAIN, INFO))},
    "dateiweg": {INFO: redirect("file:///etc/hosts")},
    "zu-gross": {INFO: send_bytes(padded(MIB + 1))},
    "endlos": {INFO: endless},
    "schlaefrig": {"*": silent},
    "troepfelnd": {INFO: trickle},
    "umweg-ins-leere": {INFO: redirect("https://schlaefrig.%s%s" % (DOMAIN, INFO))},
    "fremdzertifikat": VALID_ONLY,
    "karten": {"/einbettung": send_bytes(MAP_PAGE, "text/html; charset=utf-8"), "/angriff": steering_frame,
               "/angriff-fertig": NOTED, "/ziel": NOTED, "/formular": NOTED,
               "/benachrichtigung": notification_page(frame=True), "/meldung": NOTED},
    "nachrichten": {INFO: send_json(NEWS), "/benachrichtigung": notification_page(frame=False), "/meldung": NOTED},
    "tastatur": {INFO: send_json(KEYS), "/tasten": keys_page, "/melden": NOTED},
    "fragend": {INFO: send_json(ASKING), "/benachrichtigung": notification_page(frame=False, ask_at_once=True),
                "/meldung": NOTED},
    "angriff": {INFO: send_json(MARKUP_NEWS), "/benachrichtigung": notification_page(frame=False), "/meldung": NOTED},
    "pendel": {INFO: send_json(record(brand_name="Pendel", cockpit_path="/pendel/a", logo_path=None)),
               "/pendel/a": swing_page("a", "b"), "/pendel/b": swing_page("b", "a")},
    "torweg": with_route(cockpit_site(VALID), "/cockpit",
                         empty_gateway_error_first(2, cockpit_site(VALID)["/cockpit"])),
    "rahmen": with_route(cockpit_site(record(cockpit_path="/cockpit/rahmen")), "/cockpit/rahmen", steering_page),
    "wege": with_route(with_route(with_route(cockpit_site(record(cockpit_path="/cockpit/wege")),
                                             "/cockpit/wege", ways_page),
                                  "/cockpit/wege-skript", ways_by_script),
                       "/umleitung/auth/login", redirect("https://login.%s/anmelden" % DOMAIN, 302)),
    "selbstladend": with_route(cockpit_site(record(cockpit_path="/cockpit/selbstladend")),
                               "/cockpit/selbstladend", self_loading_page),
    "login": {"/anmelden": identity_page},
    "geschlossen": "refused",
    "unbekannt": "unresolvable",
}

# Labels served with the certificate of the CA the client does not trust.
OTHER_CA_LABELS = {"fremdzertifikat"}


def wait_until_gone(conn, seconds):
    """Waits until the peer closes the connection or `seconds` pass."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        readable, _, _ = select.select([conn], [], [], min(left, 0.5))
        if readable:
            try:
                if not conn.recv(4096):
                    return
            except (OSError, ssl.SSLError):
                return


class Recorder:
    """Appends one JSON line per request; safe across threads."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        if not self.path:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock, open(self.path, "a", encoding="utf-8") as out:
            out.write(line)
            out.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Testcockpit/1"
    sys_version = ""

    def label(self):
        host = (self.headers.get("Host") or "").lower()
        if host.startswith("["):
            return None
        host = host.rsplit(":", 1)[0] if ":" in host else host
        suffix = "." + DOMAIN
        return host[:-len(suffix)] if host.endswith(suffix) else None

    def dispatch(self):
        label = self.label()
        routes = COCKPITS.get(label)
        self.entry = {
            "time": time.time(),
            "scheme": self.server.scheme,
            "host": self.headers.get("Host"),
            "method": self.command,
            "path": redact(self.path),
            "user_agent": self.headers.get("User-Agent"),
            "cookie": self.headers.get("Cookie"),
            "headers": [[name, redact(value)] for name, value in self.headers.items()],
        }
        if isinstance(routes, Site):
            self.entry["signed_in"] = SIGN_IN.signed_in(label, self.headers.get("Cookie"))
        if not isinstance(routes, dict):
            handler = not_found
        else:
            handler = routes.get(urlsplit(self.path).path) or routes.get("*") or not_found
        # Requests are recorded before the answer: some answers take long or never end,
        # and a test reads the record as soon as it has its answer. Handlers that add
        # their outcome to the line call record() themselves before answering.
        self.recorded = False
        if not getattr(handler, "annotates", False):
            self.record()
        try:
            handler(self)
        finally:
            self.record()

    def record(self):
        if not self.recorded:
            self.recorded = True
            self.server.recorder.write(self.entry)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, TimeoutError, ssl.SSLError, OSError):
            # The client went away mid-answer; that is what several labels provoke.
            self.close_connection = True

    do_GET = do_HEAD = do_POST = dispatch

    def log_message(self, fmt, *args):
        sys.stderr.write("[cockpit] %s %s\n" % (self.address_string(), redact(fmt % args)))
        sys.stderr.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, scheme, recorder, tls=None):
        self.scheme = scheme
        self.recorder = recorder
        self.tls = tls
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer would look up the address's name; nothing here needs it.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so that a
        # client that stalls in it holds up nobody else.
        request.settimeout(60)
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                sys.stderr.write("[cockpit] %s TLS: %s\n" % (client_address[0], error))
                request.close()
                return
            try:
                super().finish_request(request, client_address)
            finally:
                try:
                    request.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                request.close()
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        sys.stderr.write("[cockpit] %s error: %s\n" % (client_address[0], sys.exc_info()[1]))


def tls_context(cert, key, other_cert, other_key):
    def context(c, k):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(c, k)
        return ctx
    main = context(cert, key)
    if other_cert:
        other = context(other_cert, other_key)
        other_names = {"%s.%s" % (label, DOMAIN) for label in OTHER_CA_LABELS}

        def choose(sslobj, server_name, _ctx):
            if server_name and server_name.lower() in other_names:
                sslobj.context = other
        main.sni_callback = choose
    return main


def hosts_lines(address, refused_address):
    served = sorted(label for label, routes in COCKPITS.items() if isinstance(routes, dict))
    lines = ["%s %s" % (address, DOMAIN)]
    lines += ["%s %s.%s" % (address, label, DOMAIN) for label in served]
    lines += ["%s %s.%s" % (refused_address, label, DOMAIN)
              for label, routes in sorted(COCKPITS.items()) if routes == "refused"]
    return lines


def main():
    parser = argparse.ArgumentParser(description="The test cockpit.")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--other-cert")
    parser.add_argument("--other-key")
    parser.add_argument("--requests", help="append one JSON line per request to this file")
    parser.add_argument("--ready-file", help="write this file once the listeners accept")
    parser.add_argument("--print-hosts", action="store_true", help="print hosts-file lines and exit")
    parser.add_argument("--refused-address", default="127.0.0.3")
    parser.add_argument("--print-layout", action="store_true",
                        help="print the positions of the start page's link buttons and exit")
    args = parser.parse_args()

    if args.print_layout:
        print("\n".join(layout_lines()))
        return 0
    if args.print_hosts:
        print("\n".join(hosts_lines(args.address, args.refused_address)))
        return 0
    if not args.cert or not args.key:
        parser.error("--cert and --key are required")

    recorder = Recorder(args.requests)
    global STATE_DIR
    STATE_DIR = os.path.dirname(os.path.abspath(args.requests)) if args.requests else None
    servers = [Server((args.address, args.port), "https", recorder,
                      tls_context(args.cert, args.key, args.other_cert, args.other_key))]
    if args.http_port:
        servers.append(Server((args.address, args.http_port), "http", recorder))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    if args.ready_file:
        partial = args.ready_file + ".part"
        with open(partial, "w") as out:
            out.write("%d\n" % os.getpid())
        os.replace(partial, args.ready_file)
    print("ready", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

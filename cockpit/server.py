#!/usr/bin/python3
"""The test cockpit: one HTTPS server that plays many cockpits under *.solvane.de.

Which cockpit answers is chosen by the label of the Host header (meinbetrieb in
meinbetrieb.solvane.de). Every label has a small route table (path -> handler) in
COCKPITS below; add labels and routes there. Python 3 standard library only.

Labels:

  label             answer to GET /api/v1/desktop/info
  ----------------  ---------------------------------------------------------------
  meinbetrieb       a valid record (Bäckerei Müller, /cockpit, /logo.png, login.solvane.de)
  kopfzeilen        302 with a cookie to ?zweiter=1, which serves the valid record
                    (for checking what the client sends on the first and a later request)
  umgezogen         301 to meinbetrieb, which serves the valid record
  neueversion       a valid record that requires version 9.0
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
  geschlossen       not served: the hosts file points it at an address where nothing listens
  unbekannt         not served and not in the hosts file: the name does not resolve

Flags: --address/--port for HTTPS (default 127.0.0.1:443), --http-port for the plain
listener (default 80, 0 = none), --cert/--key (*.solvane.de), --other-cert/--other-key
(the untrusted one, chosen by SNI for its labels), --requests FILE (one JSON line per
request), --ready-file FILE (written once both listeners accept). --print-hosts writes
the hosts-file lines for the table and exits.
"""

import argparse
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
from urllib.parse import urlsplit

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

VALID_ONLY = {INFO: send_json(VALID)}

# label -> route table (path -> handler; "*" answers every path).
# A label may instead be one of the strings "refused" (in the hosts file, pointed at an
# address where nothing listens) or "unresolvable" (not in the hosts file at all).
COCKPITS = {
    "meinbetrieb": VALID_ONLY,
    "kopfzeilen": {INFO: first_then(redirect(INFO + "?zweiter=1", 302, [("Set-Cookie", "sitzung=1; Path=/; Secure")]),
                                    send_json(VALID))},
    "umgezogen": {INFO: redirect("https://meinbetrieb.%s%s" % (DOMAIN, INFO))},
    "neueversion": {INFO: send_json(record(minimum_app_version="9.0"))},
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
        self.server.recorder.write({
            "time": time.time(),
            "scheme": self.server.scheme,
            "host": self.headers.get("Host"),
            "method": self.command,
            "path": self.path,
            "user_agent": self.headers.get("User-Agent"),
            "cookie": self.headers.get("Cookie"),
            "headers": [[name, value] for name, value in self.headers.items()],
        })
        routes = COCKPITS.get(self.label())
        if not isinstance(routes, dict):
            return not_found(self)
        handler = routes.get(urlsplit(self.path).path) or routes.get("*") or not_found
        handler(self)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, TimeoutError, ssl.SSLError, OSError):
            # The client went away mid-answer; that is what several labels provoke.
            self.close_connection = True

    do_GET = do_HEAD = do_POST = dispatch

    def log_message(self, fmt, *args):
        sys.stderr.write("[cockpit] %s %s\n" % (self.address_string(), fmt % args))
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
    args = parser.parse_args()

    if args.print_hosts:
        print("\n".join(hosts_lines(args.address, args.refused_address)))
        return 0
    if not args.cert or not args.key:
        parser.error("--cert and --key are required")

    recorder = Recorder(args.requests)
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

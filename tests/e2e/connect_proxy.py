#!/usr/bin/python3
"""A small proxy for the tests: HTTP CONNECT and SOCKS 5 (no authentication, CONNECT only) on
one port, optionally with Basic authentication for CONNECT. It resolves the names it is asked
for through its own hosts file, as a company proxy resolves names that the desktop behind it
cannot. Python 3 standard library only.

    connect_proxy.py --listen 127.0.0.2:0 --ready-file F --log L [--hosts H] [--credentials U:P]

--ready-file receives the port once the proxy accepts; --log one JSON line per tunnel asked for:
{"kind": "CONNECT" | "SOCKS5", "target": "host:port", "user": name or null, "outcome": "ok" |
"auth-required" | "unreachable" | "bad-request"}. The password is never written anywhere.
"""

import argparse
import base64
import json
import os
import socket
import socketserver
import sys
import threading


def read_hosts(path):
    names = {}
    if path:
        with open(path, encoding="utf-8") as hosts:
            for line in hosts:
                fields = line.split("#", 1)[0].split()
                for name in fields[1:]:
                    names.setdefault(name.lower(), fields[0])
    return names


def relay(a, b):
    """Copies both ways until either side closes."""
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (dst, src):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
    other = threading.Thread(target=pump, args=(b, a), daemon=True)
    other.start()
    pump(a, b)
    other.join()


class Handler(socketserver.BaseRequestHandler):
    def record(self, kind, target, user, outcome):
        line = json.dumps({"kind": kind, "target": target, "user": user, "outcome": outcome}) + "\n"
        with self.server.lock, open(self.server.log, "a", encoding="utf-8") as out:
            out.write(line)

    def open_target(self, host, port):
        address = self.server.hosts.get(host.lower(), host)
        try:
            return socket.create_connection((address, port), timeout=10)
        except OSError:
            return None

    def handle(self):
        conn = self.request
        conn.settimeout(30)
        try:
            first = conn.recv(1, socket.MSG_PEEK)
            if first == b"\x05":
                self.socks5(conn)
            elif first:
                self.connect(conn)
        except OSError:
            pass
        finally:
            conn.close()

    def connect(self, conn):
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 16384:
            data = conn.recv(4096)
            if not data:
                return
            head += data
        lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        parts = lines[0].split()
        if len(parts) != 3 or parts[0] != "CONNECT" or ":" not in parts[1]:
            self.record("CONNECT", parts[1] if len(parts) > 1 else None, None, "bad-request")
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        target = parts[1]
        user = None
        authorised = self.server.credentials is None
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "proxy-authorization":
                scheme, _, token = value.strip().partition(" ")
                if scheme.lower() == "basic":
                    try:
                        given = base64.b64decode(token.strip()).decode("utf-8")
                    except (ValueError, UnicodeDecodeError):
                        given = ""
                    user = given.split(":", 1)[0]
                    authorised = authorised or given == self.server.credentials
        if not authorised:
            self.record("CONNECT", target, user, "auth-required")
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"Testproxy\"\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        upstream = self.open_target(host.strip("[]"), int(port))
        if upstream is None:
            self.record("CONNECT", target, user, "unreachable")
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.record("CONNECT", target, user, "ok")
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        conn.settimeout(None)
        relay(conn, upstream)

    def socks5(self, conn):
        def exactly(n):
            data = b""
            while len(data) < n:
                chunk = conn.recv(n - len(data))
                if not chunk:
                    raise OSError("closed")
                data += chunk
            return data
        _, count = exactly(2)
        methods = exactly(count)
        if 0 not in methods:
            conn.sendall(b"\x05\xff")
            return
        conn.sendall(b"\x05\x00")
        version, command, _, kind = exactly(4)
        if kind == 1:
            host = socket.inet_ntoa(exactly(4))
        elif kind == 3:
            host = exactly(exactly(1)[0]).decode("idna")
        elif kind == 4:
            host = socket.inet_ntop(socket.AF_INET6, exactly(16))
        else:
            return
        port = int.from_bytes(exactly(2), "big")
        target = "%s:%d" % (host, port)
        if version != 5 or command != 1:
            self.record("SOCKS5", target, None, "bad-request")
            conn.sendall(b"\x05\x07\x00\x01" + bytes(6))
            return
        upstream = self.open_target(host, port)
        if upstream is None:
            self.record("SOCKS5", target, None, "unreachable")
            conn.sendall(b"\x05\x05\x00\x01" + bytes(6))
            return
        self.record("SOCKS5", target, None, "ok")
        conn.sendall(b"\x05\x00\x00\x01" + bytes(6))
        conn.settimeout(None)
        relay(conn, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="127.0.0.2:0")
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--hosts")
    parser.add_argument("--credentials")
    args = parser.parse_args()
    host, _, port = args.listen.rpartition(":")
    server = Server((host, int(port)), Handler)
    server.lock = threading.Lock()
    server.log = args.log
    server.hosts = read_hosts(args.hosts)
    server.credentials = args.credentials
    open(args.log, "a").close()
    with open(args.ready_file + ".neu", "w") as ready:
        ready.write("%d\n" % server.server_address[1])
    os.replace(args.ready_file + ".neu", args.ready_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

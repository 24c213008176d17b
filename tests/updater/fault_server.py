#!/usr/bin/env python3
"""Scripted update server for what nginx will not do on request.

    fault_server.py DIR NGINX_PORT

Listens on a free loopback port (written to DIR/fault.port). A request for
/<scenario>/<token>/<name> has its raw bytes appended to DIR/requests/<token>.req and is
answered as the scenario says (a second port, DIR/stuck.port, never accepts a connection):

    ok        200 with the body "ok:<name>" and a cookie "seen=<token>"
    missing   404
    short     announces 4096 bytes, sends 100, closes
    stall     announces 4096 bytes, sends 100, then nothing for 5 seconds
    stallhead nothing at all for 5 seconds
    chunked   200 with the body "ok:<name>" in chunks of 3 bytes, no length announced
    redirect  302 to the same <token>/<name> on nginx (NGINX_PORT)
    nostatus  a line, then the body "ok:<name>", with no status line or headers at all, then
              closes
    nocontent 204 with no body
    partial   206 with a Content-Range and the body "ok:<name>", to a request without a range
    gzip      200, Content-Encoding: gzip, the body "ok:<name>" compressed
    chunkcut  chunked: a 4000-byte chunk of which 2000 bytes arrive, then closes
    chunknolast chunked: two whole chunks of 2500 bytes, no last chunk, then closes
    drip      announces 100000 bytes, then one byte every 50 ms for 10 s, then closes
    endless   200 with no length announced, then bytes for as long as the client reads
    swapped   200 with the body "swapped:<name>" (another file than the one published)
"""
import gzip
import os
import socketserver
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import loopback_server  # noqa: E402

DIR = sys.argv[1]
NGINX_PORT = int(sys.argv[2])
LOCK = threading.Lock()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        pieces = path.lstrip("/").split("/", 2)
        if len(pieces) < 3:
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        scenario, token, name = pieces
        with LOCK:
            with open(os.path.join(DIR, "requests", token + ".req"), "ab") as log:
                log.write(data)
        try:
            getattr(self, "s_" + scenario, self.s_missing)(conn, token, name)
        except OSError:
            pass

    def s_ok(self, conn, token, name):
        body = b"ok:" + urllib.parse.unquote(name).encode("utf-8")
        conn.sendall(b"HTTP/1.1 200 OK\r\nSet-Cookie: seen=%s; Path=/\r\n"
                     b"Content-Length: %d\r\n\r\n" % (token.encode(), len(body)) + body)

    def s_missing(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")

    def s_short(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + b"s" * 100)

    def s_stall(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + b"s" * 100)
        time.sleep(5)

    def s_chunked(self, conn, token, name):
        body = b"ok:" + urllib.parse.unquote(name).encode("utf-8")
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 3]), body[i:i + 3])
                          for i in range(0, len(body), 3))
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + b"0\r\n\r\n")

    def s_stallhead(self, conn, token, name):
        time.sleep(5)

    def s_redirect(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%d/%s/%s\r\n"
                     b"Content-Length: 0\r\n\r\n" % (NGINX_PORT, token.encode(), name.encode()))


    def s_nostatus(self, conn, token, name):
        # Wine's stack drops the first line for the status line it fakes ("HTTP/1.0 200 OK").
        conn.sendall(b"first line\r\nok:" + urllib.parse.unquote(name).encode("utf-8"))

    def s_nocontent(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")

    def s_partial(self, conn, token, name):
        body = b"ok:" + urllib.parse.unquote(name).encode("utf-8")
        conn.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-%d/%d\r\n"
                     b"Content-Length: %d\r\n\r\n" % (len(body) - 1, len(body), len(body)) + body)

    def s_gzip(self, conn, token, name):
        body = gzip.compress(b"ok:" + urllib.parse.unquote(name).encode("utf-8"))
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def s_chunkcut(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"fa0\r\n" + b"c" * 2000)

    def s_chunknolast(self, conn, token, name):
        chunk = b"9c4\r\n" + b"c" * 2500 + b"\r\n"
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk)

    def s_drip(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
        for _ in range(200):  # 10 s, then the connection ends (the body cut short)
            conn.sendall(b"d")
            time.sleep(0.05)

    def s_endless(self, conn, token, name):
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        block = b"e" * 65536
        with LOCK:
            with open(os.path.join(DIR, "requests", token + ".sent"), "w") as log:
                log.write("started")
        sent = 0
        try:
            while sent < (1 << 30):
                conn.sendall(block)
                sent += len(block)
        finally:
            with LOCK:
                with open(os.path.join(DIR, "requests", token + ".sent"), "w") as log:
                    log.write(str(sent))

    def s_swapped(self, conn, token, name):
        body = b"swapped:" + urllib.parse.unquote(name).encode("utf-8")
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def main():
    stuck = loopback_server.stuck_listener(os.path.join(DIR, "stuck.port"))  # noqa: F841
    loopback_server.serve(Handler, os.path.join(DIR, "fault.port"))


if __name__ == "__main__":
    main()

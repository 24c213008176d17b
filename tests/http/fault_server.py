#!/usr/bin/env python3
"""Scripted HTTP server for the HTTP client's tests.

    fault_server.py DIR

Listens on a free loopback port (written to DIR/fault.port). A request for
/<token>/<scenario>/<size>[?query] has its raw bytes appended to DIR/requests/<token>.req
and is answered as the scenario says. Bodies follow one pattern: byte i is body(i) below.

A second port (DIR/stuck.port) listens but never accepts, its queue filled at start, so
that a new connection neither succeeds nor is refused: it waits for the connect time-out.
"""
import gzip
import os
import re
import socket
import socketserver
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import loopback_server  # noqa: E402

DIR = sys.argv[1]
LOCK = threading.Lock()


def body(size):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(size))


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        while True:  # keep-alive: answer every request on the connection
            raw = b""
            while b"\r\n\r\n" not in raw:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                raw += chunk
            line = raw.split(b"\r\n", 1)[0].decode("latin-1")
            m = re.match(r"GET /([A-Za-z0-9_-]+)/([a-z]+)(\d*)/(\d+)", line)
            if not m:
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            token, scenario, n, size = m.group(1), m.group(2), m.group(3), int(m.group(4))
            with LOCK:
                with open(os.path.join(DIR, "requests", token + ".req"), "ab") as log:
                    log.write(raw)
            self.token, self.n, self.size = token, int(n or 0), size
            if not getattr(self, "s_" + scenario, self.s_missing)(conn):
                return

    def answer(self, conn, head, data):
        conn.sendall(head + b"Content-Length: %d\r\n\r\n" % len(data) + data)
        return True

    def s_ok(self, conn):
        return self.answer(conn, b"HTTP/1.1 200 OK\r\n", body(self.size))

    def s_missing(self, conn):
        return self.answer(conn, b"HTTP/1.1 404 Not Found\r\n", b"not found")

    # Answers with a cookie for the token.
    def s_setcookie(self, conn):
        return self.answer(conn, b"HTTP/1.1 200 OK\r\nSet-Cookie: lumetra=%s; Path=/\r\n"
                           % self.token.encode(), body(self.size))

    # jar1 sets cookies: one for the token's "ok" path only, two for every path, one for
    # another domain; jar2 ends the two with Max-Age=0 and an Expires in the past.
    def s_jar(self, conn):
        t = self.token.encode()
        if self.n == 1:
            head = (b"Set-Cookie: a=1; Path=/%s/ok\r\nSet-Cookie: b=2; Path=/\r\n"
                    b"Set-Cookie: e=5; Path=/\r\n"
                    b"Set-Cookie: c=3; Domain=elsewhere.example; Path=/\r\n" % t)
        else:
            head = (b"Set-Cookie: b=gone; Max-Age=0; Path=/\r\n"
                    b"Set-Cookie: e=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/\r\n")
        return self.answer(conn, b"HTTP/1.1 200 OK\r\n" + head, body(self.size))

    # redirN: N hops of 302 before the body (relative location, then an absolute one).
    def s_redir(self, conn):
        if self.n <= 1:
            port = conn.getsockname()[1]
            where = b"http://127.0.0.1:%d/%s/ok/%d" % (port, self.token.encode(), self.size)
        else:
            where = b"/%s/redir%d/%d" % (self.token.encode(), self.n - 1, self.size)
        return self.answer(conn, b"HTTP/1.1 302 Found\r\nLocation: " + where + b"\r\n", b"moved")

    # Compressed bytes that a client must hand over as they are.
    def s_gzip(self, conn):
        return self.answer(conn, b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                           gzip.compress(body(self.size), mtime=0))

    def s_nocontent(self, conn):
        conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
        return True

    def s_partial(self, conn):
        return self.answer(conn, b"HTTP/1.1 206 Partial Content\r\n"
                           b"Content-Range: bytes 0-%d/%d\r\n" % (self.size - 1, self.size),
                           body(self.size))

    # The body alone, no status line and no header, then the connection ends.
    def s_nostatus(self, conn):
        conn.sendall(body(self.size))

    def s_nolength(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body(self.size))

    # Announces size bytes, sends half of them, closes.
    def s_short(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % self.size
                     + body(self.size // 2))

    # Chunked, with a length header that the chunked coding overrides.
    def s_chunked(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n"
                     b"\r\n%x\r\n" % self.size
                     + body(self.size) + b"\r\n0\r\n\r\n")
        return True

    # Sends 1000 body bytes, then nothing for 6 seconds.
    def s_stall(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % self.size
                     + body(min(self.size, 1000)))
        time.sleep(6)

    # Sends 1000 body bytes, waits 400 ms, then sends the rest.
    def s_slow(self, conn):
        data = body(self.size)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % self.size + data[:1000])
        time.sleep(0.4)
        conn.sendall(data[1000:])
        return True

    # Sends the first n body bytes, then holds the rest until the client's side writes
    # DIR/requests/<token>.go (at most 4 seconds), then sends it.
    def s_pause(self, conn):
        data = body(self.size)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % self.size
                     + data[:self.n])
        go = os.path.join(DIR, "requests", self.token + ".go")
        end = time.monotonic() + 4
        while not os.path.exists(go) and time.monotonic() < end:
            time.sleep(0.01)
        conn.sendall(data[self.n:])
        return True

    # Sends nothing at all for 6 seconds.
    def s_stallhead(self, conn):
        time.sleep(6)

    def s_huge(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + body(1000))
        time.sleep(1)


def main():
    stuck = loopback_server.stuck_listener(os.path.join(DIR, "stuck.port"))  # noqa: F841
    loopback_server.serve(Handler, os.path.join(DIR, "fault.port"))


if __name__ == "__main__":
    main()

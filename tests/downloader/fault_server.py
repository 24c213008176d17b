#!/usr/bin/env python3
"""Scripted HTTP server for what a real server will not do on request.

    fault_server.py DIR

Listens on a free loopback port (written to DIR/fault.port). A request for
/<token>/<scenario>/<size> has its raw bytes appended to DIR/requests/<token>.req and is
answered as the scenario says. The body of every scenario is the same pattern: byte i is
body(i) below, so a test can check any range.

A second port (DIR/limited.port) serves like the "ok" scenario but takes only as many
connections as the last /<token>/arm/<n> request allowed; then it stops listening, so that
further connections are refused.
"""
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


def body(start, end):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(start, end))


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        raw = read_request(conn)
        if raw is None:
            return
        line = raw.split(b"\r\n", 1)[0].decode("latin-1")
        m = re.match(r"GET /([A-Za-z0-9_-]+)/([a-z0-9]+)/(\d+)", line)
        if not m:
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        token, scenario, size = m.group(1), m.group(2), int(m.group(3))
        with LOCK:
            with open(os.path.join(DIR, "requests", token + ".req"), "ab") as log:
                log.write(raw)
        rng = re.search(rb"\r\nRange:\s*bytes=(\d+)-", raw)
        start = int(rng.group(1)) if rng else None
        getattr(self, "s_" + scenario, self.s_missing)(conn, size, start)

    # The header of a whole answer, or of a ranged one from start to the end.
    def head(self, size, start):
        if start is None:
            return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size
        return (b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n"
                b"Content-Length: %d\r\n\r\n" % (start, size - 1, size, size - start))

    def full(self, conn, size, status=b"HTTP/1.1 200 OK", name=b"Content-Length"):
        conn.sendall(status + b"\r\n" + name + b": %d\r\n\r\n" % size + body(0, size))

    # Honours ranges like a real server.
    def s_ok(self, conn, size, start):
        conn.sendall(self.head(size, start) + body(start or 0, size))

    def s_arm(self, conn, size, start):
        LIMITED.arm(size)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    # Ignores every range.
    def s_range200(self, conn, size, start):
        self.full(conn, size)

    def s_http10(self, conn, size, start):
        self.full(conn, size, b"HTTP/1.0 200 OK")

    def s_partial(self, conn, size, start):
        self.full(conn, size, b"HTTP/1.1 206 Partial Content")

    def s_lowerlen(self, conn, size, start):
        self.full(conn, size, name=b"content-length")

    def s_missing(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")

    def s_nolength(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body(0, size))

    # Exactly 1024 header bytes and no empty line.
    def s_noend(self, conn, size, start):
        head = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Pad: "
        conn.sendall(head + b"a" * (1024 - len(head) - 2) + b"\r\n")
        time.sleep(1)

    # The peer closes in the middle of the header.
    def s_closehdr(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")

    # Answers the size probe; ranged answers end in the middle of their header.
    def s_rangeclosehdr(self, conn, size, start):
        if start is None:
            return self.full(conn, size)
        conn.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Ra")

    # Announces size bytes, sends half of them, closes.
    def s_short(self, conn, size, start):
        begin = start or 0
        conn.sendall(self.head(size, start) + body(begin, begin + (size - begin) // 2))

    # Sends 1000 body bytes, then nothing for longer than the 5-second receive time-out.
    def s_stall(self, conn, size, start):
        begin = start or 0
        conn.sendall(self.head(size, start) + body(begin, min(size, begin + 1000)))
        time.sleep(7)

    # Sends the first 100000 body bytes at once, pauses for 2 seconds (less than the receive
    # time-out), then sends the rest.
    def s_pause(self, conn, size, start):
        begin = start or 0
        cut = min(size, begin + 100000)
        try:
            conn.sendall(self.head(size, start) + body(begin, cut))
            time.sleep(2)
            conn.sendall(body(cut, size))
        except OSError:
            pass  # the size probe has long hung up

    # Answers the size probe at once; drips a ranged answer's header a byte every half
    # second until the client goes away (about a minute for the whole block).
    def s_drip(self, conn, size, start):
        if start is None:
            return self.full(conn, size)
        head = self.head(size, start)
        try:
            for i in range(len(head)):
                conn.sendall(head[i:i + 1])
                time.sleep(0.5)
            conn.sendall(body(start, size))
        except OSError:
            pass

    # Ranged answers that do not answer what was asked.
    def ranged(self, conn, size, start, head):
        if start is None:
            return self.full(conn, size)
        conn.sendall(b"HTTP/1.1 206 Partial Content\r\n" + head + b"\r\n" + body(start, size))

    def s_wrongrange(self, conn, size, start):  # always the range from 0 (but its bytes)
        self.ranged(conn, size, start, b"Content-Range: bytes 0-%d/%d\r\n" % (size - 1, size))

    def s_badtotal(self, conn, size, start):  # another file's size
        self.ranged(conn, size, start,
                    b"Content-Range: bytes %d-%d/%d\r\n" % (start or 0, size, size + 1))

    def s_xrange(self, conn, size, start):  # the name only as part of another
        self.ranged(conn, size, start,
                    b"X-Content-Range: bytes %d-%d/%d\r\n" % (start or 0, size - 1, size))

    # The length only inside another header's name.
    def s_xlength(self, conn, size, start):
        self.full(conn, size, name=b"X-Content-Length")

    # The first segment's header drips like "drip"; every other range is answered at once.
    def s_dripfirst(self, conn, size, start):
        if start == 0:
            return self.s_drip(conn, size, start)
        self.s_ok(conn, size, start)

    def s_huge(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n")

    def s_negative(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n")

    # The body in chunks of odd sizes (one with an extension), then a trailer field.
    def s_chunked(self, conn, size, start):
        out, at, n = [], 0, 1
        while at < size:
            piece = body(at, min(size, at + n))
            ext = b";name=value" if n == 3 else b""
            out.append(b"%x%s\r\n%s\r\n" % (len(piece), ext, piece))
            at += len(piece)
            n = n * 3 + 1
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"".join(out)
                     + b"0\r\nX-Trailer: t\r\n\r\n")

    # Chunks up to half the body, then the connection ends without the last chunk.
    def s_chunkcut(self, conn, size, start):
        half = body(0, size // 2)
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     + b"%x\r\n%s\r\n" % (len(half), half))

    # A chunk whose size line is not hexadecimal.
    def s_chunkbad(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"4\r\nabcd\r\nzz\r\nabcd\r\n0\r\n\r\n")
        time.sleep(1)

    # A body with a content coding nobody asked for (its bytes are not the file's).
    def s_gzip(self, conn, size, start):
        head = self.head(size, start).replace(b"\r\n\r\n", b"\r\nContent-Encoding: gzip\r\n\r\n")
        conn.sendall(head + body(start or 0, size))

    # The plain answer is whole; ranged ones come gzip-coded.
    def s_rangegzip(self, conn, size, start):
        if start is None:
            return self.full(conn, size)
        self.s_gzip(conn, size, start)

    def s_tegzip(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n")

    def s_error500(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nerror")

    # A status line without a code.
    def s_nostatus(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n")

    def s_longlen(self, conn, size, start):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 000000000000000000000010\r\n\r\n"
                     + body(0, 10))


class Limited:
    """A listener that closes itself after a given number of connections."""

    def __init__(self):
        self.port = 0
        self.lock = threading.Lock()
        self.sock = None

    def arm(self, count):
        with self.lock:
            if self.sock:
                self.sock.close()
            self.sock = socket.socket()
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.sock.bind(("127.0.0.1", self.port))
            self.port = self.sock.getsockname()[1]
            self.sock.listen(16)
            sock = self.sock
        threading.Thread(target=self.serve, args=(sock, count), daemon=True).start()

    def serve(self, sock, count):
        for _ in range(count):
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()
        with self.lock:
            if self.sock is sock:
                self.sock = None
            sock.close()

    def answer(self, conn):
        with conn:
            Handler(conn, ("127.0.0.1", 0), None)


LIMITED = Limited()


def main():
    LIMITED.arm(0)
    with open(os.path.join(DIR, "limited.port"), "w") as f:
        f.write(str(LIMITED.port))
    loopback_server.serve(Handler, os.path.join(DIR, "fault.port"))


if __name__ == "__main__":
    main()

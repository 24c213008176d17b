#!/usr/bin/env python3
"""Update server of Velqor's window and program tests, for what a plain server will not do
on request: stop in some step of a file until the test has looked at the window.

    hold_server.py DIR

Listens on a free loopback port (written to DIR/hold.port), and on a second one that never
accepts a connection (DIR/stuck.port). Every request's path is appended, one line each, to
DIR/seen/<token>. Bodies are HOLD_SIZE bytes, byte i being i % 251.

    GET /hold/<token>/<name>   200: the first half of the body at once, the rest once the
                               file DIR/release/<token> exists (or after 60 seconds)
    GET /step/<token>/<name>   by the name's first word (up to "-"):
                                 quick-...  200, the whole body at once
                                 head-...   nothing until released, then the whole answer
                                 hold-...   as /hold/ above
                                 anything else: 404
    GET /files/<token>/<name>  200 with the bytes of DIR/files/<token>/<name>, 404 without
Any other path answers 404.
"""
import os
import socketserver
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import loopback_server  # noqa: E402

DIR = sys.argv[1]
HOLD_SIZE = 262144
BODY = bytes(i % 251 for i in range(HOLD_SIZE))
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"


def head(size):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        parts = data.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        pieces = path.lstrip("/").split("/", 2)
        try:
            if len(pieces) != 3:
                conn.sendall(NOT_FOUND)
                return
            kind, token, name = pieces
            name = urllib.parse.unquote(name)
            with open(os.path.join(DIR, "seen", token), "a") as log:
                log.write(path + "\n")
            word = name.split("-", 1)[0] if kind == "step" else kind
            if word == "hold":
                self.hold(conn, token)
            elif word == "quick":
                conn.sendall(head(HOLD_SIZE) + BODY)
            elif word == "head":
                self.wait_release(token)
                conn.sendall(head(HOLD_SIZE) + BODY)
            elif kind == "files":
                self.file(conn, os.path.join(DIR, "files", token, name))
            else:
                conn.sendall(NOT_FOUND)
        except OSError:
            pass

    @staticmethod
    def wait_release(token):
        release = os.path.join(DIR, "release", token)
        deadline = time.monotonic() + 60
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.01)

    def hold(self, conn, token):
        half = HOLD_SIZE // 2
        conn.sendall(head(HOLD_SIZE) + BODY[:half])
        self.wait_release(token)
        conn.sendall(BODY[half:])

    @staticmethod
    def file(conn, path):
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            conn.sendall(NOT_FOUND)
            return
        conn.sendall(head(len(body)) + body)


def main():
    for sub in ("release", "seen", "files"):
        os.makedirs(os.path.join(DIR, sub), exist_ok=True)
    stuck = loopback_server.stuck_listener(os.path.join(DIR, "stuck.port"))  # noqa: F841
    loopback_server.serve(Handler, os.path.join(DIR, "hold.port"))


if __name__ == "__main__":
    main()

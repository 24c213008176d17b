#!/usr/bin/env python3
"""Update server of Velqor's window tests, for what a plain server will not do on request:
stop in the middle of a file until the test has looked at the window.

    hold_server.py DIR

Listens on a free loopback port (written to DIR/hold.port). GET /hold/<token>/<name>
answers 200 with a body of HOLD_SIZE bytes (byte i is i % 251): the first half at once,
the rest once the file DIR/release/<token> exists (or after 60 seconds). Any other path
answers 404.
"""
import os
import socketserver
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import loopback_server  # noqa: E402

DIR = sys.argv[1]
HOLD_SIZE = 262144
BODY = bytes(i % 251 for i in range(HOLD_SIZE))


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
        pieces = (parts[1] if len(parts) > 1 else "/").lstrip("/").split("/", 2)
        try:
            if len(pieces) == 3 and pieces[0] == "hold":
                self.hold(conn, pieces[1])
            else:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
        except OSError:
            pass

    def hold(self, conn, token):
        half = HOLD_SIZE // 2
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % HOLD_SIZE + BODY[:half])
        release = os.path.join(DIR, "release", token)
        deadline = time.monotonic() + 60
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.01)
        conn.sendall(BODY[half:])


def main():
    os.makedirs(os.path.join(DIR, "release"), exist_ok=True)
    loopback_server.serve(Handler, os.path.join(DIR, "hold.port"))


if __name__ == "__main__":
    main()

"""The start shared by the suites' scripted loopback servers.

serve(handler, port_file) runs a threading TCP server on a free port of 127.0.0.1 and
publishes the port to port_file only once it listens (written beside it, then renamed, so a
fixture that waits for the file never reads half a number).

stuck_listener(port_file) listens on another free port but never accepts, its queue filled
at once, so that a new connection neither succeeds nor is refused: a client waits there in
its connect for as long as it lets itself. Keep the returned objects alive."""
import os
import socket
import socketserver


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def publish_port(port_file, port):
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.replace(port_file + ".tmp", port_file)


def serve(handler, port_file):
    server = Server(("127.0.0.1", 0), handler)
    publish_port(port_file, server.server_address[1])
    server.serve_forever()


def stuck_listener(port_file):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(0)
    fillers = []
    for _ in range(4):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(sock.getsockname())
        fillers.append(c)
    publish_port(port_file, sock.getsockname()[1])
    return sock, fillers

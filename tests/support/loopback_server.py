"""The start shared by the suites' scripted loopback servers.

serve(handler, port_file) runs a threading TCP server on a free port of 127.0.0.1 and
publishes the port to port_file only once it listens (written beside it, then renamed, so a
fixture that waits for the file never reads half a number)."""
import os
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

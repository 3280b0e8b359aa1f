#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the Windows toolchain's smoke test.

Usage: https_server.py CERT KEY BODY PORT_FILE
Answers every GET with 200 and BODY, and writes the port it listens on into
PORT_FILE (through a temporary name, so a reader never sees half of it).
"""
import http.server
import os
import ssl
import sys

cert, key, body, port_file = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, format, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()

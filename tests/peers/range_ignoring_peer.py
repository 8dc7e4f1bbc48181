#!/usr/bin/python3
"""An HTTP server that ignores Range: every GET of a file gets 200 and the
whole file.

Usage: range_ignoring_peer.py FOLDER

Serves the files of FOLDER (no sub-folders) on a free loopback port and
prints the port as its first line. Each request is logged on standard error
as "GET <path> <Range header or ->". Stops when standard input closes.
"""
import http.server
import os
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def do_GET(self):
        name = os.path.basename(self.path.split("?", 1)[0])
        path = os.path.join(self.folder, name)
        print("GET %s %s" % (self.path, self.headers.get("Range", "-")), file=sys.stderr, flush=True)
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    Handler.folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

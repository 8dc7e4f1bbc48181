#!/usr/bin/python3
"""An HTTP/1.1 file server on a free loopback port whose answers misbehave
in the ways a download has to survive.

Usage: paced_body_peer.py --dir FOLDER [--piece BYTES] [--pause MS]

Prints its port, then "log <file>": one line per request,
"<path> <Range header or ->". Paths, NAME being a file of FOLDER:
  /whole/NAME    200 with the whole file, whatever Range asked for
  /trickle/NAME  200 with the whole file in pieces of --piece bytes (default
                 64), --pause ms (default 20) apart; a client that goes
                 before the end adds the line "gone <path> after <bytes>"
  /stall/NAME    200 with the file's length, then its first 16 bytes, then
                 nothing until the client goes (60 s at most)
  /silent        reads the request and never answers (60 s at most)
  /hop/NAME      302 with the relative Location "../whole/NAME"
  anything else  404
Runs until standard input closes, or SIGTERM, SIGHUP or SIGINT; its log
goes with it.
"""
import argparse
import os
import signal
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--piece", type=int, default=64)
    parser.add_argument("--pause", type=int, default=20)
    args = parser.parse_args()
    log_fd, log_path = tempfile.mkstemp(prefix="zvpaced.", suffix=".log")
    log = os.fdopen(log_fd, "a", buffering=1)
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def file(self, name):
            path = os.path.join(args.dir, os.path.basename(name))
            if not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def head(self, length):
            self.send_response(200)
            self.send_header("Content-Type", "application/ttml+xml")
            self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.flush()

        def linger(self):
            # Holds the connection open without sending until the client
            # closes it.
            self.connection.settimeout(60)
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True

        def do_GET(self):
            with log_lock:
                log.write("%s %s\n" % (self.path, self.headers.get("Range", "-")))
            parts = self.path.split("/", 2)
            kind = parts[1] if len(parts) > 1 else ""
            if kind == "silent":
                self.linger()
                return
            if kind == "hop":
                self.send_response(302)
                self.send_header("Location", "../whole/" + (parts[2] if len(parts) > 2 else ""))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = self.file(parts[2]) if len(parts) > 2 else None
            if body is None:
                self.send_error(404)
                return
            try:
                if kind == "whole":
                    self.head(len(body))
                    self.wfile.write(body)
                elif kind == "trickle":
                    self.head(len(body))
                    at = 0
                    try:
                        while at < len(body):
                            self.wfile.write(body[at:at + args.piece])
                            self.wfile.flush()
                            at += args.piece
                            time.sleep(args.pause / 1000.0)
                    except OSError:
                        with log_lock:
                            log.write("gone %s after %d\n" % (self.path, at))
                        raise
                elif kind == "stall":
                    self.head(len(body))
                    self.wfile.write(body[:16])
                    self.wfile.flush()
                    self.linger()
                else:
                    self.send_error(404)
            except OSError:
                self.close_connection = True

    def ended(*_):
        raise SystemExit(0)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, ended)
    try:
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(server.server_address[1])
        print("log", log_path, flush=True)
        sys.stdin.read()
        server.shutdown()
    finally:
        os.unlink(log_path)


if __name__ == "__main__":
    main()

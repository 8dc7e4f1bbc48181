#!/usr/bin/python3
"""An HTTP/1.1 server that answers by script and records what arrived.

Usage: scripted_http_peer.py [--cert PEM --key PEM] [--protocol HTTP/1.0]
                             [--connection-close] [--silent-close N]
                             [--idle-close S] [--silent-close-from K]
                             [--close-delay S]

Serves plain HTTP on a free loopback port and prints it as the first line of
standard output; with --cert and --key it also serves HTTPS on a second free
port and prints "tls <port>" next. Connections are kept alive, except with
--protocol HTTP/1.0 (python's own HTTP/1.0 server: every answer says
HTTP/1.0 and the connection ends after it) or --connection-close (HTTP/1.1
answers that carry "Connection: close" and end the connection) or
--silent-close N (HTTP/1.1 answers that say nothing of a close, yet the
connection ends after every N of them, requests that arrived behind them
unread), with --silent-close-from K only from the server's K-th answer
on, and --close-delay S ends it S seconds after the answer; with
--idle-close S a connection that waits S seconds for its
next request is ended (a kept connection's idle time-out). The request path
chooses the answer:

  /redirect?status=S&location=L&name=N&second=M
                       status S (default 302) with the header N (default
                       "Location") set to L, and a second such header set
                       to M when M is given
  /hops/N              302 to the relative "N-1" until /hops/0 answers 200
  /status/S?body=T     status S, no Location, with the body T (none
                       without it)
  /headers?N=V&...     200 with each query pair as a header field, in order
  /stall               nothing at all; the connection is held until the
                       client closes it (at most 60 s)
  /slow?ms=M           200 after M milliseconds
  /hold?close=C        200 once the "release" command comes (with C given,
                       "Connection: close", and the connection ends); its
                       log entry tells how many bytes of the connection's
                       next request had arrived meanwhile ("ahead")
                       (/slow and /hold count as in flight: the peer keeps
                       the largest number it had at once)
  /cut?size=N          announces N bytes, sends 10 and closes the connection
  /stall-body?size=N&sent=M
                       announces N bytes, sends M (default 10) and holds
                       the connection until the client closes it (at most
                       60 s); counted once the M bytes are out
  /encoded?coding=C&text=T&encoding=E&zeros=N&first=F
                       200 with the text T (or N zero bytes) compressed as
                       C: "gzip", "deflate" (zlib stream), "broken" (a gzip
                       header and garbage) or "none"; the header
                       "Content-Encoding: E" (default C), after a
                       "Content-Encoding: F" header when F is given
  /paced?size=N&kbps=R 200 with N bytes sent at R kbit/s, in 20 ms slices
  /trickle?size=N&ms=M&part=head
                       announces N bytes at once, then sends one byte of the
                       body every M milliseconds (default 500) until N or the
                       client closes; with part=head, the head itself comes
                       a byte at a time so
  /burst?size=N&first=F&bytes=B&ms=M
                       announces N bytes, sends F at once, then B more every
                       M milliseconds (default 900) until N or the client
                       closes; counted as stalled once the F bytes are out
  /pattern?size=N      200 with N bytes counting 0 to 250 over and over
  /endless             200 with a chunked body that never ends (until the
                       client closes)
  /oversized?file=F&prefix=P&size=N
                       200 to any Range, announcing N bytes (default P):
                       the first P bytes of the file F (all of it without
                       P), then bytes counting 0 to 250 until N or the
                       client closes
  anything else        200 with the body "ok" (no body for HEAD)

Every request is recorded with its method, path, scheme, header fields, body
and the number of its connection. Commands, one JSON object per line on
standard input, each answered by one JSON line:

  {"op": "log"}          -> {"log": [{"method", "path", "scheme", "headers",
                                      "body", "connection"}, ...]}
  {"op": "clear"}        -> {"ok": true}   (forgets the log and the peak)
  {"op": "peak"}         -> {"peak": n}
  {"op": "held"}         -> {"held": n}    (/hold requests waiting now)
  {"op": "ahead"}        -> {"ahead": n}   (the most bytes of a next request
                                            that arrived behind a /hold
                                            waiting now)
  {"op": "release"}      -> {"released": n}
  {"op": "connections"}  -> {"connections": n}  (accepted so far)
  {"op": "stalled"}      -> {"stalled": n}  (/stall-body answers begun)
  {"op": "sent"}         -> {"sent": n}     (/oversized body bytes written)
  {"op": "idle_closed"}  -> {"idle_closed": n}  (connections ended idle)

The server ends when its standard input closes.
"""
import argparse
import gzip
import http.server
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zlib

lock = threading.Condition()
log = []
state = {"connections": 0, "slow": 0, "peak": 0, "held": 0, "release": 0, "stalled": 0, "ahead": 0,
         "sent": 0, "idle_closed": 0, "answers": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "http"
    # Every answer ends its connection, saying so.
    close_each = False
    # Every this many answers end the connection without a word (0: never),
    # from the server's this many-th answer on.
    silent_close = 0
    silent_close_from = 1
    # Seconds between such an answer and its close.
    close_delay = 0

    def setup(self):
        super().setup()
        with lock:
            state["connections"] += 1
            self.number = state["connections"]
        self.answers = 0

    def log_message(self, *args):
        pass

    def log_error(self, format, *args):
        # The handler's own word for a connection that idled past --idle-close.
        if format.startswith("Request timed out"):
            with lock:
                state["idle_closed"] += 1

    def send_response(self, code, message=None):
        super().send_response(code, message)
        if self.close_each:
            self.send_header("Connection", "close")  # also ends the connection after the answer

    def hold(self):
        """Reads and drops what comes until the client closes (60 s at most)."""
        self.close_connection = True
        self.connection.settimeout(60)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def bytes_ahead(self):
        """Bytes already received after this request (a pipelined one)."""
        self.connection.setblocking(False)
        try:
            return len(self.rfile.peek(1))
        except (BlockingIOError, ssl.SSLWantReadError):
            return 0
        finally:
            self.connection.setblocking(True)

    def answer(self, status, fields=(), body=b""):
        self.send_response(status)
        for name, value in fields:
            self.send_header(name, value)
        if status >= 200 and status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)
        self.answers += 1
        with lock:
            state["answers"] += 1
            late = state["answers"] >= self.silent_close_from
        if late and self.silent_close and self.answers % self.silent_close == 0:
            self.close_connection = True
            if self.close_delay:
                self.wfile.flush()
                time.sleep(self.close_delay)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        entry = {"method": self.command, "path": self.path, "scheme": self.scheme,
                 "headers": {k: v for k, v in self.headers.items()},
                 "body": body.decode("latin-1"), "connection": self.number}
        with lock:
            log.append(entry)
        path = parts.path
        if path == "/redirect":
            fields = [(query.get("name", "Location"), query.get("location", ""))]
            if "second" in query:
                fields.append((query.get("name", "Location"), query["second"]))
            self.answer(int(query.get("status", "302")), fields)
        elif path.startswith("/hops/"):
            n = int(path[len("/hops/"):])
            if n == 0:
                self.answer(200, body=b"arrived")
            else:
                self.answer(302, [("Location", str(n - 1))])
        elif path == "/headers":
            self.answer(200, urllib.parse.parse_qsl(parts.query, keep_blank_values=True), b"ok")
        elif path.startswith("/status/"):
            self.answer(int(path[len("/status/"):]), body=query.get("body", "").encode("utf-8"))
        elif path == "/stall":
            self.hold()
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", query.get("size", "1000"))
            self.end_headers()
            self.wfile.write(b"x" * int(query.get("sent", "10")))
            self.wfile.flush()
            with lock:
                state["stalled"] += 1
            self.hold()
        elif path in ("/slow", "/hold"):
            with lock:
                state["slow"] += 1
                state["peak"] = max(state["peak"], state["slow"])
            if path == "/slow":
                time.sleep(int(query.get("ms", "100")) / 1000.0)
            else:
                with lock:
                    state["held"] += 1
                    generation = state["release"]
                    entry["ahead"] = 0
                    # What arrives behind it is looked at while it waits.
                    while state["release"] == generation:
                        entry["ahead"] = max(entry["ahead"], self.bytes_ahead())
                        state["ahead"] = max(state["ahead"], entry["ahead"])
                        lock.wait(0.01)
            with lock:
                state["slow"] -= 1
            self.answer(200, [("Connection", "close")] if "close" in query else [], b"slow")
        elif path == "/paced":
            size = int(query.get("size", "100000"))
            rate = max(int(query.get("kbps", "1000")), 1) * 1000 / 8.0  # bytes per second
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            start, sent = time.monotonic(), 0
            while sent < size and self.command != "HEAD":
                n = min(max(int(rate / 50), 1), size - sent)
                self.wfile.write(b"x" * n)
                self.wfile.flush()
                sent += n
                delay = start + sent / rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        elif path == "/trickle":
            self.close_connection = True
            size = int(query.get("size", "1000"))
            pause = int(query.get("ms", "500")) / 1000.0
            head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size
            try:
                if query.get("part") == "head":
                    for byte in head:
                        self.wfile.write(bytes([byte]))
                        time.sleep(pause)
                else:
                    self.wfile.write(head)
                for _ in range(size):
                    time.sleep(pause)
                    self.wfile.write(b"x")
            except OSError:
                pass
        elif path == "/burst":
            self.close_connection = True
            size = int(query.get("size", "1000"))
            sent = min(int(query.get("first", "0")), size)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                self.wfile.write(b"x" * sent)
                self.wfile.flush()
                with lock:
                    state["stalled"] += 1
                while sent < size:
                    time.sleep(int(query.get("ms", "900")) / 1000.0)
                    block = min(int(query.get("bytes", "128")), size - sent)
                    self.wfile.write(b"x" * block)
                    self.wfile.flush()
                    sent += block
            except OSError:
                pass
        elif path == "/pattern":
            size = int(query.get("size", "1000"))
            self.answer(200, body=(bytes(range(251)) * (size // 251 + 1))[:size])
        elif path == "/endless":
            self.close_connection = True
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            block = bytes(range(251)) * 256
            chunk = b"%X\r\n" % len(block) + block + b"\r\n"
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif path == "/oversized":
            self.close_connection = True
            with open(query["file"], "rb") as source:
                data = source.read(int(query["prefix"])) if "prefix" in query else source.read()
            size = int(query.get("size", len(data)))
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            filler = bytes(range(251)) * 256
            sent = 0
            try:
                while sent < size:
                    block = (data if data else filler)[:size - sent]
                    data = b""
                    self.wfile.write(block)
                    sent += len(block)
                    with lock:
                        state["sent"] += len(block)
            except OSError:
                pass
        elif path == "/encoded":
            coding = query.get("coding", "gzip")
            plain = b"\0" * int(query["zeros"]) if "zeros" in query else query.get("text", "").encode()
            if coding == "gzip":
                data = gzip.compress(plain) if plain else b""
            elif coding == "deflate":
                data = zlib.compress(plain)
            elif coding == "broken":
                data = gzip.compress(plain)[:10] + b"this is not deflate data"
            else:
                data = plain
            fields = [("Content-Encoding", query["first"])] if "first" in query else []
            fields.append(("Content-Encoding", query.get("encoding", coding)))
            self.answer(200, fields, data)
        elif path == "/cut":
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Length", query.get("size", "1000"))
            self.end_headers()
            self.wfile.write(b"x" * 10)
        else:
            self.answer(200, body=b"ok")

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = handle_any


class TlsHandler(Handler):
    scheme = "https"

    def setup(self):
        # The handshake runs here, on the connection's own thread.
        self.request.do_handshake()
        super().setup()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        pass  # clients that refuse our certificate, or go away


def serve(handler, context=None):
    server = Server(("127.0.0.1", 0), handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def command(line):
    request = json.loads(line)
    op = request.get("op")
    with lock:
        if op == "log":
            return {"log": list(log)}
        if op == "clear":
            log.clear()
            state["peak"] = 0
            return {"ok": True}
        if op == "peak":
            return {"peak": state["peak"]}
        if op == "connections":
            return {"connections": state["connections"]}
        if op == "stalled":
            return {"stalled": state["stalled"]}
        if op == "sent":
            return {"sent": state["sent"]}
        if op == "idle_closed":
            return {"idle_closed": state["idle_closed"]}
        if op == "held":
            return {"held": state["held"]}
        if op == "ahead":
            return {"ahead": state["ahead"]}
        if op == "release":
            released = state["held"]
            state["held"] = 0
            state["ahead"] = 0
            state["release"] += 1
            lock.notify_all()
            return {"released": released}
    return {"error": "unknown op"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--protocol", choices=("HTTP/1.0", "HTTP/1.1"), default="HTTP/1.1")
    parser.add_argument("--connection-close", action="store_true")
    parser.add_argument("--silent-close", type=int, default=0)
    parser.add_argument("--idle-close", type=float)
    parser.add_argument("--silent-close-from", type=int, default=1)
    parser.add_argument("--close-delay", type=float, default=0)
    args = parser.parse_args()
    Handler.protocol_version = args.protocol
    Handler.close_each = args.connection_close
    Handler.silent_close = args.silent_close
    Handler.timeout = args.idle_close
    Handler.silent_close_from = args.silent_close_from
    Handler.close_delay = args.close_delay
    print(serve(Handler), flush=True)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        print("tls", serve(TlsHandler, context), flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(command(line)), flush=True)


if __name__ == "__main__":
    main()

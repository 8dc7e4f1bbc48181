#!/usr/bin/python3
"""A sink for instrumentation batches posted over HTTP/1.1.

Usage: instrumentation_sink.py [--out FILE] | --self-check

Serves plain HTTP on a free loopback port and prints it as the first line
of standard output. Every request, whatever its method and path, is
recorded as one JSON object {"method", "path", "headers", "body", "status"}
(headers as a list of [name, value] pairs in arrival order, body as text,
status the answer given or null when none was) and, with --out, appended to
FILE as one JSON line. How it answers is its mode:

  ok       200 with an empty body (the default)
  status   the given status with an empty body, for example 500
  stall    reads the request and never answers; the connection is held
           until the client closes it (at most 60 s)
  refuse   closes its listening socket, so that connections are refused;
           the next other mode listens on the same port again

A mode may be limited to the next N requests, after which "ok" returns.

Commands, one JSON object per line on standard input, each answered by one
JSON line:

  {"op": "mode", "mode": m, "status": s, "count": n}  -> {"ok": true}
  {"op": "wait", "count": k, "timeout": s}  -> {"count": n} once n >= k
                                               requests arrived, or after
                                               the timeout
  {"op": "log"}                             -> {"log": [...]}
  {"op": "clear"}                           -> {"ok": true}

The server ends when its standard input closes.
"""
import argparse
import http.server
import json
import socket
import sys
import threading
import urllib.error
import urllib.request

lock = threading.Condition()
log = []
state = {"mode": "ok", "status": 200, "left": None, "out": None}


def take_mode():
    """The mode for the request that just arrived; counts limited modes down."""
    with lock:
        mode, status = state["mode"], state["status"]
        if state["left"] is not None:
            state["left"] -= 1
            if state["left"] <= 0:
                state["mode"], state["left"] = "ok", None
        return mode, status


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        mode, status = take_mode()
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body, "status": None if mode == "stall" else (status if mode == "status" else 200)}
        with lock:
            log.append(entry)
            if state["out"]:
                with open(state["out"], "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry) + "\n")
            lock.notify_all()
        if mode == "stall":
            self.connection.settimeout(60)
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        self.send_response(entry["status"])
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_POST = do_GET = do_PUT = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Listener:
    """The HTTP server on one port, which can stop listening and listen again."""

    def __init__(self):
        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.start()

    def start(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def refuse(self):
        if self.server is None:
            return
        self.server.shutdown()
        self.server.server_close()
        self.server = None

    def listen(self):
        if self.server is not None:
            return
        self.server = Server(("127.0.0.1", self.port), Handler)
        self.start()


def command(listener, request):
    op = request.get("op")
    if op == "mode":
        mode = request.get("mode", "ok")
        if mode == "refuse":
            listener.refuse()
        else:
            listener.listen()
        with lock:
            state["mode"], state["status"] = mode, int(request.get("status", 200))
            state["left"] = request.get("count")
        return {"ok": True}
    if op == "wait":
        want, timeout = int(request.get("count", 1)), float(request.get("timeout", 10))
        with lock:
            lock.wait_for(lambda: len(log) >= want, timeout)
            return {"count": len(log)}
    if op == "log":
        with lock:
            return {"log": list(log)}
    if op == "clear":
        with lock:
            log.clear()
        return {"ok": True}
    return {"error": "unknown op"}


def serve(out):
    state["out"] = out
    listener = Listener()
    print(listener.port, flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = command(listener, json.loads(line))
        except (ValueError, OSError) as failure:
            answer = {"error": str(failure)}
        print(json.dumps(answer), flush=True)
    listener.refuse()


def self_check():
    """Runs the sink in this process and checks every mode with urllib."""
    listener = Listener()
    url = "http://127.0.0.1:%d/sink/ESN-1" % listener.port

    def post(timeout=5):
        request = urllib.request.Request(url, data=b'[["a",1]]', headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return answer.status
        except urllib.error.HTTPError as failure:
            return failure.code
        except (urllib.error.URLError, OSError) as failure:
            return type(getattr(failure, "reason", failure)).__name__

    assert post() == 200
    command(listener, {"op": "mode", "mode": "status", "status": 500, "count": 1})
    assert post() == 500
    assert post() == 200
    command(listener, {"op": "mode", "mode": "stall", "count": 1})
    assert post(timeout=0.5) in ("timeout", "TimeoutError", "socket.timeout"), "a stalled request times out"
    command(listener, {"op": "mode", "mode": "refuse"})
    assert post() == "ConnectionRefusedError"
    command(listener, {"op": "mode", "mode": "ok"})
    assert post() == 200
    entries = command(listener, {"op": "log"})["log"]
    assert [e["status"] for e in entries] == [200, 500, 200, None, 200], entries
    first = entries[0]
    assert first["method"] == "POST" and first["path"] == "/sink/ESN-1" and first["body"] == '[["a",1]]'
    assert ["Content-Type", "application/json"] in first["headers"]
    assert command(listener, {"op": "wait", "count": 5, "timeout": 1}) == {"count": 5}
    listener.refuse()
    print("instrumentation sink self-check passed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out")
    parser.add_argument("--self-check", action="store_true")
    args = parser.parse_args()
    if args.self_check:
        self_check()
    else:
        serve(args.out)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The live-TV guide and recommendation service for tests, over HTTPS.

Usage: norva_peer.py --cert PEM --key PEM [--port N]

Serves HTTPS on 127.0.0.1 (port 0, the default, picks a free one) and prints
the port as the first line of its standard output. It answers the service's
REST interface, paths under /openapi/service/norva/ and the one path
/openapi/service/concierge/combination, from a corpus of answers made by
norva_corpus.py; an operation is named by its path after the service prefix
with "/" as "." ("browse.guide", "channel.gallery", "auth.seedkey"); a path
that carries an identifier names it without the identifier
("browse.content" for browse/content/<id>, "browse.series" for
browse/content/<id>/series, "browse.person" for browse/person/<id>). Any
other path (an upload host's, say) is the operation "other" and answers
{"rsp": {"stat": "ok"}}.

Every request but the seed key's, the local time's and the server URL's must
carry the header Token, which the peer recomputes from the session it
handed out: session id + "+" + user id + "+" + the SHA-1 hex of seed key +
"+" + secret. A wrong or missing Token gets 401 and no body ("token" false in
the log). Answers go gzip-compressed (Content-Encoding: gzip) to a request
whose Accept-Encoding names gzip.

Behaviours, per operation (or "<name>:<id>" for one identifier), set with
"answer": "ok" (the corpus answer), "nonjson" (a text that is not JSON),
"error" (an error envelope, code 105), {"status": S} (that status, no
body), {"status": S, "body": B}, {"delay": ms} (the ok answer after ms
milliseconds), {"hold": true} (the ok answer once "release" comes, or after
60 s), "reset" (the connection is cut without an answer), or
{"corpus": name} (another corpus answer, such as "channel.gallery:NEW").

Configuration (merged by "set"): "secret" (default "secret-1"), "session":
{"id", "user", "seedkey", "expired"}, "offset" (the local-time answer's
difference, "+09:00" by default).

Commands, one JSON object per line on standard input, each answered by one
JSON line:
  {"op": "answer", "name": n, "behaviour": b}  -> {"ok": true}
  {"op": "set", "config": {...}}               -> {"ok": true}
  {"op": "log"}                                -> {"log": [entry, ...]}
  {"op": "clear"}                              -> {"ok": true}  (log and behaviours)
  {"op": "wait", "count": k, "timeout": s}     -> {"count": k'}
  {"op": "held"}                               -> {"held": n}
  {"op": "connections"}                        -> {"connections": n}  (accepted so far)
  {"op": "release"}                            -> {"released": n}
  {"op": "corpus", "name": n}                  -> {"answer": the corpus answer}
  {"op": "reading", "name": n, "offset": o}    -> {"reading": what a client reads of it}
A log entry holds "name", "ident", "method", "path", "rawQuery", "headers"
([name, value] pairs in arrival order), "body", "token" (true, false, or
null where none is asked), "gzip" and "status".

The server ends when its standard input closes.
"""

import argparse
import gzip
import hashlib
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import norva_corpus  # noqa: E402

SERVICE = "/openapi/service/norva/"
CONCIERGE = "/openapi/service/concierge/"
NO_TOKEN = {"auth.seedkey", "conf.localtime", "conf.server"}
MAX_BODY = 64 << 20

lock = threading.Condition()
log = []
behaviours = {}
config = {
    "secret": "secret-1",
    "session": {"id": "sid-7", "user": "uid-3", "seedkey": "seed-42", "expired": "2026-12-31 23:59:59"},
    "offset": "+09:00",
}
state = {"release": 0, "held": 0, "connections": 0}


def classify(path):
    """(name, identifier) of a request path."""
    if path.startswith(CONCIERGE):
        return "concierge." + path[len(CONCIERGE):].replace("/", "."), ""
    if not path.startswith(SERVICE):
        return "other", ""
    rest = path[len(SERVICE):]
    parts = rest.split("/")
    if parts[:2] == ["browse", "content"] and len(parts) == 4 and parts[3] == "series":
        return "browse.series", urllib.parse.unquote(parts[2])
    if parts[:2] == ["browse", "content"] and len(parts) == 3 and parts[2] != "list":
        return "browse.content", urllib.parse.unquote(parts[2])
    if parts[:2] == ["browse", "person"] and len(parts) == 3:
        return "browse.person", urllib.parse.unquote(parts[2])
    return ".".join(parts), ""


def expected_token():
    s = config["session"]
    digest = hashlib.sha1((s["seedkey"] + "+" + config["secret"]).encode()).hexdigest()
    return s["id"] + "+" + s["user"] + "+" + digest


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def setup(self):
        with lock:
            state["connections"] += 1
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", gzipped=False):
        self.send_response(status)
        if body:
            self.send_header("Content-Type", "application/json; charset=utf-8")
        if gzipped:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def reset(self):
        # Close with RST: no answer at all.
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def hold(self):
        # "release" counts its requests off at once: a released handler that
        # has not yet woken must not pass for the next request being held.
        with lock:
            state["held"] += 1
            generation = state["release"]
            lock.notify_all()
            if not lock.wait_for(lambda: state["release"] != generation, timeout=60):
                state["held"] -= 1

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length > MAX_BODY:
            self.close_connection = True
            return self.answer(413)
        body = self.rfile.read(length) if length > 0 else b""
        parts = urllib.parse.urlsplit(self.path)
        name, ident = classify(parts.path)
        accepts = ",".join(v for k, v in self.headers.items() if k.lower() == "accept-encoding")
        gzipped = "gzip" in accepts
        entry = {"name": name, "ident": ident, "method": self.command, "path": parts.path,
                 "rawQuery": parts.query, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace"), "token": None, "gzip": gzipped, "status": None}
        needs_token = name != "other" and name not in NO_TOKEN
        with lock:
            if needs_token:
                entry["token"] = self.headers.get("Token") == expected_token()
            log.append(entry)
            lock.notify_all()
            behaviour = behaviours.get(name + ":" + ident, behaviours.get(name, "ok"))
        if entry["token"] is False:
            entry["status"] = 401
            return self.answer(401)
        if behaviour == "reset":
            entry["status"] = 0
            return self.reset()
        corpus = name
        if isinstance(behaviour, dict):
            if behaviour.get("hold"):
                self.hold()
            if "delay" in behaviour:
                time.sleep(float(behaviour["delay"]) / 1000)
            if "status" in behaviour:
                entry["status"] = int(behaviour["status"])
                return self.answer(entry["status"], behaviour.get("body", "").encode("utf-8"))
            corpus = behaviour.get("corpus", name)
        if behaviour == "nonjson":
            text = "<html>not JSON</html>"
        elif behaviour == "error":
            text = json.dumps({"rsp": {"stat": "fail", "err": {"code": "105", "msg": "refused"}}})
        else:
            with lock:
                text = json.dumps(norva_corpus.answer(corpus, config), ensure_ascii=False)
        data = text.encode("utf-8")
        if gzipped:
            data = gzip.compress(data)
        entry["status"] = 200
        self.answer(200, data, gzipped)

    do_GET = do_PUT = do_DELETE = do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate, or go away


def command(line):
    request = json.loads(line)
    op = request.get("op")
    with lock:
        if op == "answer":
            behaviours[request["name"]] = request["behaviour"]
            return {"ok": True}
        if op == "set":
            config.update(request["config"])
            return {"ok": True}
        if op == "log":
            return {"log": list(log)}
        if op == "clear":
            log.clear()
            behaviours.clear()
            return {"ok": True}
        if op == "held":
            return {"held": state["held"]}
        if op == "connections":
            return {"connections": state["connections"]}
        if op == "wait":
            lock.wait_for(lambda: len(log) >= int(request["count"]), timeout=float(request.get("timeout", 10)))
            return {"count": len(log)}
        if op == "release":
            held = state["held"]
            state["held"] = 0
            state["release"] += 1
            lock.notify_all()
            return {"released": held}
        if op == "corpus":
            return {"answer": norva_corpus.answer(request["name"], config)}
        if op == "reading":
            return {"reading": norva_corpus.reading(request["name"], request.get("offset", config["offset"]),
                                                    config)}
    return {"error": "unknown op"}


def main():
    parser = argparse.ArgumentParser(description="live-TV service test peer")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = command(line)
        except (ValueError, KeyError, TypeError) as error:
            reply = {"error": str(error)}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Time sources for tests: web servers whose HTTP answers carry a Date header
(RFC 9110 section 6.6.1, IMF-fixdate) and an NTP server (RFC 5905, server
mode 4 answering client mode 3), each with chosen faults.

    time_sources.py [--http ADDRESS]... [--ntp ADDRESS]

The web servers listen on port 80 of each ADDRESS, the NTP server on UDP
port 123 of its ADDRESS (fixed ports: run it in a network namespace of its
own). It prints 80 as its first line once everything listens, then takes
commands, one JSON object per line on standard input, each answered by one
JSON line:

  {"op": "http", "address": a, "behaviour": {...}}  -> {"ok": true}
      {"offset": s}       Date is the clock + s seconds (the default, s = 0)
      {"lines": [...]}    these header lines instead of the Date line
      {"close": true}     close the connection without an answer
      {"hold": true}      read the request, never answer
      {"delay": s}        answer after s seconds
  {"op": "ntp", "behaviour": {...}}                 -> {"ok": true}
      {"offset": s}       transmit time = the clock + s seconds (default 0)
      {"leap": n, "version": n, "mode": n, "stratum": n}
                          header fields (default 0, the request's, 4, 2)
      {"originate": "wrong"}  an originate stamp that is not the request's
      {"transmit": 0}     an all-zero transmit stamp
      {"length": n}       send only (or more than) n bytes
      {"delay": s}        answer after s seconds
      {"only_first": true} answer the first request only, ignore the rest
      {"drop": true}      never answer
  {"op": "log"}   -> {"http": [address, ...], "ntp": [[version, mode], ...]}
  {"op": "wait", "kind": "http"|"ntp", "count": k, "timeout": s}
                  -> {"count": k'} once k' >= k, or after the timeout

It ends when its standard input closes.
"""
import argparse
import email.utils
import json
import socket
import struct
import sys
import threading
import time

NTP_TO_UNIX = 2208988800


def ntp_stamp(unix_seconds):
    whole = int(unix_seconds)
    fraction = int((unix_seconds - whole) * (1 << 32)) & 0xFFFFFFFF
    return struct.pack("!II", (whole + NTP_TO_UNIX) & 0xFFFFFFFF, fraction)


class Peer:
    def __init__(self):
        self.http = {}
        self.ntp = {}
        self.log = {"http": [], "ntp": []}
        self.ntp_seen = 0
        self.cond = threading.Condition()

    def record(self, kind, entry):
        with self.cond:
            self.log[kind].append(entry)
            self.cond.notify_all()

    # HTTP: one request a connection, answered with the behaviour's headers.
    def serve_http(self, listener, address):
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=self.answer_http, args=(connection, address), daemon=True).start()

    def answer_http(self, connection, address):
        with connection:
            connection.settimeout(10)
            request = b""
            try:
                while b"\r\n\r\n" not in request and len(request) < 65536:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return
                    request += chunk
            except OSError:
                return
            self.record("http", address)
            with self.cond:
                behaviour = dict(self.http.get(address, {}))
            if behaviour.get("close"):
                return
            if behaviour.get("hold"):
                time.sleep(30)
                return
            time.sleep(float(behaviour.get("delay", 0)))
            lines = behaviour.get("lines")
            if lines is None:
                lines = ["Date: " + email.utils.formatdate(time.time() + behaviour.get("offset", 0), usegmt=True)]
            head = "HTTP/1.1 200 OK\r\n" + "".join(line + "\r\n" for line in lines)
            head += "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
            try:
                connection.sendall(head.encode("latin-1"))
            except OSError:
                pass

    # NTP: one answer a request, after the behaviour's delay.
    def serve_ntp(self, sock):
        while True:
            request, client = sock.recvfrom(1024)
            if len(request) < 48:
                continue
            version = (request[0] >> 3) & 7
            mode = request[0] & 7
            with self.cond:
                behaviour = dict(self.ntp)
                self.ntp_seen += 1
                first = self.ntp_seen == 1
            self.record("ntp", [version, mode])
            if mode != 3 or behaviour.get("drop") or (behaviour.get("only_first") and not first):
                continue
            answer = self.ntp_answer(request, behaviour)
            delay = float(behaviour.get("delay", 0))
            if delay > 0:
                threading.Timer(delay, sock.sendto, (answer, client)).start()
            else:
                sock.sendto(answer, client)

    @staticmethod
    def ntp_answer(request, behaviour):
        now = time.time() + behaviour.get("offset", 0)
        leap = behaviour.get("leap", 0)
        version = behaviour.get("version", (request[0] >> 3) & 7)
        mode = behaviour.get("mode", 4)
        first = bytes([(leap << 6) | (version << 3) | mode, behaviour.get("stratum", 2), 6, 0xEC])
        originate = request[40:48]
        if behaviour.get("originate") == "wrong":
            originate = bytes(b ^ 0xFF for b in originate)
        transmit = ntp_stamp(now) if behaviour.get("transmit", 1) else bytes(8)
        answer = (first + struct.pack("!II", 0, 0) + b"TEST" + ntp_stamp(now - 1) + originate + ntp_stamp(now) +
                  transmit)
        length = behaviour.get("length", 48)
        return (answer + bytes(max(0, length - 48)))[:length]

    def command(self, cmd):
        op = cmd.get("op")
        if op == "http":
            with self.cond:
                self.http[cmd["address"]] = cmd.get("behaviour", {})
            return {"ok": True}
        if op == "ntp":
            with self.cond:
                self.ntp = cmd.get("behaviour", {})
                self.ntp_seen = 0
            return {"ok": True}
        if op == "log":
            with self.cond:
                return json.loads(json.dumps(self.log))
        if op == "wait":
            deadline = time.monotonic() + float(cmd.get("timeout", 10))
            with self.cond:
                while len(self.log[cmd["kind"]]) < int(cmd["count"]):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.cond.wait(left)
                return {"count": len(self.log[cmd["kind"]])}
        return {"error": "unknown op %r" % op}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--http", action="append", default=[])
    parser.add_argument("--ntp")
    args = parser.parse_args()
    peer = Peer()
    for address in args.http:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, 80))
        listener.listen(16)
        threading.Thread(target=peer.serve_http, args=(listener, address), daemon=True).start()
    if args.ntp:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((args.ntp, 123))
        threading.Thread(target=peer.serve_ntp, args=(sock,), daemon=True).start()
    print(80, flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = peer.command(json.loads(line))
        except (ValueError, KeyError) as error:
            reply = {"error": str(error)}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()

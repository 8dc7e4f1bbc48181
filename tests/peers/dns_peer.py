#!/usr/bin/python3
"""A small authoritative DNS server for tests, written from RFC 1035.

It serves UDP and TCP on one loopback port (port 0 picks a free one) and
prints that port as the first line of its standard output. Every name is
answered as its behaviour says; a behaviour is a JSON object:

  {"a": ["10.0.0.1", ...]}   A records (an empty list answers NODATA)
  {"count": 100}             that many generated A records 10.0.x.y
  {"ttl": 60}                TTL in seconds of every record (default 60)
  {"ttls": [5, 3, ...]}      per-record TTLs instead
  {"cname": "real.test"}     answer a CNAME to that name before the A records
  {"rcode": 3}               answer with that RCODE (3 NXDOMAIN, 2 SERVFAIL ...)
  {"drop": true}             never answer
  {"delay": 0.2}             answer after that many seconds
  {"hold": true}             keep answers back until the "release" command

Names without a behaviour of their own get the behaviour set for "*", and
NXDOMAIN when there is none. Queries of another type than A for a
known name get NODATA. A UDP answer longer than 512 bytes goes out truncated
(TC set, no records), so that the client asks again over TCP.

Behaviours come from a JSON file given with --config ({"name": behaviour})
and from commands, one JSON object per line on standard input, each answered
by one JSON line on standard output:

  {"op": "set", "name": n, "behaviour": {...}}  -> {"ok": true}
  {"op": "release", "name": n}                  -> {"released": k}
  {"op": "count", "name": n}                    -> {"count": k}  (A queries)
  {"op": "wait", "name": n, "count": k, "timeout": s}
                                                -> {"count": k'} once k' >= k,
                                                   or after the timeout
  {"op": "log"}                                 -> {"log": [...]}
  {"op": "clear"}                               -> {"ok": true}

The server ends when its standard input closes.
"""

import argparse
import json
import socket
import struct
import sys
import threading
import time

TYPE_A = 1
TYPE_CNAME = 5
CLASS_IN = 1
UDP_LIMIT = 512


class FormatError(Exception):
    pass


def read_name(msg, pos):
    """Reads a domain name at pos; returns (name, position after it)."""
    labels = []
    end = None
    jumps = 0
    while True:
        if pos >= len(msg):
            raise FormatError("name runs past the message")
        length = msg[pos]
        if length & 0xC0 == 0xC0:
            if pos + 1 >= len(msg) or jumps > 16:
                raise FormatError("bad compression pointer")
            if end is None:
                end = pos + 2
            pos = ((length & 0x3F) << 8) | msg[pos + 1]
            jumps += 1
            continue
        if length & 0xC0:
            raise FormatError("unknown label type")
        pos += 1
        if length == 0:
            break
        labels.append(msg[pos:pos + length].decode("ascii", "replace"))
        pos += length
    return ".".join(labels), (end if end is not None else pos)


def encode_name(name):
    out = bytearray()
    for label in name.rstrip(".").split("."):
        if label:
            raw = label.encode("ascii")
            out.append(len(raw))
            out += raw
    out.append(0)
    return bytes(out)


def parse_query(msg):
    if len(msg) < 12:
        raise FormatError("short header")
    qid, flags, qdcount = struct.unpack("!HHH", msg[:6])
    if qdcount != 1:
        raise FormatError("one question expected")
    name, pos = read_name(msg, 12)
    if pos + 4 > len(msg):
        raise FormatError("short question")
    qtype, qclass = struct.unpack("!HH", msg[pos:pos + 4])
    return qid, flags, name, qtype, qclass, msg[12:pos + 4]


def record(owner, rtype, ttl, rdata):
    return owner + struct.pack("!HHIH", rtype, CLASS_IN, ttl, len(rdata)) + rdata


def build_answer(qid, rd, question, name, qtype, behaviour):
    rcode = behaviour.get("rcode", 0) if behaviour is not None else 3
    records = []
    if behaviour is not None and rcode == 0:
        owner = b"\xc0\x0c"  # pointer to the question's name
        ttl = int(behaviour.get("ttl", 60))
        cname = behaviour.get("cname")
        if cname:
            target = encode_name(cname)
            records.append(record(owner, TYPE_CNAME, ttl, target))
            owner = target
        if qtype == TYPE_A:
            addresses = list(behaviour.get("a", []))
            for i in range(int(behaviour.get("count", 0))):
                addresses.append("10.0.%d.%d" % (i // 250, i % 250 + 1))
            ttls = behaviour.get("ttls", [])
            for i, address in enumerate(addresses):
                rttl = int(ttls[i]) if i < len(ttls) else ttl
                records.append(record(owner, TYPE_A, rttl, socket.inet_aton(address)))
    # QR, authoritative, the client's RD echoed, recursion available.
    flags = 0x8000 | 0x0400 | rd | 0x0080 | (rcode & 0xF)
    header = struct.pack("!HHHHHH", qid, flags, 1, len(records), 0, 0)
    return header + question + b"".join(records)


class Peer:
    def __init__(self, behaviours):
        self.behaviours = {k.lower().rstrip("."): v for k, v in behaviours.items()}
        self.log = []
        self.held = {}
        self.cond = threading.Condition()
        self.out_lock = threading.Lock()

    def a_count(self, name):
        name = name.lower().rstrip(".")
        return sum(1 for e in self.log if e["name"] == name and e["type"] == TYPE_A)

    def answer(self, msg, proto, send):
        """Handles one query; send(bytes) delivers the answer."""
        try:
            qid, flags, name, qtype, qclass, question = parse_query(msg)
        except FormatError:
            if len(msg) >= 2:
                send(struct.pack("!HHHHHH", struct.unpack("!H", msg[:2])[0], 0x8001, 0, 0, 0, 0))
            return
        key = name.lower().rstrip(".")
        with self.cond:
            behaviour = self.behaviours.get(key, self.behaviours.get("*"))
            self.log.append({"name": key, "type": qtype, "proto": proto, "t": time.monotonic()})
            self.cond.notify_all()
        if behaviour is not None and behaviour.get("drop"):
            return
        if qclass != CLASS_IN:
            behaviour = {"rcode": 4}
        reply = build_answer(qid, flags & 0x0100, question, name, qtype, behaviour)
        if proto == "udp" and len(reply) > UDP_LIMIT:
            # Truncated: header with TC and the question only.
            hdr = struct.unpack("!HHHHHH", reply[:12])
            reply = struct.pack("!HHHHHH", hdr[0], hdr[1] | 0x0200, 1, 0, 0, 0) + question
        if behaviour is not None and behaviour.get("hold"):
            with self.cond:
                self.held.setdefault(key, []).append((reply, send))
            return
        delay = float(behaviour.get("delay", 0)) if behaviour else 0.0
        if delay > 0:
            threading.Timer(delay, send, (reply,)).start()
        else:
            send(reply)

    def command(self, cmd):
        op = cmd.get("op")
        if op == "set":
            with self.cond:
                self.behaviours[cmd["name"].lower().rstrip(".")] = cmd["behaviour"]
            return {"ok": True}
        if op == "release":
            with self.cond:
                waiting = self.held.pop(cmd["name"].lower().rstrip("."), [])
            for reply, send in waiting:
                send(reply)
            return {"released": len(waiting)}
        if op == "count":
            with self.cond:
                return {"count": self.a_count(cmd["name"])}
        if op == "wait":
            deadline = time.monotonic() + float(cmd.get("timeout", 10))
            with self.cond:
                while self.a_count(cmd["name"]) < int(cmd["count"]):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.cond.wait(left)
                return {"count": self.a_count(cmd["name"])}
        if op == "log":
            with self.cond:
                return {"log": list(self.log)}
        if op == "clear":
            with self.cond:
                self.log.clear()
            return {"ok": True}
        return {"error": "unknown op"}


def serve_udp(peer, sock):
    while True:
        try:
            msg, addr = sock.recvfrom(65535)
        except OSError:
            return

        def send(reply, addr=addr):
            try:
                sock.sendto(reply, addr)
            except OSError:
                pass

        peer.answer(msg, "udp", send)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve_tcp_connection(peer, conn):
    lock = threading.Lock()

    def send(reply):
        with lock:
            try:
                conn.sendall(struct.pack("!H", len(reply)) + reply)
            except OSError:
                pass

    with conn:
        while True:
            size = recv_exact(conn, 2)
            if size is None:
                return
            msg = recv_exact(conn, struct.unpack("!H", size)[0])
            if msg is None:
                return
            peer.answer(msg, "tcp", send)


def serve_tcp(peer, sock):
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        threading.Thread(target=serve_tcp_connection, args=(peer, conn), daemon=True).start()


def bind_pair(host, port):
    """A UDP and a TCP socket on the same port; port 0 picks a free one."""
    for _ in range(50):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((host, port))
        chosen = udp.getsockname()[1]
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            tcp.bind((host, chosen))
        except OSError:
            udp.close()
            tcp.close()
            if port:
                raise
            continue
        tcp.listen(16)
        return udp, tcp, chosen
    raise OSError("no port free for both UDP and TCP")


def main():
    parser = argparse.ArgumentParser(description="DNS test peer")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--config", help="JSON file mapping names to behaviours")
    args = parser.parse_args()
    behaviours = {}
    if args.config:
        with open(args.config) as f:
            behaviours = json.load(f)
    peer = Peer(behaviours)
    try:
        udp, tcp, port = bind_pair(args.host, args.port)
    except OSError as error:
        sys.exit("dns_peer: cannot listen on %s port %d: %s" % (args.host, args.port, error))
    threading.Thread(target=serve_udp, args=(peer, udp), daemon=True).start()
    threading.Thread(target=serve_tcp, args=(peer, tcp), daemon=True).start()
    print(port, flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            reply = peer.command(json.loads(line))
        except (ValueError, KeyError, TypeError) as e:
            reply = {"error": str(e)}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()

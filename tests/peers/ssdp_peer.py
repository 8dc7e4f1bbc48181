#!/usr/bin/python3
"""An SSDP peer for tests, written from the UPnP Device Architecture 1.0
(SSDP over UDP multicast 239.255.255.250) with the standard library only.

It joins the SSDP group on the interface that holds --address, listens on
the SSDP port (--ssdp-port, 1900 by default) and on a unicast socket of its
own, and records every datagram that either receives from others. Its
first line of standard output is the unicast socket's port. Commands, one JSON object per
line on standard input, each answered by one JSON line:

  {"op": "send", "text": t}                   -> {"ok": true}
      sends t to the SSDP group from the unicast socket
  {"op": "send", "text": t, "to": "ip:port"}  -> {"ok": true}
      sends t to that address from the unicast socket
  {"op": "burst", "text": t, "count": n}      -> {"ok": true}
      sends t to the group n times; with "numbered": true, each copy has
      every "{n}" in t replaced by its number (0 to n - 1)
  {"op": "wait", "match": s, "count": k, "timeout": secs}
      -> {"messages": [{"from": "ip:port", "at": secs, "text": t}, ...]}
         the datagrams received so far whose text contains s, once there
         are k of them or the timeout has passed; "at" counts from the
         last "clear" (or the start) to the datagram's arrival, as the
         kernel stamped it (however late the peer reads it)
  {"op": "clear"}                             -> {"ok": true}

The peer ends when its standard input closes.
"""

import argparse
import json
import select
import socket
import struct
import sys
import threading
import time

GROUP = "239.255.255.250"
# Linux's SO_TIMESTAMPNS (also the ancillary message's type): each datagram
# carries the system time of its arrival as two 64-bit numbers.
SO_TIMESTAMPNS = 35
ARRIVAL = struct.Struct("qq")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--ssdp-port", type=int, default=1900)
    args = parser.parse_args()

    group_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    group_sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    group_sock.bind(("", args.ssdp_port))
    membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(args.address))
    group_sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)

    unicast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    unicast.bind((args.address, 0))
    unicast.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.address))
    unicast.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 4)

    for sock in (group_sock, unicast):
        sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)

    lock = threading.Condition()
    received = []
    # Arrival stamps are of the system clock.
    start = [time.time()]

    # What the peer sends to the group comes back to its group socket; only
    # the others' datagrams are recorded, so that a copy of its own never
    # passes for one of theirs.
    own = unicast.getsockname()

    def receive():
        while True:
            ready, _, _ = select.select([group_sock, unicast], [], [])
            for sock in ready:
                data, ancillary, _, sender = sock.recvmsg(65536, socket.CMSG_SPACE(ARRIVAL.size))
                if sender == own:
                    continue
                arrived = time.time()
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= ARRIVAL.size:
                        seconds, nanoseconds = ARRIVAL.unpack_from(value)
                        arrived = seconds + nanoseconds / 1e9
                with lock:
                    received.append({"from": "%s:%d" % sender, "at": round(arrived - start[0], 3),
                                     "text": data.decode("utf-8", "replace")})
                    lock.notify_all()

    threading.Thread(target=receive, daemon=True).start()
    print(unicast.getsockname()[1], flush=True)

    for line in sys.stdin:
        command = json.loads(line)
        op = command.get("op")
        if op == "send" or op == "burst":
            text = command["text"]
            data = text.encode("utf-8")
            if "to" in command:
                host, port = command["to"].rsplit(":", 1)
                target = (host, int(port))
            else:
                target = (GROUP, args.ssdp_port)
            for number in range(command.get("count", 1)):
                if command.get("numbered"):
                    data = text.replace("{n}", str(number)).encode("utf-8")
                unicast.sendto(data, target)
            answer = {"ok": True}
        elif op == "wait":
            deadline = time.monotonic() + command.get("timeout", 10)
            with lock:
                while True:
                    found = [m for m in received if command.get("match", "") in m["text"]]
                    left = deadline - time.monotonic()
                    if len(found) >= command.get("count", 1) or left <= 0:
                        break
                    lock.wait(left)
            answer = {"messages": found}
        elif op == "clear":
            with lock:
                received.clear()
                start[0] = time.time()
            answer = {"ok": True}
        else:
            answer = {"error": "unknown op"}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()

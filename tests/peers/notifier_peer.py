#!/usr/bin/python3
"""The TV's local-content notifier: a UNIX stream socket server that sends
fixed 132-byte records to the one client that connects.

Record: int32 action in native byte order (0 attaches a path, anything else
detaches it), then 128 bytes of path, NUL-padded.

Usage: notifier_peer.py <socket-path>
Prints "1" once listening (the readiness line of the test harness, which
expects a port), then takes one command per line on standard input and
answers "ok" (or "error <why>"):
  accept                 waits up to 10 s for the client
  send <action> <path>   one record
  nonul <action>         a record whose 128 path bytes hold no NUL
  split <action> <path>  one record in three pieces, 300 ms apart
  close                  closes the client connection
"""

import os
import socket
import struct
import sys
import time


def record(action, path_bytes):
    return struct.pack("=i", action) + path_bytes.ljust(128, b"\0")[:128]


def main():
    path = sys.argv[1]
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    print("1", flush=True)
    client = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "accept":
                server.settimeout(10)
                client, _ = server.accept()
            elif words[0] == "send":
                client.sendall(record(int(words[1]), words[2].encode()))
            elif words[0] == "nonul":
                client.sendall(struct.pack("=i", int(words[1])) + b"A" * 128)
            elif words[0] == "split":
                data = record(int(words[1]), words[2].encode())
                for piece in (data[:2], data[2:70], data[70:]):
                    client.sendall(piece)
                    time.sleep(0.3)
            elif words[0] == "close":
                client.close()
                client = None
            else:
                print("error unknown command", flush=True)
                continue
            print("ok", flush=True)
        except (OSError, AttributeError, IndexError, ValueError) as error:
            print("error %s" % error, flush=True)


if __name__ == "__main__":
    main()

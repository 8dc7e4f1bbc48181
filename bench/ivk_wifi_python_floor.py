#!/usr/bin/env python3
"""The floor for the Wi-Fi gamepad benchmark: a raw python receive loop on
the same kind of socket, printing each 16-byte record as the stand-in host
prints a callback, one JSON line each.

  ivk_wifi_python_floor.py ADDRESS PORT
"""
import json
import os
import socket
import struct
import sys
import threading


def end_with_input():
    """Ends the process when standard input closes: the bench stops its
    peers so, and SIGTERMs one that is still there 5 s later. The receive
    loop stays as it was."""
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    threading.Thread(target=end_with_input, daemon=True).start()
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind((sys.argv[1], int(sys.argv[2])))
    print(json.dumps({"ready": True}), flush=True)
    while True:
        record, _ = receiver.recvfrom(64)
        if len(record) != 16:
            continue
        _, kind, code, value = struct.unpack("<Iiii", record)
        print(json.dumps({"done": "input", "device": 0, "type": kind, "code": code, "value": value}),
              flush=True)


if __name__ == "__main__":
    main()

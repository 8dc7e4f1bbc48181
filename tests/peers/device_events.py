#!/usr/bin/python3
"""Plays the TV's system plug-in raising device events: sends standard input
unchanged to the device system's event socket (a UNIX stream socket, one
event per line) and closes the connection.

  device_events.py <socket-path> [uid]

With a uid (needs root), the sender first becomes that user. Exit status 0
when everything was sent, 1 when the socket refused the connection.
"""
import os
import socket
import sys


def main():
    path = sys.argv[1]
    if len(sys.argv) > 2:
        os.setgid(int(sys.argv[2]))
        os.setuid(int(sys.argv[2]))
    data = sys.stdin.buffer.read()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sender:
        try:
            sender.connect(path)
            sender.sendall(data)
        except OSError as error:
            print("device_events: %s" % error, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

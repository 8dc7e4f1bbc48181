#!/usr/bin/python3
"""A stranger on the LAN who holds the TV's WebSocket side with valid
sessions (RFC 6455 upgrades and masked frames written here from the RFC,
with the standard library only), never pairing:

    websocket_stranger.py TV_ADDRESS PORT

It takes one command per line on standard input and answers each with one
line; every wait has a deadline, so a TV that never answers ends in one
line, never a hang:

  stall FROM        -> "stalling N": a session from FROM whose pings keep
                       coming and whose pongs are never read, once N pings
                       are out and the next no longer goes (the TV stopped
                       taking them); they go on in the background
  ended SECONDS     -> "ended ERRNO" once the TV has cut the stalled session
                       off (a send fails), "open" after SECONDS
  churn FROM COUNT RATE
                    -> "churning": COUNT sessions from FROM, one after the
                       other (RATE a second, 0 as fast as it can), each left
                       open after its 101 and never read again, so the TV's
                       close of a replaced one stays unanswered; the answer
                       comes after the first 101, the rest in the background
  progress          -> "progress OPENED REFUSED" so far
  churned           -> "churned OPENED REFUSED MILLISECONDS" once all were
                       tried (waits up to 20 minutes)
  idle FROM ...     -> "idle OPENED REFUSED": one session from each address,
                       held without a byte more
  reopen FROM       -> "open" or "refused STATUS": one more idle session
  closed FROM       -> "closed CODE" when the TV has closed FROM's newest idle
                       session (its close frame read), "open" otherwise
  hold FROM COUNT   -> "held N": N TCP connections from FROM, nothing sent
  release           -> "released": every socket closed, background work ended
"""
import base64
import errno
import os
import resource
import select
import socket
import struct
import sys
import threading
import time

DEADLINE = 10


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def frame(opcode, payload):
    """A masked client frame with FIN set."""
    key = os.urandom(4)
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Stranger:
    def __init__(self, tv, port):
        self.tv = tv
        self.port = port
        self.lock = threading.Lock()
        self.sockets = []
        self.idle = {}
        self.stalled = None
        self.stall_error = None
        self.stall_done = threading.Event()
        self.stop = threading.Event()
        self.churn_thread = None
        self.opened = 0
        self.refused = 0
        self.churn_ms = 0
        self.first = threading.Event()
        # Sessions left open by the churn need a descriptor each.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    def connect(self, source):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.bind((source, 0))
        s.settimeout(DEADLINE)
        s.connect((self.tv, self.port))
        with self.lock:
            self.sockets.append(s)
        return s

    def upgrade(self, source):
        """A session from source: (socket, status) with status 101 when open."""
        s = self.connect(source)
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall(("GET / HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Protocol: trelk\r\n\r\n"
                   % (self.tv, self.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 4096:
            try:
                chunk = s.recv(1)
            except OSError:
                break
            if not chunk:
                break
            head += chunk
        parts = head.split(b" ", 2)
        status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        return s, status

    def stall(self, source):
        s, status = self.upgrade(source)
        if status != 101:
            return "refused %d" % status
        s.setblocking(False)
        ping = frame(0x9, b"p" * 125)
        sent = 0
        pending = b""
        while True:
            try:
                if not pending:
                    pending = ping
                n = s.send(pending)
                pending = pending[n:]
                if not pending:
                    sent += 1
            except BlockingIOError:
                # The TV took no more for a moment: it reads no more of ours.
                ready = select.select([], [s], [], 0.5)[1]
                if not ready:
                    break
            except OSError as e:
                return "error %d" % e.errno
        self.stalled = s

        def keep_sending():
            rest = pending
            while not self.stop.is_set():
                try:
                    if not rest:
                        rest = ping
                    n = s.send(rest)
                    rest = rest[n:]
                except BlockingIOError:
                    select.select([], [s], [s], 0.2)
                except OSError as e:
                    self.stall_error = e.errno
                    self.stall_done.set()
                    return
        threading.Thread(target=keep_sending, daemon=True).start()
        return "stalling %d" % sent

    def ended(self, seconds):
        if self.stall_done.wait(seconds):
            return "ended %s" % errno.errorcode.get(self.stall_error, str(self.stall_error))
        return "open"

    def churn(self, source, count, rate):
        def run():
            begun = time.monotonic()
            for i in range(count):
                if self.stop.is_set():
                    break
                if rate > 0:
                    wait = begun + i / rate - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                try:
                    s, status = self.upgrade(source)
                except OSError:
                    status = 0
                with self.lock:
                    if status == 101:
                        self.opened += 1
                    else:
                        self.refused += 1
                self.first.set()
            self.churn_ms = int((time.monotonic() - begun) * 1000)
            self.first.set()
        self.churn_thread = threading.Thread(target=run, daemon=True)
        self.churn_thread.start()
        return "churning" if self.first.wait(DEADLINE) else "timeout"

    def churned(self):
        if not self.churn_thread:
            return "error no churn"
        self.churn_thread.join(1200)
        return "churned %d %d %d" % (self.opened, self.refused, self.churn_ms)

    def open_idle(self, source):
        s, status = self.upgrade(source)
        if status == 101:
            self.idle[source] = s
        return status

    def closed(self, source):
        """Whether the TV closed source's idle session: its close frame."""
        s = self.idle.get(source)
        if not s:
            return "error no session"
        s.settimeout(0)
        data = b""
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        except (BlockingIOError, OSError):
            pass
        # Frames from the server are unmasked: opcode, length, payload.
        at = 0
        while at + 2 <= len(data):
            opcode, length = data[at] & 0x0F, data[at + 1] & 0x7F
            if opcode == 0x8:
                code = struct.unpack("!H", data[at + 2:at + 4])[0] if length >= 2 else 1005
                return "closed %d" % code
            at += 2 + length
        return "open"

    def release(self):
        self.stop.set()
        if self.churn_thread:
            self.churn_thread.join(60)
        with self.lock:
            for s in self.sockets:
                try:
                    s.close()
                except OSError:
                    pass
            self.sockets = []
        self.idle = {}
        return "released"


def main():
    stranger = Stranger(sys.argv[1], int(sys.argv[2]))
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        try:
            if op == "stall":
                say(stranger.stall(args[0]))
            elif op == "ended":
                say(stranger.ended(float(args[0])))
            elif op == "churn":
                say(stranger.churn(args[0], int(args[1]), float(args[2])))
            elif op == "progress":
                say("progress %d %d" % (stranger.opened, stranger.refused))
            elif op == "churned":
                say(stranger.churned())
            elif op == "idle":
                statuses = [stranger.open_idle(source) for source in args]
                say("idle %d %d" % (statuses.count(101), len(statuses) - statuses.count(101)))
            elif op == "reopen":
                status = stranger.open_idle(args[0])
                say("open" if status == 101 else "refused %d" % status)
            elif op == "closed":
                say(stranger.closed(args[0]))
            elif op == "hold":
                for _ in range(int(args[1])):
                    stranger.connect(args[0])
                say("held %s" % args[1])
            elif op == "release":
                say(stranger.release())
            else:
                say("error unknown command")
        except Exception as e:  # noqa: BLE001 - reported to the test
            say("error " + type(e).__name__ + " " + str(e).replace("\n", " "))
    stranger.release()


main()

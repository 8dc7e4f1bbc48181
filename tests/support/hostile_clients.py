#!/usr/bin/python3
"""The hostile-client kit: the attacker shapes a server of the device must
bear, from many source addresses, and the well-behaved client measured
beside them. It knows nothing of the port's protocol: the test describes
the port by the bytes of its exchanges.

    hostile_clients.py HOST PORT

It takes one command per line on standard input and answers each with one
line; every wait has a deadline, so a server that never answers ends in one
line, never a hang:

  describe HEX        -> "described": the port (HEX is a JSON object, every
                         value but keepalive_ms hex bytes):
                           request, expect    the well-behaved exchange: its
                                              bytes, and those whose arrival
                                              answers it
                           largest, largest_expect
                                              the request of the largest
                                              answer the port gives
                           message, message_expect
                                              a complete request, for floods
                           session, session_expect
                                              an upgrade or tunnel, granted
                                              once the bytes came (empty: the
                                              port has none)
                           keepalive, keepalive_ms
                                              what keeps a session active
                           session_tls        1: an active session starts
                                              TLS once granted (the
                                              server's certificate not
                                              checked) and its keepalive
                                              goes inside it
                           head               a head that never ends
                           refusal            (may be left out) the start
                                              of a refusal of the port's
                                              own, besides 503 and 429
  start SHAPE PER SOURCE...
                      -> "started OPEN": the shape from each source with PER
                         connections, going on in the background; the answer
                         comes once they are open (at most 10 s). Shapes:
                           slow_heads  the head sent a byte every 200 ms
                           unread      the largest answer asked, never read
                           slow_read   the largest answer read at 1 KB/s
                           active      sessions kept active, their answers
                                       read
                           flood       complete messages one after the other
                                       on each connection, answers read
                           stalled     sessions granted, then nothing sent
                                       and nothing read
                           largest     the largest answer asked by all at
                                       once, over and over, read at once
                         A connection the server ends is opened again (at
                         once for floods and the largest answer, after a
                         second for the others).
  stats               -> "stats opened=N ended=N answered=N refused=N
                         granted=N connect_ms=N": connections opened, ended
                         by the server, answers complete, answers that were
                         refusals (503, 429, the port's own), sessions
                         granted, and the longest a connect took (a second
                         or more: the server's listen backlog overflowed and
                         the connection waited for a SYN to be resent)
  stop                -> "stopped" and the stats' fields; every socket closed
  measure FROM COUNT [GAP_MS]
                      -> "measured ANSWERED MEDIAN_US LONGEST_US REFUSED CLOSED
                         TIMEDOUT": COUNT
                         well-behaved exchanges from FROM one after the
                         other (GAP_MS apart), each on a connection of its
                         own, each waiting at most 10 s; the median and the
                         longest time from connect to answer; of the others,
                         how many were refusals (503, 429), ended without an
                         answer (or not connected), and waited past 10 s
  quit                -> ends
"""
import json
import resource
import select
import socket
import ssl
import sys
import threading
import time

DEADLINE = 10
POLL_OUT = select.POLLOUT
POLL_IN = select.POLLIN | select.POLLRDHUP
GONE = select.POLLERR | select.POLLHUP | select.POLLRDHUP
REFUSALS = (b"HTTP/1.1 503", b"HTTP/1.1 429", b"HTTP/1.0 503")


def refusal(p, first):
    """Whether what came first is a refusal: an HTTP one, or the port's own."""
    own = p.get("refusal", b"")
    # What a connection kept of its first bytes: 32 of them.
    return first.startswith(REFUSALS) or (own != b"" and first.startswith(own[:32]))


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Connection:
    def __init__(self, source):
        self.source = source
        self.sock = None
        self.out = b""
        self.received = b""
        self.connected = False
        # Connected or ended once: the shape is under way for it.
        self.tried = False
        # The start of what came, and its last 64 KiB.
        self.first = b""
        self.granted = False
        self.next_at = 0.0
        self.reopen_at = None
        self.connect_at = 0.0
        # An active session's TLS handshake under way.
        self.handshaking = False


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class Shape:
    """One shape's connections, served by one thread with poll."""

    def __init__(self, host, port, port_text, shape, per, sources):
        self.host, self.port, self.p, self.shape = host, port, port_text, shape
        self.conns = [Connection(s) for s in sources for _ in range(per)]
        self.stats = dict(opened=0, ended=0, answered=0, refused=0, granted=0, connect_ms=0)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def count(self, key):
        with self.lock:
            self.stats[key] += 1

    def connected(self, c, now):
        c.connected = c.tried = True
        took = int((now - c.connect_at) * 1000)
        with self.lock:
            self.stats["connect_ms"] = max(self.stats["connect_ms"], took)

    def first_bytes(self):
        if self.shape == "slow_heads":
            return self.p["head"]
        if self.shape in ("active", "stalled"):
            return self.p["session"]
        if self.shape == "flood":
            return self.p["message"]
        return self.p["largest"]

    def open(self, c):
        c.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.shape in ("unread", "slow_read", "stalled"):
            # The answer stays with the server rather than in our buffers.
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        c.sock.setblocking(False)
        c.sock.bind((c.source, 0))
        c.connected = c.granted = False
        c.received = c.first = b""
        c.out = self.first_bytes()
        c.next_at = 0.0
        c.reopen_at = None
        c.handshaking = False
        c.connect_at = time.monotonic()
        try:
            c.sock.connect((self.host, self.port))
        except BlockingIOError:
            pass
        except OSError:
            self.drop(c, 1.0)
            return
        self.count("opened")

    def drop(self, c, after):
        if c.sock:
            try:
                c.sock.close()
            except OSError:
                pass
        c.sock = None
        c.reopen_at = time.monotonic() + after

    def reopen_delay(self):
        return 0.0 if self.shape in ("flood", "largest") else 1.0

    def ended(self, c):
        """The server ended the connection."""
        c.tried = True
        self.count("ended")
        if self.shape in ("flood", "largest", "slow_read", "unread") and not c.granted:
            self.judge(c)
        self.drop(c, self.reopen_delay())

    def judge(self, c):
        if refusal(self.p, c.first):
            self.count("refused")
        elif self.expected(c):
            self.count("answered")

    def expected(self, c):
        want = self.p["largest_expect"] if self.shape != "flood" else self.p["message_expect"]
        return want != b"" and want in c.received

    def events(self, c):
        if not c.connected:
            return POLL_OUT
        if c.handshaking:
            return POLL_IN | POLL_OUT
        if self.shape == "unread" or (self.shape == "stalled" and c.granted):
            # Nothing read: only whether the server ended it.
            return select.POLLRDHUP | (POLL_OUT if c.out else 0)
        if self.shape == "slow_read" and time.monotonic() < c.next_at:
            # What the server wrote before it closed is read yet.
            return 0
        ev = POLL_IN
        if c.out and (self.shape != "slow_heads" or time.monotonic() >= c.next_at):
            ev |= POLL_OUT
        return ev

    def send(self, c, now):
        if self.shape == "slow_heads":
            piece = c.out[:1]
            c.next_at = now + 0.2
        else:
            piece = c.out
        try:
            n = c.sock.send(piece)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            return
        c.out = c.out[n:]

    def start_tls(self, c):
        c.sock = tls_context().wrap_socket(c.sock, do_handshake_on_connect=False)
        c.handshaking = True

    def handshake(self, c):
        try:
            c.sock.do_handshake()
            c.handshaking = False
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            pass

    def receive(self, c, now):
        size = 1024 if self.shape == "slow_read" else 65536
        try:
            data = c.sock.recv(size)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            return True
        if not data:
            return False
        if self.shape == "slow_read":
            c.next_at = now + 1.0
        if len(c.first) < 32:
            c.first = (c.first + data)[:32]
        c.received = (c.received + data)[-65536:]
        if self.shape in ("active", "stalled") and not c.granted:
            if self.p["session_expect"] in c.received:
                c.granted = True
                self.count("granted")
                c.next_at = now + self.p["keepalive_ms"] / 1000.0
                c.received = b""
                if self.shape == "active" and self.p.get("session_tls"):
                    self.start_tls(c)
            elif refusal(self.p, c.first):
                self.count("refused")
                self.drop(c, self.reopen_delay())
        elif self.shape in ("flood", "largest") and self.expected(c) and not c.out:
            # Answered whole: the next request on a new connection.
            self.judge(c)
            self.drop(c, 0.0)
            self.open(c)
        return True

    def step(self, now):
        for c in self.conns:
            if c.sock is None and c.reopen_at is not None and now >= c.reopen_at:
                self.open(c)
            if (self.shape == "active" and c.sock and c.granted and not c.handshaking and now >= c.next_at):
                c.out += self.p["keepalive"]
                c.next_at = now + self.p["keepalive_ms"] / 1000.0

    def run(self):
        for c in self.conns:
            self.open(c)
        began = time.monotonic()
        poller = None
        while not self.stopping.is_set():
            now = time.monotonic()
            self.step(now)
            poller = select.poll()
            live = {}
            for c in self.conns:
                if c.sock:
                    live[c.sock.fileno()] = c
                    poller.register(c.sock, self.events(c))
            if not self.ready.is_set() and (all(c.tried for c in self.conns) or now - began > DEADLINE):
                self.ready.set()
            for fd, ev in poller.poll(50):
                c = live.get(fd)
                if c is None or c.sock is None:
                    continue
                now = time.monotonic()
                try:
                    if not c.connected and ev & (POLL_OUT | select.POLLERR | select.POLLHUP):
                        if c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                            self.ended(c)
                            continue
                        self.connected(c, now)
                        continue
                    if c.handshaking:
                        self.handshake(c)
                        continue
                    if ev & POLL_OUT and c.out:
                        self.send(c, now)
                    if ev & select.POLLIN and not self.receive(c, now):
                        self.ended(c)
                        continue
                    if ev & GONE and not ev & select.POLLIN:
                        self.ended(c)
                except OSError:
                    self.ended(c)
        for c in self.conns:
            self.drop(c, 0)
        self.ready.set()

    def snapshot(self):
        with self.lock:
            return " ".join("%s=%d" % (k, self.stats[k]) for k in
                            ("opened", "ended", "answered", "refused", "granted", "connect_ms"))

    def stop(self):
        self.stopping.set()
        self.thread.join(30)


def measure(host, port, p, source, count, gap):
    times, answered, refused, closed, timedout = [], 0, 0, 0, 0
    for i in range(count):
        if i:
            time.sleep(gap)
        begun = time.monotonic()
        got = b""
        late = False
        try:
            with socket.create_connection((host, port), timeout=DEADLINE, source_address=(source, 0)) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.sendall(p["request"])
                end = begun + DEADLINE
                while p["expect"] not in got:
                    if time.monotonic() >= end:
                        late = True
                        break
                    s.settimeout(max(0.001, end - time.monotonic()))
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
        except socket.timeout:
            late = True
        except OSError:
            pass
        times.append(int((time.monotonic() - begun) * 1e6))
        if p["expect"] in got:
            answered += 1
        elif refusal(p, got):
            refused += 1
        elif late:
            timedout += 1
        else:
            closed += 1
    times.sort()
    return "measured %d %d %d %d %d %d" % (answered, times[len(times) // 2], times[-1], refused, closed, timedout)


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    p, running = None, None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        try:
            if op == "describe":
                raw = json.loads(bytes.fromhex(args[0]).decode())
                p = {k: (v if k in ("keepalive_ms", "session_tls") else bytes.fromhex(v)) for k, v in raw.items()}
                say("described")
            elif op == "start":
                if running:
                    running.stop()
                running = Shape(host, port, p, args[0], int(args[1]), args[2:])
                running.ready.wait(DEADLINE + 5)
                say("started %d" % sum(1 for c in running.conns if c.connected))
            elif op == "stats":
                say("stats " + (running.snapshot() if running else ""))
            elif op == "stop":
                if running:
                    running.stop()
                say("stopped " + (running.snapshot() if running else ""))
                running = None
            elif op == "measure":
                say(measure(host, port, p, args[0], int(args[1]), int(args[2]) / 1000.0 if len(args) > 2 else 0))
            elif op == "quit":
                break
            else:
                say("error unknown command")
        except Exception as e:  # noqa: BLE001 - reported to the test
            say("error " + type(e).__name__ + " " + str(e).replace("\n", " "))
    if running:
        running.stop()


main()

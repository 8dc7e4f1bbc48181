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
                           upstream           (may be left out) a request
                                              sent inside a granted session
                                              whose upstream never answers
                           work               (may be left out) the
                                              well-behaved client's
                                              exchanges, taken in turn: a
                                              list of objects with request
                                              and expect, and then (bytes
                                              sent once expect came, inside
                                              TLS when tls is 1) and
                                              then_expect; none: request
                                              and expect above
  start SHAPE:PER[+SHAPE:PER...] SOURCE...
                      -> "started OPEN": each shape from each source with
                         PER connections, all at once, going on in the
                         background; the answer comes once they are open (at
                         most 10 s). Shapes:
                           slow_heads  the head sent a byte every 200 ms
                           half_open   the largest answer asked, the
                                       client's side ended at once and
                                       nothing read
                           unread      the largest answer asked, never read
                           slow_read   the largest answer read at 1 KB/s
                           active      sessions kept active, their answers
                                       read
                           flood       complete messages one after the other
                                       on each connection, answers read
                           stalled     sessions granted, then nothing sent
                                       and nothing read
                           upstream_wait
                                       sessions granted, then (inside TLS
                                       with session_tls) the upstream
                                       request sent, and again once it is
                                       answered
                           largest     the largest answer asked by all at
                                       once, over and over, read at once
                           rotate      a session (or without one the
                                       largest answer) tried every PER ms,
                                       each from the next source in turn;
                                       a granted one kept active, one
                                       refused or ended not tried again
                                       until its source's turn comes back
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
                         TIMEDOUT P99_US": COUNT
                         well-behaved exchanges (the work's in turn) from
                         FROM one after the other (GAP_MS apart), each on a
                         connection of its own, each waiting at most 10 s;
                         the median, the longest and the 99th percentile
                         time from connect to answer; of the others, how
                         many were refusals (503, 429), ended without an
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
SESSION_SHAPES = ("active", "stalled", "upstream_wait")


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
        if shape == "rotate":
            # One connection a source; tried in turn, every per ms.
            self.conns = [Connection(s) for s in sources]
            self.every = per / 1000.0
            self.turn = 0
            self.next_try = 0.0
        else:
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

    def sessions(self):
        return self.shape in SESSION_SHAPES or (self.shape == "rotate" and self.p["session"] != b"")

    def first_bytes(self):
        if self.shape == "slow_heads":
            return self.p["head"]
        if self.sessions():
            return self.p["session"]
        if self.shape == "flood":
            return self.p["message"]
        return self.p["largest"]

    def open(self, c):
        c.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.shape in ("unread", "slow_read", "stalled", "half_open", "upstream_wait"):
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
        c.reopen_at = None if after is None else time.monotonic() + after

    def reopen_delay(self):
        if self.shape == "rotate":
            # Until its turn comes back.
            return None
        return 0.0 if self.shape in ("flood", "largest") else 1.0

    def ended(self, c):
        """The server ended the connection."""
        c.tried = True
        self.count("ended")
        if self.shape in ("flood", "largest", "slow_read", "unread", "half_open", "rotate") and not c.granted:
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
        if self.shape in ("unread", "half_open") or (self.shape == "stalled" and c.granted):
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
        if self.shape == "half_open" and not c.out:
            # Sent whole: the client's side ends, and nothing is read.
            c.sock.shutdown(socket.SHUT_WR)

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
        if self.sessions() and not c.granted:
            if self.p["session_expect"] in c.received:
                c.granted = True
                self.count("granted")
                c.next_at = now + self.p["keepalive_ms"] / 1000.0
                c.received = b""
                if self.shape in ("active", "upstream_wait", "rotate") and self.p.get("session_tls"):
                    self.start_tls(c)
                if self.shape == "upstream_wait":
                    c.out += self.p["upstream"]
            elif refusal(self.p, c.first):
                self.count("refused")
                self.drop(c, self.reopen_delay())
        elif self.shape == "upstream_wait" and c.granted and b"\r\n\r\n" in c.received:
            # Answered at last (the upstream's time is over): asked again.
            self.count("answered")
            c.received = b""
            c.out += self.p["upstream"]
        elif self.shape in ("flood", "largest") and self.expected(c) and not c.out:
            # Answered whole: the next request on a new connection.
            self.judge(c)
            self.drop(c, 0.0)
            self.open(c)
        return True

    def step(self, now):
        while self.shape == "rotate" and now >= self.next_try:
            # The next source whose connection is not held.
            for _ in range(len(self.conns)):
                c = self.conns[self.turn]
                self.turn = (self.turn + 1) % len(self.conns)
                if c.sock is None:
                    self.open(c)
                    break
            self.next_try = max(self.next_try + self.every, now - self.every)
        for c in self.conns:
            if c.sock is None and c.reopen_at is not None and now >= c.reopen_at:
                self.open(c)
            if (self.shape in ("active", "rotate") and c.sock and c.granted and not c.handshaking and
                    now >= c.next_at):
                c.out += self.p["keepalive"]
                c.next_at = now + self.p["keepalive_ms"] / 1000.0

    def run(self):
        if self.shape != "rotate":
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
            if not self.ready.is_set() and (self.shape == "rotate" or all(c.tried for c in self.conns) or
                                            now - began > DEADLINE):
                self.ready.set()
            wait = 50 if self.shape != "rotate" else max(1, min(50, int((self.next_try - now) * 1000)))
            for fd, ev in poller.poll(wait):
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


def tls_handshake(s, deadline):
    """The connection wrapped in TLS (the server's certificate not checked),
    its handshake done within the deadline."""
    s.setblocking(False)
    t = tls_context().wrap_socket(s, do_handshake_on_connect=False)
    while True:
        try:
            t.do_handshake()
            break
        except ssl.SSLWantReadError:
            select.select([t], [], [], max(0.001, deadline - time.monotonic()))
        except ssl.SSLWantWriteError:
            select.select([], [t], [], max(0.001, deadline - time.monotonic()))
        if time.monotonic() >= deadline:
            raise socket.timeout()
    t.setblocking(True)
    return t


def until(s, want, got, end):
    """Reads until want has come (True), the stream ended or the time is
    over (False); got is what came."""
    while want not in got[0]:
        if time.monotonic() >= end:
            raise socket.timeout()
        s.settimeout(max(0.001, end - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except ssl.SSLWantReadError:
            continue
        if not chunk:
            return False
        got[0] += chunk
    return True


def exchange(host, port, item, source):
    """One well-behaved exchange: "answered", "refused", "closed" or "late"."""
    got = [b""]
    try:
        with socket.create_connection((host, port), timeout=DEADLINE, source_address=(source, 0)) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            end = time.monotonic() + DEADLINE
            s.sendall(item["request"])
            if not until(s, item["expect"], got, end):
                return "refused" if refusal(item, got[0]) else "closed"
            if not item.get("then"):
                return "answered"
            inner = tls_handshake(s, end) if item.get("tls") else s
            inner.sendall(item["then"])
            got = [b""]
            if not until(inner, item["then_expect"], got, end):
                return "refused" if refusal(item, got[0]) else "closed"
            return "answered"
    except socket.timeout:
        return "refused" if refusal(item, got[0]) else "late"
    except (OSError, ssl.SSLError):
        return "refused" if refusal(item, got[0]) else "closed"


def measure(host, port, p, source, count, gap):
    work = p.get("work") or [{"request": p["request"], "expect": p["expect"]}]
    times, outcomes = [], {"answered": 0, "refused": 0, "closed": 0, "late": 0}
    for i in range(count):
        if i:
            time.sleep(gap)
        item = dict(work[i % len(work)])
        item.setdefault("refusal", p.get("refusal", b""))
        begun = time.monotonic()
        outcomes[exchange(host, port, item, source)] += 1
        times.append(int((time.monotonic() - begun) * 1e6))
    times.sort()
    p99 = times[min(len(times) - 1, (len(times) * 99) // 100)]
    return "measured %d %d %d %d %d %d %d" % (outcomes["answered"], times[len(times) // 2], times[-1],
                                             outcomes["refused"], outcomes["closed"], outcomes["late"], p99)


class Shapes:
    """Shapes at once, each from every source: their stats summed."""

    def __init__(self, host, port, p, spec, sources):
        self.shapes = []
        for part in spec.split("+"):
            shape, per = part.split(":")
            self.shapes.append(Shape(host, port, p, shape, int(per), sources))

    def wait_ready(self, timeout):
        end = time.monotonic() + timeout
        for shape in self.shapes:
            shape.ready.wait(max(0, end - time.monotonic()))

    def connected(self):
        return sum(1 for shape in self.shapes for c in shape.conns if c.connected)

    def snapshot(self):
        keys = ("opened", "ended", "answered", "refused", "granted", "connect_ms")
        total = dict.fromkeys(keys, 0)
        for shape in self.shapes:
            with shape.lock:
                for k in keys:
                    total[k] = max(total[k], shape.stats[k]) if k == "connect_ms" else total[k] + shape.stats[k]
        return " ".join("%s=%d" % (k, total[k]) for k in keys)

    def stop(self):
        for shape in self.shapes:
            shape.stopping.set()
        for shape in self.shapes:
            shape.thread.join(30)


def decoded(raw):
    """The port's description: every value hex bytes but the numbers and the
    work list."""
    p = {}
    for k, v in raw.items():
        if k in ("keepalive_ms", "session_tls"):
            p[k] = v
        elif k == "work":
            p[k] = [{wk: (wv if wk == "tls" else bytes.fromhex(wv)) for wk, wv in item.items()} for item in v]
        else:
            p[k] = bytes.fromhex(v)
    return p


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
                p = decoded(json.loads(bytes.fromhex(args[0]).decode()))
                p.setdefault("upstream", b"")
                say("described")
            elif op == "start":
                if running:
                    running.stop()
                running = Shapes(host, port, p, args[0], args[1:])
                running.wait_ready(DEADLINE + 5)
                say("started %d" % running.connected())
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

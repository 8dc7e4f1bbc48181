#!/usr/bin/python3
"""Another local user's tunnels through the proxy under test.

Usage: tunnel_crowd.py stalled <proxy port> <target> <count>
       tunnel_crowd.py trickle <proxy port> <target> <count> <interval ms>
       tunnel_crowd.py unread <proxy port> <target> <count> <path>
       tunnel_crowd.py slow <proxy port> <target> <path> <bytes per second> <bytes>

stalled: sends count CONNECTs to target on as many connections and prints
"sent <count>"; it never sends more (no TLS). It answers each line on its
standard input with "granted <g> refused <r> closed <c>": the CONNECTs
answered with a 200 so far, those answered otherwise (or closed without
an answer), and the granted tunnels the proxy has closed since. It holds
the rest until its input ends.

trickle: opens count tunnels to target with TLS inside (the certificate is
not checked) and on each sends "GET /small.bin" every interval ms, reading
each answer to its end: once every tunnel has had its first answer or has
ended without one, prints "ready <tunnels answered>" (followed, when some
ended, by ", <k> ended first: <the first one's error>"), then answers each
line of its input with "answers <n> ended <k>" (answers so far, tunnels the
proxy ended) until its input ends.
Every read has a 20 s time-out.

unread: opens count tunnels with TLS inside (small receive buffers), sends
"GET <path>" on each and never reads the answer: prints "sent <count>",
then answers each line of its input with "closed <c>", the tunnels whose
connection the proxy has ended (seen in the socket's TCP state, as nothing
is read).

slow: one tunnel that asks the first bytes of path (a range) and reads the
answer at the given rate to its end (Content-Length): prints "got <status
code> <body bytes> <sha256 of the body>".
"""
import hashlib
import selectors
import socket
import ssl
import sys
import threading
import time

TIMEOUT = 20.0


def tunnel(port, target, receive_buffer=None):
    """A granted CONNECT with TLS inside (the certificate not checked);
    OSError when it is refused."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(TIMEOUT)
    sock.connect(("127.0.0.1", port))
    sock.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        got = sock.recv(1)
        if not got:
            raise OSError("closed")
        head += got
    if not head.startswith(b"HTTP/1.0 200 "):
        raise OSError("refused: %r" % head)
    return context.wrap_socket(sock, server_hostname=target.rsplit(":", 1)[0])


def stalled(port, target, count):
    watch = selectors.DefaultSelector()
    heads = {}
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        sock.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target)).encode())
        sock.setblocking(False)
        watch.register(sock, selectors.EVENT_READ)
        heads[sock] = b""
    print("sent %d" % count, flush=True)
    granted = refused = closed = 0
    for _ in sys.stdin:
        for key, _ in watch.select(timeout=0):
            sock = key.fileobj
            try:
                data = sock.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if heads[sock] is not None:
                heads[sock] += data
                if data and b"\r\n\r\n" not in heads[sock]:
                    continue
                if not heads[sock].startswith(b"HTTP/1.0 200 "):
                    refused += 1
                    watch.unregister(sock)
                    sock.close()
                    continue
                granted += 1
                heads[sock] = None
            if not data:
                closed += 1
                watch.unregister(sock)
                sock.close()
        print("granted %d refused %d closed %d" % (granted, refused, closed), flush=True)
    return 0


def read_answer(tls):
    data = b""
    while b"\r\n\r\n" not in data:
        got = tls.recv(65536)
        if not got:
            raise OSError("closed")
        data += got
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        got = tls.recv(65536)
        if not got:
            raise OSError("closed")
        body += got


def trickle(port, target, count, interval):
    lock = threading.Lock()
    state = {"answers": 0, "ended": 0, "first": 0, "settled": 0, "why": []}
    settled = threading.Event()

    def settle(why=None):
        # A tunnel has had its first answer, or ended without one.
        if why:
            state["why"].append(why)
        state["settled"] += 1
        if state["settled"] == count:
            settled.set()

    def run():
        answered = False
        try:
            tls = tunnel(port, target)
            while True:
                tls.sendall(("GET /small.bin HTTP/1.1\r\nHost: %s\r\n\r\n" % target).encode())
                read_answer(tls)
                with lock:
                    state["answers"] += 1
                    if not answered:
                        answered = True
                        state["first"] += 1
                        settle()
                time.sleep(interval / 1000.0)
        except (OSError, ssl.SSLError) as error:
            with lock:
                state["ended"] += 1
                if not answered:
                    settle("%s: %s" % (type(error).__name__, error))

    for _ in range(count):
        threading.Thread(target=run, daemon=True).start()
    settled.wait(60)
    with lock:
        failed = "" if not state["why"] else ", %d ended first: %s" % (len(state["why"]), state["why"][0])
        print("ready %d%s" % (state["first"], failed), flush=True)
    for _ in sys.stdin:
        with lock:
            print("answers %d ended %d" % (state["answers"], state["ended"]), flush=True)
    return 0


TCP_CLOSE = 7
TCP_CLOSE_WAIT = 8


def unread(port, target, count, path):
    tunnels = []
    for _ in range(count):
        tls = tunnel(port, target, 4096)
        tls.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, target)).encode())
        tunnels.append(tls)
    print("sent %d" % count, flush=True)
    for _ in sys.stdin:
        closed = 0
        for tls in tunnels:
            state = tls.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
            closed += state in (TCP_CLOSE, TCP_CLOSE_WAIT)
        print("closed %d" % closed, flush=True)
    return 0


def slow(port, target, path, rate, size):
    tls = tunnel(port, target, 32768)
    tls.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=0-%d\r\n\r\n" % (path, target, size - 1)).encode())
    piece = 16384
    begun = time.monotonic()
    data = b""
    length = None
    while length is None or len(data) < length:
        # Steady: never ahead of the rate.
        ahead = begun + len(data) / rate - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
        got = tls.recv(piece)
        if not got:
            break
        data += got
        if length is None and b"\r\n\r\n" in data:
            head, _, body = data.partition(b"\r\n\r\n")
            length = len(head) + 4
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length += int(value)
    head, _, body = data.partition(b"\r\n\r\n")
    status = head.split(b" ")[1].decode() if b" " in head else "none"
    print("got %s %d %s" % (status, len(body), hashlib.sha256(body).hexdigest()), flush=True)
    return 0


def main():
    mode, port, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if mode == "slow":
        return slow(port, target, sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    count = int(sys.argv[4])
    if mode == "unread":
        return unread(port, target, count, sys.argv[5])
    if mode == "stalled":
        return stalled(port, target, count)
    return trickle(port, target, count, int(sys.argv[5]))


if __name__ == "__main__":
    sys.exit(main())

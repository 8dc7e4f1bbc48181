#!/usr/bin/python3
"""An HTTP/1.1 server that answers with the edges of the response grammar.

Listens on an ephemeral loopback port and prints it as the first line of
standard output. It stops when standard input closes or on SIGTERM; the
line "connections" on standard input is answered with the number of
connections accepted so far. The request path selects the answer (see
ANSWERS); requests on one connection are answered in order, so pipelined
requests work. Query parameters tune some answers (size=N).

Media mode: "/media/<mode>" serves a resource of size=N bytes (default
1 MiB) of the same pattern, honouring one "Range: bytes=a-b" or "bytes=a-"
as a static server would, except where the mode breaks it (see MEDIA_MODES).
Each request's line "outstanding <n>" on standard error tells how many
requests of its connection had arrived but were not yet answered.

Bodies are the byte pattern i % 251, so a client can check what it got.
"""
import signal
import socket
import sys
import threading
import urllib.parse


def pattern(n, start=0):
    return bytes((i % 251) for i in range(start, start + n))


def head(status, fields, version=b"HTTP/1.1"):
    lines = [version + b" " + status]
    lines += [name + b": " + value for name, value in fields]
    return b"\r\n".join(lines) + b"\r\n\r\n"


def chunked(body, sizes, size_text=lambda n: b"%X" % n, trailer=b""):
    out, pos = b"", 0
    for n in sizes:
        out += size_text(n) + b"\r\n" + body[pos:pos + n] + b"\r\n"
        pos += n
    return out + b"0\r\n" + trailer + b"\r\n"


class Request:
    def __init__(self, method, target, fields, raw):
        self.method = method
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = dict(urllib.parse.parse_qsl(parts.query))
        self.fields = fields
        self.raw = raw

    def size(self, default):
        return int(self.query.get("size", default))


# Each answer writes to the socket and returns False when the connection
# must end after it.
def ok(sock, req):
    n = req.size(1000)
    body = b"" if req.method == "HEAD" else pattern(n)
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"%d" % n)]) + body)
    return True


def echo(sock, req):
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"%d" % len(req.raw))]) + req.raw)
    return True


def chunked_upper(sock, req):
    # Sizes in capitals, odd ones followed by blanks before CR LF, then a
    # trailer field.
    n = req.size(3000)
    sizes, left = [], n
    for s in [26, 0x1AB, 1, 1000, 4096]:
        s = min(s, left)
        if s:
            sizes.append(s)
            left -= s
    while left:
        sizes.append(min(2048, left))
        left -= sizes[-1]
    text = lambda s: (b"%X \t" % s) if s % 2 else (b"%X" % s)
    sock.sendall(head(b"200 OK", [(b"Transfer-Encoding", b"chunked")]) +
                 chunked(pattern(n), sizes, text, b"X-Trailer: done\r\n"))
    return True


def length_and_chunked(sock, req):
    body = pattern(500)
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"10"), (b"Transfer-Encoding", b"CHUNKED")]) +
                 chunked(body, [200, 300]))
    return True


def chunk_extension(sock, req):
    sock.sendall(head(b"200 OK", [(b"Transfer-Encoding", b"chunked")]) + b"5;name=value\r\nabcde\r\n0\r\n\r\n")
    return True


def chunk_huge(sock, req):
    sock.sendall(head(b"200 OK", [(b"Transfer-Encoding", b"chunked")]) + b"FFFFFFFFFFFF\r\nabc")
    return hold(sock)


def folded(sock, req):
    body = pattern(10)
    sock.sendall(b"HTTP/1.1 200 OK\r\nX-Folded: one\r\n \t two  \r\nX-Empty:\r\n"
                 b"Content-Length: 10\r\n\r\n" + body)
    return True


def long_header(sock, req):
    sock.sendall(head(b"200 OK", [(b"X-Long", b"v" * 1100), (b"Content-Length", b"0")]))
    return hold(sock)


def many_headers(sock, req):
    # An endless header section; only the client's limit ends it.
    sock.sendall(b"HTTP/1.1 200 OK\r\n")
    line = b"X-Filler: " + b"f" * 100 + b"\r\n"
    try:
        for _ in range(200000):
            sock.sendall(line * 10)
    except OSError:
        pass
    return False


def cut(sock, req):
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"100000")]) + pattern(50000))
    return False


def stall(sock, req):
    return hold(sock)


def stall_body(sock, req):
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"1000")]) + pattern(10))
    return hold(sock)


def no_length(sock, req):
    sock.sendall(head(b"200 OK", [(b"Connection", b"close")]) + pattern(req.size(5000)))
    return False


def endless(sock, req):
    # A body without a length that never ends; only the client's limit or
    # its close ends it.
    sock.sendall(head(b"200 OK", [(b"Connection", b"close")]))
    block = pattern(251 * 256)  # whole periods: the pattern runs on
    try:
        while True:
            sock.sendall(block)
    except OSError:
        pass
    return False


def endless_chunked(sock, req):
    # A chunked body whose last chunk never comes, on a connection kept
    # alive: only the client's limit or its close ends it.
    sock.sendall(head(b"200 OK", [(b"Transfer-Encoding", b"chunked")]))
    block = pattern(251 * 256)
    chunk = b"%X\r\n" % len(block) + block + b"\r\n"
    try:
        while True:
            sock.sendall(chunk)
    except OSError:
        pass
    return False


def negative_length(sock, req):
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"-5")]) + pattern(700))
    return False


def coding_list(sock, req):
    sock.sendall(head(b"200 OK", [(b"Transfer-Encoding", b"gzip, chunked")]) + pattern(300))
    return False


def head_length(sock, req):
    # A length that announces a body which never comes, for HEAD and 304.
    status = b"304 Not Modified" if req.path == "/not-modified" else b"200 OK"
    sock.sendall(head(status, [(b"Content-Length", b"5000")]))
    return True


def absurd_length(sock, req):
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"99999999999999999999999")]) + b"abc")
    return hold(sock)


def huge_length(sock, req):
    # A length that parses, far beyond what a client should buffer.
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"1000000000000")]) + b"abc")
    return hold(sock)


def garbage_status(sock, req):
    sock.sendall(b"HTTP/1.1 2O0 OK\r\nContent-Length: 0\r\n\r\n")
    return hold(sock)


def no_status_code(sock, req):
    sock.sendall(b"HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
    return hold(sock)


def binary_status(sock, req):
    sock.sendall(b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\x00\xff")
    return hold(sock)


def bare_lf(sock, req):
    sock.sendall(b"HTTP/1.1 200 OK\nContent-Length: 0\n\n")
    return hold(sock)


def header_without_colon(sock, req):
    sock.sendall(b"HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 0\r\n\r\n")
    return hold(sock)


def close_after(sock, req):
    # A whole answer, then the close: "abc", or size=N bytes of the pattern.
    body = pattern(req.size(0)) if "size" in req.query else b"abc"
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"%d" % len(body))]) + body)
    return False


def reset(sock, req):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.sendall(head(b"200 OK", [(b"Content-Length", b"100000")]) + pattern(100))
    return False


def media_range(req, size):
    """(first, last) asked for by the request's Range, or None."""
    value = req.fields.get("range", "")
    if not value.startswith("bytes="):
        return None
    first, _, last = value[6:].partition("-")
    first = int(first)
    last = int(last) if last else size - 1
    return first, min(last, size - 1)


def media_answer(sock, req, mode):
    size = req.size(1 << 20)
    span = media_range(req, size)
    if mode == "ignore-range" or span is None or (mode == "mixed" and req.index == 0):
        # sent=N: only the first N bytes of the size stated, then the close
        # (then=stall: then nothing more, the connection held).
        sent = min(int(req.query.get("sent", size)), size)
        sock.sendall(head(b"200 OK", [(b"Content-Length", b"%d" % size)]) + pattern(sent))
        if sent < size:
            return hold(sock) if req.query.get("then") == "stall" else False
        return True
    first, last = span
    n = last - first + 1
    if mode == "status":
        code = req.query.get("code", "503").encode()
        sock.sendall(head(code + b" Refused", [(b"Content-Length", b"5")]) + b"nope\n")
        return True
    if mode == "redirect":
        location = req.query.get("to", "").encode("latin-1")
        sock.sendall(head(b"302 Found", [(b"Location", location), (b"Content-Length", b"0")]))
        return True
    if mode == "stall":
        return hold(sock)
    if mode == "first-only" and req.index > 0:
        return hold(sock)
    if mode == "close-after" and req.index >= int(req.query.get("n", "2")):
        return False
    start, stated, length, version = first, first, n, b"HTTP/1.1"
    if mode == "wrong-range":
        stated = start = first + 1
    elif mode == "short":
        length = n - 1
    elif mode == "http10":
        version = b"HTTP/1.0"
    fields = [(b"Content-Range", b"bytes %d-%d/%d" % (stated, stated + n - 1, size)),
              (b"Content-Length", b"%d" % length), (b"X-TCP-Info", b"rtt=1\x01;cwnd=10")]
    body = pattern(length, start)
    if mode == "reset":
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        sock.sendall(head(b"206 Partial Content", fields, version) + body[:100])
        return False
    sock.sendall(head(b"206 Partial Content", fields, version) + body)
    return mode != "http10"


# ok: a correct static server; ignore-range: 200 with the whole resource
# (sent=N: its first N bytes only, then=stall: the connection then held);
# wrong-range: 206 one byte off; short: Content-Length one byte short;
# status: the status of code=N; redirect: 302 to to=URL; stall: no answer;
# first-only: answers only a connection's first request; close-after:
# closes after n=N answers; http10: an HTTP/1.0 answer; reset: resets
# mid-body; mixed: 200 with the whole resource first, then correct answers.
MEDIA_MODES = ("ok", "ignore-range", "wrong-range", "short", "status", "redirect", "stall", "first-only",
               "close-after", "http10", "reset", "mixed")


def hold(sock):
    """Keeps the connection open, answering nothing, until the client closes."""
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass
    return False


ANSWERS = {
    "/ok": ok,
    "/echo": echo,
    "/chunked": chunked_upper,
    "/length-and-chunked": length_and_chunked,
    "/chunk-extension": chunk_extension,
    "/chunk-huge": chunk_huge,
    "/folded": folded,
    "/long-header": long_header,
    "/many-headers": many_headers,
    "/cut": cut,
    "/stall": stall,
    "/stall-body": stall_body,
    "/no-length": no_length,
    "/endless": endless,
    "/endless-chunked": endless_chunked,
    "/negative-length": negative_length,
    "/coding-list": coding_list,
    "/head-length": head_length,
    "/not-modified": head_length,
    "/absurd-length": absurd_length,
    "/huge-length": huge_length,
    "/garbage-status": garbage_status,
    "/no-status-code": no_status_code,
    "/binary-status": binary_status,
    "/bare-lf": bare_lf,
    "/header-without-colon": header_without_colon,
    "/close-after": close_after,
    "/reset": reset,
}


def read_request(sock, buf):
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            return None, buf
        buf += data
    end = buf.index(b"\r\n\r\n") + 4
    raw, buf = buf[:end], buf[end:]
    lines = raw[:-4].decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    while len(buf) < length:
        data = sock.recv(65536)
        if not data:
            return None, buf
        buf += data
    return Request(method, target, fields, raw + buf[:length]), buf[length:]


def outstanding(buf):
    """Requests that arrived pipelined behind the one being answered."""
    return buf.count(b"\r\n\r\n")


def serve(sock):
    buf = b""
    index = 0
    try:
        while True:
            req, buf = read_request(sock, buf)
            if req is None:
                break
            req.index = index
            index += 1
            mode = req.path[len("/media/"):] if req.path.startswith("/media/") else None
            if mode in MEDIA_MODES:
                print("outstanding %d" % (1 + outstanding(buf)), file=sys.stderr, flush=True)
                if not media_answer(sock, req, mode):
                    break
                continue
            answer = ANSWERS.get(req.path)
            if answer is None:
                sock.sendall(head(b"404 Not Found", [(b"Content-Length", b"0")]))
            elif not answer(sock, req):
                break
    except OSError:
        pass
    finally:
        sock.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
    except OSError as error:
        sys.exit("hostile_http_peer: cannot listen on the loopback: %s" % error)
    print(listener.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    accepted = [0]

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            accepted[0] += 1
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    for line in sys.stdin:
        if line.strip() == "connections":
            print(accepted[0], flush=True)


if __name__ == "__main__":
    main()

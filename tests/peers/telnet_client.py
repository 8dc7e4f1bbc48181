#!/usr/bin/python3
"""Drives the telnet debug console through its protocol, as a developer's
telnet client would, and checks every byte it answers.

Usage: telnet_client.py <port>
       telnet_client.py crowd <port> <count> [hello]

In the crowd form it opens count connections to the console, one after the
other, and says nothing on them (with "hello": nothing after one
"ClientHello warn " line each): it prints "held <count>" once they are all
open, then answers each line on its standard input with "closed <k>", the
number the console has closed so far, and holds the rest until its input
ends. (A console that refuses clients past a few closes the others at once;
one that serves them all closes none.)

The console under test listens on 127.0.0.1:<port> and has these console
commands registered besides its built-in ones (the test provides them):

  /emit AREA LEVEL TEXT            logs TEXT ("|" becomes a line break)
  /emit-record AREA LEVEL TYPE K=V...  logs a structured record
  /echo TEXT, /echoln TEXT         answer TEXT, without and with a line break
  /keys                         answers the raw input received so far, in
                                   hexadecimal, and forgets it

Raw input handlers take all raw input. The protocol is plain text: lines end
with CR or LF; "ClientHello [level ]areas", "/level [level]", "/trace
[areas]" and "/raw" are the console's own; raw mode is left with "/". Option
negotiation goes one way: the console sends IAC DO LINEMODE, IAC WILL ECHO
when raw mode begins and IAC WILL LINEMODE, IAC DO ECHO, IAC WONT SGA (RFC 854,
855, 857, 858, 1184) when it ends, and does not interpret what the client sends.

Each step sends bytes on one client and expects an exact sequence of answers
(literal bytes or log lines) at the start of what that client has received,
so anything unexpected in between fails the step. Prints "ok <steps>" and
exits 0 when every step passed; otherwise prints the failing step and exits 1.
"""
import re
import socket
import sys
import time

IAC, WILL, WONT, DO = 255, 251, 252, 253
ECHO, SGA, LINEMODE = 1, 3, 34
RAW_BEGIN = bytes([IAC, DO, LINEMODE, IAC, WILL, ECHO])
RAW_END = bytes([IAC, WILL, LINEMODE, IAC, DO, ECHO, IAC, WONT, SGA])

# "2024-05-01 12:00:00.123 (1714557600) [TELNET_SERVER:0x7f..] ": the
# console's commands run on its thread.
PREFIX = (rb"(?P<date>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3} \((?P<epoch>\d+)\) "
          rb"\[TELNET_SERVER:0x[0-9a-f]+\] ")
TIMEOUT = 10.0


class Fail(Exception):
    pass


def lit(data):
    return ("literal", data if isinstance(data, bytes) else data.encode())


def log(area, level, text=b"", rest=b""):
    """A log line written on the connection's thread; text is literal,
    rest a pattern for the indented attribute lines."""
    body = re.escape(b"%s(%s):" % (area.encode(), level.encode()))
    if text:
        body += b" " + re.escape(text.encode()).replace(rb"\|", rb"\n\t")
    return ("log", re.compile(PREFIX + body + rest + rb"\n"))


class Client:
    def __init__(self, port, name):
        self.name = name
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def more(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise Fail("%s: timed out; received %r" % (self.name, self.buf))
        self.sock.settimeout(left)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            raise Fail("%s: timed out; received %r" % (self.name, self.buf))
        if not data:
            raise Fail("%s: connection closed; received %r" % (self.name, self.buf))
        self.buf += data

    def expect(self, item):
        kind, want = item
        deadline = time.monotonic() + TIMEOUT
        while True:
            if kind == "literal":
                if self.buf[:len(want)] != want[:len(self.buf)]:
                    raise Fail("%s: expected %r, received %r" % (self.name, want, self.buf))
                if len(self.buf) >= len(want):
                    self.buf = self.buf[len(want):]
                    return
            else:
                m = want.match(self.buf)
                if m:
                    if kind == "log":
                        check_time(m)
                    self.buf = self.buf[m.end():]
                    return
            self.more(deadline)


def check_time(match):
    """The absolute prefix: the local date of the seconds it shows, now."""
    epoch = int(match.group("epoch"))
    if abs(epoch - time.time()) > 120:
        raise Fail("log time %d is not now" % epoch)
    date = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(epoch)).encode()
    if match.group("date") != date:
        raise Fail("log date %r is not the local time of %d" % (match.group("date"), epoch))


def hello_lines(level, areas):
    return [lit("ServerHello\n"), lit("LogLevel: %s\n" % level), lit("TraceAreas: %s\n" % areas)]


def steps():
    """(client, bytes to send, answers expected) in order."""
    yield "a", "ClientHello debug HTTP,DNS_MANAGER\r\n", hello_lines("debug", "DNS_MANAGER,HTTP")
    # Debug and above from every area, trace only from the chosen areas.
    yield "a", ("/emit SSL trace hidden\n/emit HTTP trace shown one\n/emit SSL debug shown two\n"
                "/emit DNS_MANAGER error three|four\n/level\n"), [
        log("HTTP", "trace", "shown one"), log("SSL", "debug", "shown two"),
        log("DNS_MANAGER", "error", "three|four"), lit("LogLevel: debug\n")]
    # Attributes in key order, each indented under the record.
    yield "a", "/emit-record HTTP info playback k1=v1 k2=v2\n", [
        log("HTTP", "info", rest=rb" type=playback\n\t    k1: v1\n\t    k2: v2(\n\t    \w+: [^\n]*)*")]
    # /level: alone or with another word it answers; a level sets it.
    yield "a", "/level info\n/levelx\n/level bogus\n/level fatal\r\n/level trace\r/level warn\n", [
        lit("LogLevel: info\n"), lit("LogLevel: info\n"), lit("LogLevel: info\n"),
        lit("LogLevel: fatal\n"), lit("LogLevel: trace\n"), lit("LogLevel: warn\n")]
    # /trace: alone it answers; "/trace " and a specification replaces.
    yield "a", "/trace\n/trace SSL,HTTP,-HTTP\n/trace \n/tracex\n", [
        lit("TraceAreas: DNS_MANAGER,HTTP\n"), lit("TraceAreas: SSL\n"), lit("TraceAreas: \n"),
        lit("TraceAreas: \n")]
    yield "a", "frobnicate now\nClientHello\n", [
        lit("unhandled command: frobnicate now\n"), lit("unhandled command: ClientHello\n")]
    # Console commands: the answer gets one line break; none for no answer.
    yield "a", "/echo abc\n/echoln def\n/objects\n/level\n", [
        lit("abc\n"), lit("def\n"), lit("LogLevel: warn\n")]
    # CR LF is one line; lines may arrive in pieces.
    yield "a", "/lev", []
    yield "a", "el\r", [lit("LogLevel: warn\n")]
    yield "a", "\n/level\n", [lit("LogLevel: warn\n")]
    # Raw mode: keys go to the raw-input handlers as they come, telnet
    # commands from the client included; "/" ends it, and a line after it
    # in the same packet is a command.
    yield "a", "/raw\n", [lit(RAW_BEGIN)]
    yield "a", b"ab", []
    yield "a", bytes([0x1B, 0x5B, 0x41, IAC, WILL, LINEMODE]), []
    yield "a", "cd//keys\n", [lit(RAW_END), lit(b"ab\x1b[A\xff\xfb\x22cd".hex() + "\n")]
    yield "a", "/raw\n", [lit(RAW_BEGIN)]
    yield "a", "/", [lit(RAW_END)]
    yield "a", "/keys\n/level\n", [lit("LogLevel: warn\n")]
    # A second client with its own choice: warn, no areas. Messages below a
    # client's level reach only the clients whose level lets them through.
    yield "b", "ClientHello warn \n", hello_lines("warn", "")
    yield "a", "/level debug\n/emit HTTP info for-a\n", [lit("LogLevel: debug\n"), log("HTTP", "info", "for-a")]
    yield "b", "/emit HTTP warn for-both\n/level\n", [log("HTTP", "warn", "for-both"), lit("LogLevel: warn\n")]
    yield "a", "", [log("HTTP", "warn", "for-both")]
    # Without chosen areas, the areas switched on pass (CRYPTO is on).
    yield "b", "/emit CRYPTO debug switched-on\n/emit HTTP debug switched-off\n/level\n", [
        log("CRYPTO", "debug", "switched-on"), lit("LogLevel: warn\n")]
    yield "a", "/level\n", [log("CRYPTO", "debug", "switched-on"), log("HTTP", "debug", "switched-off"),
                            lit("LogLevel: debug\n")]


def crowd(port, count, hello):
    """Holds count silent connections; see the module's text."""
    import selectors
    watch = selectors.DefaultSelector()
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        if hello:
            sock.sendall(b"ClientHello warn \n")
        sock.setblocking(False)
        watch.register(sock, selectors.EVENT_READ)
    print("held %d" % count, flush=True)
    closed = 0
    for line in sys.stdin:
        for key, _ in watch.select(timeout=0):
            while True:
                try:
                    data = key.fileobj.recv(4096)
                except BlockingIOError:
                    break
                except ConnectionError:
                    data = b""
                if not data:
                    watch.unregister(key.fileobj)
                    key.fileobj.close()
                    closed += 1
                    break
        print("closed %d" % closed, flush=True)
    return 0


def main():
    if sys.argv[1] == "crowd":
        return crowd(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:] == ["hello"])
    port = int(sys.argv[1])
    clients = {}
    count = 0
    try:
        for name, data, answers in steps():
            count += 1
            if name not in clients:
                clients[name] = Client(port, name)
            client = clients[name]
            if data:
                client.send(data)
            for answer in answers:
                client.expect(answer)
        # Nothing beyond what the steps expected.
        for client in clients.values():
            client.send("/level\n")
            client.expect(("pattern", re.compile(rb"LogLevel: \w+\n")))
            if client.buf:
                raise Fail("%s: unexpected %r" % (client.name, client.buf))
    except Fail as failure:
        print("step %d failed: %s" % (count, failure))
        return 1
    print("ok %d" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())

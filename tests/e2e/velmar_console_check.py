#!/usr/bin/python3
"""End-to-end checks of the UI debug console: velmar-console runs the UI
application; lines go into its standard input through a pipe (or a terminal
under tmux, or the telnet console on the loopback address) and the log lines
they give are read from its standard output.

  velmar_console_check.py PROGRAM SCENARIO     SCENARIO: pipe, telnet, stop, tmux
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
from listening import listens  # noqa: E402

TIMEOUT = 60
SECRET = "console-secret-pw"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Harness:
    """The program with its standard input on a pipe; every output line kept."""

    def __init__(self, program, folder, env=None):
        self.process = subprocess.Popen([program, folder, "--user-password", SECRET], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.lines = []
        self.arrivals = []  # monotonic time each line was read
        self.ended = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.arrivals.append(time.monotonic())
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def wait_for(self, pattern, start=0, timeout=TIMEOUT):
        """Index of the first line from start on that matches the pattern."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for index in range(start, len(self.lines)):
                    if expression.search(self.lines[index]):
                        return index
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.ended:
                    raise AssertionError("no line matching %r; output since then:\n%s"
                                         % (pattern, "\n".join(self.lines[start:])))
                self.changed.wait(remaining)

    def since(self, start):
        with self.changed:
            return list(self.lines[start:])

    def wait_exit(self, timeout=TIMEOUT):
        status = self.process.wait(timeout)
        with self.changed:
            while not self.ended:
                self.changed.wait(1)
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def expect_in_order(harness, start, patterns):
    index = start
    found = []
    for pattern in patterns:
        index = harness.wait_for(pattern, index)
        found.append(index)
        index += 1
    return found


# Lines written (chunks with a pause between) and the log lines they give,
# in order; none of the output may hold a forbidden text.
PIPE_CASES = [
    ("command", [b"/help\n"],
     [r"/memory -- Dump memory information", r"/help -- This helpful document!", r"Executed: /help: \d\d:\d\d"]),
    ("abbreviation", [b"/vi\n"], [r"Views: \d+|No views!", r"Executed: /vi: "]),
    ("ambiguous abbreviation", [b"/l\n"], [r"Ambiguous commandline: l$", r"Executed: /l: "]),
    ("slash repeats the last line", [b"/\n"], [r"Ambiguous commandline: l$", r"Executed: /l: "]),
    ("line split across writes", [b"/he", b"lp\n"], [r"/help -- This helpful document!", r"Executed: /help: "]),
    ("carriage return kept", [b"/help\r\n"], [r"Executed: /help\r: "]),
    ("script line", [b"1+1\n"], [r"Result:", r"undefined", r"Executed: 1\+1: "]),
    ("separator", [b"// one two\n"], [r"one two ", r"Executed: // one two: "]),
    ("secret options hidden", [b"/commandline\n"], [r"Commandline: .*--user-password"]),
    ("unknown command", [b"/nosuchcommand\n"], [r"Executed: /nosuchcommand: "]),
]


def check_pipe(program, folder):
    harness = Harness(program, folder)
    try:
        for name, chunks, patterns in PIPE_CASES:
            start = harness.mark()
            for chunk in chunks:
                harness.send(chunk)
                time.sleep(0.1)
            try:
                expect_in_order(harness, start, patterns)
            except AssertionError as error:
                raise AssertionError("%s: %s" % (name, error))

        # A key held for three presses: the first repeat after the repeat
        # delay, the second and the release the interval later.
        start = harness.mark()
        harness.send(b"/key up 3 200\n")
        second, third = expect_in_order(harness, start, [r"Send Key:  \[38\] \(2/3\)", r"Send Key:  \[38\] \(3/3\)"])
        # Lines reach this process as they are written.
        gap = harness.arrivals[third] - harness.arrivals[second]
        assert gap >= 0.15, ("repeat interval", gap)

        # Exactly one full read: the reader waits for more input before it
        # splits lines, so nothing runs until the next line arrives.
        start = harness.mark()
        long_line = b"/" + b"x" * 1022
        harness.send(long_line + b"\n")
        time.sleep(0.5)
        assert not any("Executed: /xxx" in line for line in harness.since(start)), harness.since(start)
        harness.send(b"/help\n")
        expect_in_order(harness, start, [r"Executed: /x{1022}: ", r"Executed: /help: "])

        # "/quit" ends the reader and still runs: the application quits while
        # its standard input stays open.
        start = harness.mark()
        harness.send(b"/quit\n")
        harness.wait_for(r"Executed: /quit: ", start)
        status = harness.wait_exit()
        assert status == 0, status
        output = "\n".join(harness.since(0))
        assert SECRET not in output, "the password was printed"
    finally:
        harness.kill()


class Telnet:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.received = b""

    def send(self, data):
        self.socket.sendall(data)

    def wait_for(self, data):
        deadline = time.monotonic() + TIMEOUT
        while data not in self.received:
            self.socket.settimeout(max(0.1, deadline - time.monotonic()))
            chunk = self.socket.recv(4096)
            if not chunk:
                raise AssertionError("telnet closed; received %r" % self.received)
            self.received += chunk

    def close(self):
        self.socket.close()


def telnet_harness(program, folder):
    """The program with its telnet console connected. The console's port is
    picked free before the program binds it; should another program take it
    meanwhile, connecting would reach that one, so the console counts as open
    once the program itself listens there, and a lost port is given up."""
    for _ in range(5):
        port = free_port()
        harness = Harness(program, folder, dict(os.environ, CONSOLE_TELNET_PORT=str(port)))
        deadline = time.monotonic() + TIMEOUT
        while harness.process.poll() is None and time.monotonic() < deadline:
            if listens(harness.process.pid, port):
                return harness, Telnet(port)
            if any("could not bind to port" in line for line in harness.since(0)):
                break
            time.sleep(0.05)
        harness.kill()
    raise AssertionError("the telnet console never listened; output:\n%s" % "\n".join(harness.since(0)))


def check_telnet(program, folder):
    harness, telnet = telnet_harness(program, folder)
    try:
        # Lines of another console wait for the UI thread and take the same
        # road: "/" and the "Executed" record included.
        start = harness.mark()
        telnet.send(b"/help\n")
        expect_in_order(harness, start, [r"/help -- This helpful document!", r"Executed: /help: "])
        telnet.send(b"/nosuchcommand\n")
        telnet.wait_for(b"unhandled command: /nosuchcommand\n")

        # Raw mode: escape sequences, split across packets, become keys; the
        # replies go to standard output.
        telnet.send(b"/raw\n")
        time.sleep(0.2)
        raw_cases = [
            ([b"\x1b", b"[B"], [r"^Handled: 40 \(0x42\)$"]),
            ([b"\x1b[A\x1b[C"], [r"^Handled: 38 \(0x41\)$", r"^Handled: 39 \(0x43\)$"]),
            ([b"\r"], [r"^Handled: 13 \(0xd\)$"]),
            ([b"x"], [r"^Unhandled: 0x78$"]),
            ([b"\x1b[Z"], [r"^Unhandled: 0x5a$"]),
        ]
        for chunks, patterns in raw_cases:
            start = harness.mark()
            for chunk in chunks:
                telnet.send(chunk)
                time.sleep(0.2)
            expect_in_order(harness, start, patterns)
        telnet.send(b"/")

        # The application quits from telnet while standard input stays open
        # and idle: stopping the console must not wait for input.
        start = harness.mark()
        telnet.send(b"/quit\n")
        harness.wait_for(r"Executed: /quit: ", start)
        status = harness.wait_exit()
        assert status == 0, status
    finally:
        telnet.close()
        harness.kill()


def check_stop(program, folder):
    harness, telnet = telnet_harness(program, folder)
    try:
        start = harness.mark()
        harness.send(b"/help\n")
        harness.wait_for(r"Executed: /help: ", start)
        # Exactly one full read waiting for more: the reader must still hear
        # the stop.
        harness.send(b"/" + b"y" * 1022 + b"\n")
        time.sleep(0.3)
        began = time.monotonic()
        telnet.send(b"/quit\n")
        status = harness.wait_exit(30)
        assert status == 0, status
        assert time.monotonic() - began < 30
        assert not any("Executed: /yyy" in line for line in harness.since(start))
    finally:
        telnet.close()
        harness.kill()


def check_tmux(program, folder):
    tmux = shutil.which("tmux")
    assert tmux, "tmux is not installed"
    server = "velmar-console-%d" % os.getpid()
    result = os.path.join(folder, "status")
    base = [tmux, "-L", server, "-f", "/dev/null"]
    command = "%s %s; echo $? > %s" % (program, folder, result)
    subprocess.run(base + ["new-session", "-d", "-s", "console", "-x", "200", "-y", "50", command], check=True)

    def screen():
        return subprocess.run(base + ["capture-pane", "-p", "-J", "-S", "-5000", "-t", "console"],
                              capture_output=True, text=True).stdout

    def wait_screen(pattern):
        deadline = time.monotonic() + TIMEOUT
        while not re.search(pattern, screen()):
            assert time.monotonic() < deadline, "no %r on the terminal:\n%s" % (pattern, screen())
            time.sleep(0.2)

    try:
        wait_screen(r"ZOK 4\.0")
        subprocess.run(base + ["send-keys", "-t", "console", "/help", "Enter"], check=True)
        wait_screen(r"/help -- This helpful document!")
        wait_screen(r"Executed: /help: ")
        subprocess.run(base + ["send-keys", "-t", "console", "/l", "Enter"], check=True)
        wait_screen(r"Ambiguous commandline: l")
        subprocess.run(base + ["send-keys", "-t", "console", "/quit", "Enter"], check=True)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(result) or not open(result).read().strip():
            assert time.monotonic() < deadline, "the program did not end:\n" + screen()
            time.sleep(0.2)
        assert open(result).read().strip() == "0", open(result).read()
    finally:
        subprocess.run(base + ["kill-server"], capture_output=True)


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    checks = {"pipe": check_pipe, "telnet": check_telnet, "stop": check_stop, "tmux": check_tmux}
    with tempfile.TemporaryDirectory() as folder:
        checks[scenario](program, folder)
    print("ok")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The library's interactive debug menus, typed into a terminal: a program
on the library (zqpeer) runs the menu on a pty, under a broker that reports
debug version 0, 1 or 2, and once in single-process mode (version 1).

    qzr_debug_menu_check.py <zqbinderd> <zqpeer>

Each step sends one number and reads up to the next prompt; what the step
expects must be in that answer, what it forbids must not. Needs a network
namespace of its own (the broker's address is fixed): run it through
tests/support/with-private-namespaces; skipped (77) otherwise."""
import os
import select
import subprocess
import sys
import tempfile
import termios
import time

SKIP = 77
PROMPT = "DBG> : "
INVALID = "Invalid Command %d OR Disable the feature"

V0 = [
    (None, [" #QZR Debug Ver 0400 #Driver Debug Ver 0 ", "  1  : PCAlarm List"],
     ["  2  : Debug(Trace)", "  5  : ZQBinder"]),
    ("2", [INVALID % 2], []),
    ("40", ["PCRealDebugMenu :    Invalid choice"], []),
    ("1", ["[ QZR Debug Menu]"], ["Invalid"]),
    ("0", [INVALID % 0], []),
]
V1 = [
    (None, ["#Driver Debug Ver 1 ", "  3  : Set Log Level", "  5  : ZQBinder"],
     ["  4  : PCTask", "  6  : Service Manager"]),
    ("4", [INVALID % 4], []),
    ("5", ["[ ZQBinder menu ]", "  1  : Search hang binder Thread"], ["  2  : Show transact"]),
    # Disabled at this version: the menu again, without a word.
    ("3", ["[ ZQBinder menu ]"], ["Invalid", "Currently"]),
    ("1", ["ID | Target Thread(Pid)", "[ ZQBinder menu ]"], []),
    ("77", ["ZQBinderMenu : Invalid choice"], []),
    ("99", ["[ QZR Debug Menu]"], []),
    ("2", ["Current Module (0x0)]]"], []),
    ("2", ["Current Module (0x1)]]"], []),
    ("9", ["Current Module (0x81)]]"], []),
    ("1", ["Current Module (0x0)]]"], []),
    ("50", ["SetDebugModule : Invalid choice"], []),
    ("99", ["[ QZR Debug Menu]"], []),
    ("3", ["Current Debug level (0x3)]]"], []),
    ("1", ["Current Debug level (0x0)]]"], []),
    ("3", ["Current Debug level (0x2)]]"], []),
    ("9", ["SetLogLevel : Invalid choice"], []),
    ("77", ["Set Detail Log format (0x0)]"], []),
    ("3", ["Set Detail Log format (0x2)]"], []),
    ("5", ["Set Detail Log format (0x7)]"], []),
    ("6", ["SetLogVerbosity : Invalid choice"], []),
    ("99", ["Current Debug level (0x2)]]"], []),
    ("99", ["[ QZR Debug Menu]"], []),
]
V2 = [
    (None, ["#Driver Debug Ver 2 ", "  6  : Service Manager", "  7  : RPCAgent"],
     ["  4  : PCTask", "  8  : Enable monitoring"]),
    ("8", ["[ QZR Debug Menu]"], ["Invalid"]),
    # Offered from this version on, but nothing serves it.
    ("4", ["PCRealDebugMenu :    Invalid choice"], [INVALID % 4]),
    ("5", ["  2  : Show transact fail cases", "<Currently Disabled>"], []),
    ("3", ["<Currently Enabled>"], []),
    ("2", ["FileName(Line)", "[ ZQBinder menu ]"], []),
    ("99", ["[ QZR Debug Menu]"], []),
    ("6", ["[ Service Manager Menu]", "  4  : GetServiceWait Service List"], []),
    ("1", ["[ Service Manager Menu]"], ["Invalid"]),
    ("5", ["ServiceManagerMenu : Invalid choice"], []),
    ("99", ["[ QZR Debug Menu]"], []),
    ("7", ["[ RPCAgent Menu]", "  6  : Client Connection(Active/Free)"], []),
    ("6", ["[ RPCAgent Menu]"], ["Invalid"]),
    ("7", ["RPCAgentMenu : Invalid choice"], []),
    ("99", ["[ QZR Debug Menu]"], []),
]
SINGLE = [
    (None, ["#Driver Debug Ver 1 ", "  3  : Set Log Level"], ["  5  : ZQBinder"]),
    ("4", [INVALID % 4], []),
    # Not offered in this mode, yet the mask accepts it.
    ("5", ["[ ZQBinder menu ]"], []),
    ("99", ["[ QZR Debug Menu]"], []),
]


class Terminal:
    """A program on a pty: what it prints, read with a deadline."""

    def __init__(self, argv):
        master, slave = os.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        # What the program says on its standard error (a sanitizer's report)
        # is shown when a run fails.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=self.errors,
                                        start_new_session=True)
        os.close(slave)
        self.master = master
        self.text = ""

    def read_until(self, marker, start, timeout=10):
        deadline = time.monotonic() + timeout
        while marker not in self.text[start:]:
            left = deadline - time.monotonic()
            if left <= 0 or len(self.text) > 1 << 20:
                raise TimeoutError("no %r after %r" % (marker, self.text[start:][-400:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise EOFError("ended before %r: %r" % (marker, self.text[start:][-400:]))
            self.text += chunk.decode("utf-8", "replace")
        return self.text[start:self.text.index(marker, start) + len(marker)]

    def send(self, line):
        os.write(self.master, (line + "\n").encode())

    def close(self, timeout=10):
        os.close(self.master)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def error_tail(self, limit=4000):
        self.errors.seek(0, os.SEEK_END)
        self.errors.seek(max(0, self.errors.tell() - limit))
        return self.errors.read().decode("utf-8", "replace")


def run_steps(argv, steps, name):
    failures = []
    terminal = Terminal(argv)
    try:
        start = 0
        for sent, wanted, forbidden in steps:
            if sent is not None:
                terminal.send(sent)
            answer = terminal.read_until(PROMPT, start)
            start = len(terminal.text)
            for text in wanted:
                if text not in answer:
                    failures.append("%s after %r: missing %r" % (name, sent, text))
            for text in forbidden:
                if text in answer:
                    failures.append("%s after %r: unexpected %r" % (name, sent, text))
        # 99 leaves the menu and the program ends cleanly.
        terminal.send("99")
        status = terminal.process.wait(10)
        if status != 0:
            failures.append("%s: exit status %r after 99" % (name, status))
    except (TimeoutError, EOFError, subprocess.TimeoutExpired) as error:
        failures.append("%s: %s" % (name, error))
    finally:
        terminal.close()
    if failures and terminal.error_tail():
        failures.append("%s: its standard error ends with:\n%s" % (name, terminal.error_tail()))
    return failures


def input_ends(argv, name):
    """The end of the input leaves the menus: no endless reprinting."""
    terminal = Terminal(argv)
    failures = []
    try:
        terminal.read_until(PROMPT, 0)
        os.close(terminal.master)
        terminal.master = os.open("/dev/null", os.O_RDWR)
        status = terminal.process.wait(10)
        if status != 0:
            failures.append("%s: exit status %r at the end of input" % (name, status))
    except (TimeoutError, EOFError, subprocess.TimeoutExpired) as error:
        failures.append("%s: %s" % (name, error))
    finally:
        terminal.close()
    if failures and terminal.error_tail():
        failures.append("%s: its standard error ends with:\n%s" % (name, terminal.error_tail()))
    return failures


def main():
    broker_path, peer_path = sys.argv[1:3]
    if not os.environ.get("ZV_PRIVATE_NAMESPACES"):
        print("needs a network namespace of its own (root): the broker's address is fixed")
        return SKIP
    failures = []
    for version, steps in ((0, V0), (1, V1), (2, V2)):
        broker = subprocess.Popen([broker_path, "--debug-version", str(version)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        try:
            if broker.stdout.readline().strip() != b"ready":
                failures.append("broker %d did not start" % version)
                continue
            argv = [peer_path, "-zqbinder", "menu.v%d" % version, "menu"]
            failures += run_steps(argv, steps, "version %d" % version)
            if version == 1:
                failures += input_ends(argv, "version 1")
        finally:
            broker.stdin.close()
            try:
                broker.wait(10)
            except subprocess.TimeoutExpired:
                broker.kill()
                broker.wait()
    failures += run_steps([peer_path, "menu"], SINGLE, "single process")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

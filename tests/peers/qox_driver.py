#!/usr/bin/python3
"""Drives a module under the simulated TV application framework, as the TV
would: commands go to the module's standard input as JSON lines, and the
framework's report lines come back on a pipe of their own (the descriptor
QOX_REPORT_FD names), which the module's log never writes.

Command lines (one JSON object each):
  {"cmd": C, "params": [p1..p4]}     Execute
  {"cmdl": C, "params": [p1..p8]}    ExecuteWithParamList
  {"app": "CheckVersion", "params": [v]}
Report lines: {"cmd"|"cmdl"|"app": C, "ret": n[, "result": v]} per command,
{"event": type, "text": t} per module event, {"plugin": ...} per plug-in
call and {"ui": ...} from the UI. Standard output is the program's own
text (the start banner, console log lines).

As a library: Module(program, env).command("onKeyEvent", "1", "29460").
As a program:
  qox_driver.py PROGRAM [START-PARAMS...]
starts PROGRAM, sends "StartZOKA40" with the parameters, prints every line,
and on Ctrl-C sends "quit" and waits for the "exit" event; it ends with the
program's status when the program ends or closes its reports (a second
Ctrl-C, or no exit within QUIT_WAIT seconds, kills it). Further command
lines can be typed on standard input.
"""
import array
import fcntl
import json
import os
import select
import signal
import subprocess
import sys
import termios
import threading
import time


# How long a module that was asked to quit, or whose reports ended, may
# take to end before it is killed.
QUIT_WAIT = 30
# How long, once the module has ended, its readers may take to hand on
# what it wrote before it ended.
DRAIN_WAIT = 10


class ModuleEnded(Exception):
    """The module closed its reports (it ended) before the awaited one."""


# Echoed lines of the reports and of the text never mix.
_echo_lock = threading.Lock()


def echo_line(line):
    """Writes the line; output that has gone (a terminal hung up, a reader
    that left) drops it, and the readers go on taking what the module
    writes, so that it never waits on them."""
    with _echo_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (OSError, ValueError):
            pass


def exit_status(returncode):
    """A process's status as a shell gives it: 128 + the signal that ended it."""
    return 128 - returncode if returncode < 0 else returncode


class LineReader(threading.Thread):
    """Reads a pipe on a thread of its own and hands each line to take
    (without its newline); calls ended() at the pipe's end."""

    def __init__(self, fd, take, ended=None):
        super().__init__(daemon=True)
        self._fd = fd
        self._take = take
        self._ended = ended
        self._done = False
        # Held while a read chunk is taken apart: drain() waits on it.
        self._taking = threading.Condition()
        self.start()

    def run(self):
        pending = b""
        poller = select.poll()
        poller.register(self._fd, select.POLLIN)
        while True:
            poller.poll()
            with self._taking:
                chunk = os.read(self._fd, 65536)
                if not chunk:
                    break
                *lines, pending = (pending + chunk).split(b"\n")
                for raw in lines:
                    self._take(raw.decode("utf-8", "replace"))
                self._taking.notify_all()
        with self._taking:
            if pending:
                self._take(pending.decode("utf-8", "replace"))
            os.close(self._fd)
            self._done = True
            self._taking.notify_all()
        if self._ended:
            self._ended()

    def _unread(self):
        count = array.array("i", [0])
        fcntl.ioctl(self._fd, termios.FIONREAD, count)
        return count[0]

    def drain(self, deadline):
        """Waits until the lines written so far are taken, or the monotonic
        deadline: once its writer has ended, what the pipe still holds is
        all there is to come, though a process the writer started may keep
        the pipe open."""
        with self._taking:
            while not self._done and self._unread() > 0:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self._taking.wait(left)


class Module:
    def __init__(self, program, env=None, args=(), echo=False):
        reports, writer = os.pipe()
        environment = dict(os.environ if env is None else env, QOX_REPORT_FD=str(writer))
        try:
            self.process = subprocess.Popen(
                [program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=None if echo else subprocess.PIPE, env=environment,
                pass_fds=(writer,), start_new_session=True)
        finally:
            os.close(writer)
        self.reports = []
        self.text = []
        self.echo = echo
        self.reports_ended = False
        self._changed = threading.Condition()
        self._readers = [LineReader(reports, self._take_report, self._end_reports),
                         LineReader(os.dup(self.process.stdout.fileno()), self._take_text)]
        self.process.stdout.close()
        if not echo:
            self.stderr = []
            self._readers.append(LineReader(os.dup(self.process.stderr.fileno()), self._take_error))
            self.process.stderr.close()

    def _take_report(self, line):
        try:
            report = json.loads(line)
        except ValueError:
            report = None
        if self.echo:
            echo_line(line)
        with self._changed:
            if isinstance(report, dict):
                self.reports.append(report)
            else:
                self.text.append(line)
            self._changed.notify_all()

    def _end_reports(self):
        with self._changed:
            self.reports_ended = True
            self._changed.notify_all()

    def _take_text(self, line):
        if self.echo:
            echo_line(line)
        with self._changed:
            self.text.append(line)
            self._changed.notify_all()

    def _take_error(self, line):
        with self._changed:
            self.stderr.append(line)
            self._changed.notify_all()

    def send(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def wait_for(self, predicate, timeout=30, start=0):
        """The first report from index start that satisfies predicate;
        ModuleEnded when the reports end without one."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for report in self.reports[start:]:
                    if predicate(report):
                        return report
                if self.reports_ended:
                    raise ModuleEnded("the module's reports ended; have %r" % self.reports[-10:])
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no matching report; have %r" % self.reports[-10:])
                self._changed.wait(left)

    def wait_for_exit(self, timeout, start=0):
        """Waits for the "exit" event from index start, or for the module's
        end (its reports close when it ends, whatever ended it); True for
        the event, False for an end without it."""
        try:
            self.wait_for(lambda r: r.get("event") == 1 and r.get("text") == "exit", timeout, start)
            return True
        except ModuleEnded:
            return False

    def wait_for_error_line(self, predicate, timeout=30):
        """The first line of standard error that satisfies predicate: the
        module's error lines come on their own pipe, after or before its
        answers."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.stderr:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no matching error line; have %r" % self.stderr[-5:])
                self._changed.wait(left)

    def _answer(self, key, name, message, timeout):
        with self._changed:
            start = len(self.reports)
        self.send(message)
        return self.wait_for(lambda r: r.get(key) == name, timeout, start)

    def command(self, name, *params, timeout=30):
        return self._answer("cmd", name, {"cmd": name, "params": list(params)}, timeout)

    def command_list(self, name, params, timeout=30):
        return self._answer("cmdl", name, {"cmdl": name, "params": list(params)}, timeout)

    def check_version(self, version, timeout=30):
        return self._answer("app", "CheckVersion", {"app": "CheckVersion", "params": [version]}, timeout)

    def close_input(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def wait(self, timeout=60):
        return self.process.wait(timeout)

    def finish(self, timeout=QUIT_WAIT):
        """Closes the module's input and gives it the time-out to end; kills
        it when it has not. Its exit status as a shell gives it."""
        self.close_input()
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
        self.drain()
        return exit_status(self.process.returncode)

    def drain(self):
        """Once the module has ended: waits until every line it wrote has
        been taken (a module that ends right after its last report leaves
        it in the pipe)."""
        deadline = time.monotonic() + DRAIN_WAIT
        for reader in self._readers:
            reader.drain(deadline)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.drain()


def run(module, stopping, note):
    """Waits until the module says "exit" or ends, then ends it: "quit" once
    stopping is set, a kill when it has not exited QUIT_WAIT seconds after
    that or when stopping is set a second time (stopping.count). The
    module's exit status as a shell gives it."""
    asked = None
    while True:
        if stopping.count >= 2:
            note("killing the module")
            module.kill()
            break
        if stopping.count and asked is None:
            asked = time.monotonic()
        if asked is not None and time.monotonic() - asked > QUIT_WAIT:
            note("the module did not exit %d s after quit: killing it" % QUIT_WAIT)
            module.kill()
            break
        # A process the module started may hold its reports open after
        # the module itself has ended.
        if module.process.poll() is not None:
            break
        try:
            module.wait_for_exit(0.2)
            break
        except TimeoutError:
            continue
    return module.finish()


class Stopping:
    """How often the user asked to stop (Ctrl-C, SIGTERM)."""

    def __init__(self):
        self.count = 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    module = Module(sys.argv[1], os.environ, echo=True)
    params = (sys.argv[2:] + [""] * 4)[:4]
    stopping = Stopping()

    def note(text):
        print("[driver] %s" % text, file=sys.stderr, flush=True)

    def on_interrupt(signum, frame):
        stopping.count += 1
        if stopping.count > 1:
            return
        note("quit")
        try:
            module.send({"cmd": "quit", "params": []})
        except (BrokenPipeError, ValueError):
            pass

    signal.signal(signal.SIGINT, on_interrupt)
    signal.signal(signal.SIGTERM, on_interrupt)
    try:
        module.send({"cmd": "StartZOKA40", "params": params})
    except BrokenPipeError:
        pass

    def forward():
        for line in sys.stdin:
            if line.strip():
                try:
                    module.send(json.loads(line))
                except (ValueError, BrokenPipeError):
                    note("not sent: %s" % line.strip())

    if sys.stdin.isatty():
        threading.Thread(target=forward, daemon=True).start()
    status = run(module, stopping, note)
    note("exit status %d" % status)
    return status


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives a module under the simulated TV application framework, as the TV
would: commands go to the module's standard input as JSON lines, and the
framework's report lines come back on its standard output.

Command lines (one JSON object each):
  {"cmd": C, "params": [p1..p4]}     Execute
  {"cmdl": C, "params": [p1..p8]}    ExecuteWithParamList
  {"app": "CheckVersion", "params": [v]}
Report lines: {"cmd"|"cmdl"|"app": C, "ret": n[, "result": v]} per command,
{"event": type, "text": t} per module event, {"plugin": ...} per plug-in
call and {"ui": ...} from the UI. Every other output line is the program's
own text (the start banner, console log lines).

As a library: Module(program, env).command("onKeyEvent", "1", "29460").
As a program (scripts/run):
  qox_driver.py PROGRAM [START-PARAMS...]
starts PROGRAM, sends "StartZOKA40" with the parameters, prints every line,
and on Ctrl-C sends "quit", waits for the "exit" event and ends with the
program's status. Further command lines can be typed on standard input.
"""
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time


class Module:
    def __init__(self, program, env=None, args=(), echo=False):
        self.process = subprocess.Popen(
            [program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=None if echo else subprocess.PIPE, env=env,
            start_new_session=True)
        self.reports = []
        self.text = []
        self.echo = echo
        self._changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        if not echo:
            self.stderr = []
            threading.Thread(target=self._read_errors, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            report = None
            if line.startswith("{"):
                try:
                    report = json.loads(line)
                except ValueError:
                    report = None
            if self.echo:
                print(line, flush=True)
            with self._changed:
                if isinstance(report, dict):
                    self.reports.append(report)
                else:
                    self.text.append(line)
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def _read_errors(self):
        for raw in self.process.stderr:
            with self._changed:
                self.stderr.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()

    def send(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def wait_for(self, predicate, timeout=30, start=0):
        """The first report from index start that satisfies predicate."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for report in self.reports[start:]:
                    if predicate(report):
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no matching report; have %r" % self.reports[-10:])
                self._changed.wait(left)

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
        self.process.stdin.close()

    def wait(self, timeout=60):
        return self.process.wait(timeout)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    module = Module(sys.argv[1], os.environ, echo=True)
    params = (sys.argv[2:] + [""] * 4)[:4]
    stopping = threading.Event()

    def on_interrupt(signum, frame):
        if stopping.is_set():
            return
        stopping.set()
        print("[driver] quit", file=sys.stderr, flush=True)
        try:
            module.send({"cmd": "quit", "params": []})
        except (BrokenPipeError, ValueError):
            pass

    signal.signal(signal.SIGINT, on_interrupt)
    signal.signal(signal.SIGTERM, on_interrupt)
    module.send({"cmd": "StartZOKA40", "params": params})

    def forward():
        for line in sys.stdin:
            if line.strip():
                try:
                    module.send(json.loads(line))
                except (ValueError, BrokenPipeError):
                    print("[driver] not sent: %s" % line.strip(), file=sys.stderr)

    if sys.stdin.isatty():
        threading.Thread(target=forward, daemon=True).start()
    try:
        module.wait_for(lambda r: r.get("event") == 1 and r.get("text") == "exit", timeout=10 ** 9)
    except TimeoutError:
        pass
    module.close_input()
    status = module.wait(30)
    print("[driver] exit status %d" % status, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())

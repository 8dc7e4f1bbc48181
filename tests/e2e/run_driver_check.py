#!/usr/bin/python3
"""scripts/run-driver (and the qox_driver it runs modules with) against
modules of this check's own, shell scripts that end as the runtime may:

  burst      a module writes many reports and lines of text, then "exit",
             and ends at once: the driver prints every one of them, in
             order, before it says the module ended
  held-open  a module ends while a process it started holds its reports
             and its output open: the driver still ends, soon, with the
             module's status
  no-xwd     on a terminal, "s" where xwd is not installed says so, and
             "q" then still quits the module
"""
import os
import pty
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVER = os.path.join(ROOT, "scripts", "run-driver")
LINES = 20000
STATUS = 3
# How long the driver may take past the module's end in each case: the
# held-open case waits out the driver's bound on reading what is left.
END_TIMEOUT = 120

BURST = """#!/bin/sh
read -r start
seq %(lines)d | sed 's/.*/{"n":&}/' >&$QOX_REPORT_FD &
seq %(lines)d | sed 's/.*/text &/'
wait
printf '{"event":1,"target":"kaltrix","text":"exit"}\\n' >&$QOX_REPORT_FD
exit %(status)d
"""

HELD_OPEN = """#!/bin/sh
read -r start
# Its standard error is the driver's own, which this check reads to its end.
sleep 600 2>/dev/null &
echo $! > "%(pidfile)s"
printf '{"event":1,"target":"kaltrix","text":"exit"}\\n' >&$QOX_REPORT_FD
exit %(status)d
"""

# Waits for framework commands and ends as the runtime does on "quit".
QUITS = """#!/bin/sh
while read -r line; do
  case "$line" in
    *'"quit"'*) printf '{"event":1,"target":"kaltrix","text":"exit"}\\n' >&$QOX_REPORT_FD; exit 0 ;;
  esac
done
exit 5
"""


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def drive(folder, script):
    module = os.path.join(folder, "module")
    with open(module, "w") as out:
        out.write(script)
    os.chmod(module, 0o755)
    started = time.monotonic()
    try:
        done = subprocess.run([DRIVER, folder, module], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=END_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("the driver still runs %d s after it started the module" % END_TIMEOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace").splitlines(), time.monotonic() - started


def check_burst(folder):
    status, lines, _ = drive(folder, BURST % {"lines": LINES, "status": STATUS})
    if status != STATUS:
        fail("status %d, not %d; the driver printed:\n%s" % (status, STATUS, "\n".join(lines[-10:])))
    reports = [line for line in lines if line.startswith('{"n":')]
    texts = [line for line in lines if line.startswith("text ")]
    if reports != ['{"n":%d}' % n for n in range(1, LINES + 1)]:
        fail("%d of %d reports printed, the last %r" % (len(reports), LINES, reports[-1:]))
    if texts != ["text %d" % n for n in range(1, LINES + 1)]:
        fail("%d of %d lines of text printed, the last %r" % (len(texts), LINES, texts[-1:]))
    if '{"event":1,"target":"kaltrix","text":"exit"}' not in lines:
        fail("no exit event printed")
    if lines[-1] != "[run] the program ended with status %d" % STATUS:
        fail("the driver ended with %r" % lines[-1])


def check_held_open(folder):
    pidfile = os.path.join(folder, "holder.pid")
    try:
        status, lines, took = drive(folder, HELD_OPEN % {"pidfile": pidfile, "status": STATUS})
    finally:
        try:
            with open(pidfile) as pid:
                os.kill(int(pid.read()), signal.SIGKILL)
        except (OSError, ValueError):
            pass
    if status != STATUS:
        fail("status %d, not %d; the driver printed:\n%s" % (status, STATUS, "\n".join(lines[-10:])))
    if '{"event":1,"target":"kaltrix","text":"exit"}' not in lines:
        fail("no exit event; the driver printed:\n%s" % "\n".join(lines[-10:]))
    print("held-open: the driver ended %.1f s after it started" % took)


def check_no_xwd(folder):
    module = os.path.join(folder, "module")
    with open(module, "w") as out:
        out.write(QUITS)
    os.chmod(module, 0o755)
    # The driver's terminal is a pty; a PATH without xwd.
    terminal, typed = pty.openpty()
    driver = subprocess.Popen([DRIVER, folder, module], stdin=typed, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=dict(os.environ, PATH=folder))
    os.close(typed)
    lines = []
    keys_taken = threading.Event()

    def read():
        for line in driver.stdout:
            lines.append(line.decode("utf-8", "replace").rstrip("\n"))
            # The driver takes keys one at a time once it says which.
            if lines[-1].startswith("[run] arrows/"):
                keys_taken.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        if not keys_taken.wait(END_TIMEOUT):
            fail("the driver never took the terminal's keys; it printed:\n%s" % "\n".join(lines[-10:]))
        os.write(terminal, b"s")
        os.write(terminal, b"q")
        try:
            status = driver.wait(END_TIMEOUT)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
            reader.join(10)
            fail("the driver did not quit after s and q; it printed:\n%s" % "\n".join(lines[-10:]))
    finally:
        os.close(terminal)
    reader.join(10)
    if status != 0:
        fail("status %d; the driver printed:\n%s" % (status, "\n".join(lines[-10:])))
    if "[run] no screenshot: xwd is not installed (package x11-apps)" not in lines:
        fail("no word on the missing xwd; the driver printed:\n%s" % "\n".join(lines[-10:]))
    if any("Traceback" in line for line in lines):
        fail("the driver printed a traceback:\n%s" % "\n".join(lines))


def main():
    check = {"burst": check_burst, "held-open": check_held_open, "no-xwd": check_no_xwd}[sys.argv[1]]
    with tempfile.TemporaryDirectory() as folder:
        check(folder)
    print("ok", sys.argv[1])


if __name__ == "__main__":
    main()

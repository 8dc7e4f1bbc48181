"""Self-check of with-child-reaper: a command's status passes through; what
it leaves running is named and killed, whatever it started too (a daemon in
a session of its own included), and fails a command that passed; what ends
on its own within the grace time is no fault. A run interrupted (Ctrl-C at
its terminal) or whose reaper is killed outright, either of its two
processes, leaves nothing running either; and what is not the run's (a
process beside it) the reaper leaves alone.

    with_child_reaper_check.py WITH_CHILD_REAPER
"""
import os
import signal
import subprocess
import sys
import time

REAPER = sys.argv[1]

# (what, the command's shell text, grace seconds, exit status, processes
# named as left). What is left is waited for the whole grace time.
CASES = [
    ("a failure's status", "exit 3", 2, 3, 0),
    ("a passing command", "true", 2, 0, 0),
    ("an orphan that ends within the grace time", "(sleep 0.5 &) ; exit 0", 60, 0, 0),
    ("an orphan left running", "(exec sleep 600 &) ; exit 0", 2, 1, 1),
    ("an orphan with a child of its own", "(sh -c 'sleep 600 & wait' &) ; exit 0", 2, 1, 2),
    ("a failure that leaves one keeps its status", "(exec sleep 600 &) ; exit 4", 2, 4, 1),
    ("a stopped orphan", "(sh -c 'kill -STOP $$; sleep 600' &) ; sleep 0.2; exit 0", 2, 1, 1),
    ("a daemon in a session of its own", "(setsid sh -c 'exec sleep 600' &) ; sleep 0.2; exit 0", 2, 1, 1),
]
# A run still going (the command and an orphan it left, which ignores
# SIGINT as a peer in a group of its own does not get it), and what ends it:
# (what, how, the reaper's exit status or None when it was killed).
RUNNING = "(trap '' INT; exec sleep 600) & echo started; exec sleep 600"
ENDINGS = [
    ("Ctrl-C at the run's terminal", lambda reaper: os.killpg(reaper.pid, signal.SIGINT), 130),
    ("the reaper killed outright", lambda reaper: os.kill(reaper.pid, signal.SIGKILL), None),
    ("the reaper's second process killed outright", lambda reaper: os.kill(second_of(reaper.pid), signal.SIGKILL),
     128 + signal.SIGKILL),
]


def running_with(marker):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/environ" % entry, "rb") as environ:
                    if marker in environ.read():
                        found.append(int(entry))
            except OSError:
                pass
    return found


def second_of(pid):
    """The reaper's second process: its only child."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as listed:
        children = listed.read().split()
    assert len(children) == 1, children
    return int(children[0])


def check_endings():
    for number, (what, end, status) in enumerate(ENDINGS):
        marker = "ZV_REAPER_CHECK=%d-end-%d" % (os.getpid(), number)
        env = dict(os.environ, ZV_REAPER_CHECK=marker.split("=", 1)[1])
        reaper = subprocess.Popen([REAPER, "--grace", "2", "sh", "-c", RUNNING], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            assert reaper.stdout.readline() == "started\n", what
            end(reaper)
            reaper.wait(60)
            if status is not None:
                assert reaper.returncode == status, (what, reaper.returncode, reaper.stderr.read())
            deadline = time.monotonic() + 30
            while running_with(marker.encode()) and time.monotonic() < deadline:
                time.sleep(0.1)
            assert not running_with(marker.encode()), (what, "left running")
        finally:
            for pid in running_with(marker.encode()):
                os.kill(pid, signal.SIGKILL)
            if reaper.poll() is None:
                reaper.kill()
                reaper.wait()
        print("%s: ok" % what)


def main():
    # Not the run's: started beside the reaper, it must outlive every case.
    beside = subprocess.Popen(["sleep", "600"])
    try:
        check_cases()
        check_endings()
        assert beside.poll() is None, "the reaper killed a process that is not the run's"
    finally:
        beside.kill()
        beside.wait()
    print("ok")


def check_cases():
    for number, (what, script, grace, status, left) in enumerate(CASES):
        marker = "ZV_REAPER_CHECK=%d-%d" % (os.getpid(), number)
        env = dict(os.environ, ZV_REAPER_CHECK=marker.split("=", 1)[1])
        done = subprocess.run([REAPER, "--grace", str(grace), "sh", "-c", script], env=env, capture_output=True,
                              text=True, timeout=600)
        named = [line for line in done.stderr.splitlines() if line.startswith("with-child-reaper: still running")]
        assert done.returncode == status, (what, done.returncode, done.stderr)
        assert len(named) == left, (what, done.stderr)
        assert not running_with(marker.encode()), (what, "left running")
        print("%s: ok" % what)


if __name__ == "__main__":
    main()

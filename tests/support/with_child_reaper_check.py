"""Self-check of with-child-reaper: a command's status passes through; what
it leaves running is named and killed, whatever it started too, and fails a
command that passed; what ends on its own within the grace time is no fault.

    with_child_reaper_check.py WITH_CHILD_REAPER
"""
import os
import subprocess
import sys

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


def main():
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
    print("ok")


if __name__ == "__main__":
    main()

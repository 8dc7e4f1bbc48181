"""Checks how scripts/test ends, on a copy of it in a folder of its own whose
tools are stand-ins: the first tree's configure and build pass at once, its
ctest passes, fails, or is the real ctest running a test that holds; the
race-detector tree's build (in the background) passes, fails, is killed as
the out-of-memory killer kills, or holds. The tests run under the real
with-child-reaper; with-listed-packages' stand-in passes signals on as the
wrapper does. Every way a run ends, nothing of
that build is left running, and a run whose race tree did not build or was
stopped ends failed, and one whose race build outlives its deadline (made
short here) ends it and fails saying so. Ended by a signal, the script ends
within seconds and leaves nothing of the run running: not the first tree's
real ctest and its test, which a signal to the script alone reaches only
through the script. Ctrl-C (SIGINT to the script's process group, the
terminal's foreground group) while the first tree's tests run, or while the
script waits for the race build, ends the run. A run with arguments for
ctest, or --tsan, starts no background build.

    scripts_test_check.py SOURCE CMAKE CTEST GENERATOR MAKE_PROGRAM
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RACE_FOLDERS = ["zoklib/src/net/embedded", "src/trelk", "platform/quilb/host", "src/application", "platform/zqbinder"]

STUBS = {
    "scripts/install-deps": "#!/bin/sh\nexit 0\n",
    "scripts/configure": """#!/bin/sh
tree="$(dirname "$0")/../$1"
for folder in %s; do mkdir -p "$tree/$folder"; done
echo "configure $1" >>"$FAKE_EVENTS"
""" % " ".join(RACE_FOLDERS),
    # The wrapper's PATH would hide the stand-ins; its signals are kept: an
    # interrupt is left to the command, a stop passed on to it.
    "tests/support/with-listed-packages": """#!/usr/bin/python3
import signal, subprocess, sys
command = sys.argv[3:] if sys.argv[1:2] == ["--programs-in"] else sys.argv[1:]
child = subprocess.Popen(command)
for number in (signal.SIGTERM, signal.SIGHUP):
    signal.signal(number, lambda received, _: child.send_signal(received))
signal.signal(signal.SIGINT, signal.SIG_IGN)
status = child.wait()
sys.exit(status if status >= 0 else 128 - status)
""",
    # cmake --build TREE [--target ...]: the race step's build names targets.
    "bin/cmake": """#!/bin/bash
if [ "${3:-}" != --target ]; then echo "build $(basename "$2")" >>"$FAKE_EVENTS"; exit 0; fi
echo "race build $(basename "$2")" >>"$FAKE_EVENTS"
echo "the race build's own output"
case "$FAKE_RACE_BUILD" in
  pass) exit 0 ;;
  fail) echo "error: the race build failed here"; exit 1 ;;
  killed) kill -KILL $$ ;;
  hold) echo $$ >"$FAKE_DIR/race-build.pid"; exec sleep 120 ;;
esac
""",
    "bin/ctest": """#!/bin/bash
case "$PWD" in
  */build-tsan/*) [ "$1" = -N ] && echo "  Test  #1: Race.Suite"; exit 0 ;;
  */build-tsan) echo "100% tests passed, 0 tests failed out of 2"; exit 0 ;;
esac
echo "tests $(basename "$PWD") $*" >>"$FAKE_EVENTS"
case "$FAKE_TESTS" in
  pass) echo "100% tests passed, 0 tests failed out of 3" ;;
  fail) echo "67% tests passed, 1 tests failed out of 3"; exit 8 ;;
  hold) cd "$FAKE_DIR/held/build" && exec "$FAKE_CTEST" "$@" ;;
esac
echo "tests done" >>"$FAKE_EVENTS"
""",
}

# A ctest project of one test that says it started, then holds.
HELD_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(held NONE)
enable_testing()
add_test(NAME held COMMAND sh -c "touch '@DIR@/held-started'; exec sleep 120")
"""


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {seconds} s: {what}")
        time.sleep(0.05)


def running(pid):
    """The process pid exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listed:
            return listed.read().split()
    except FileNotFoundError:
        return []


def command(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as text:
            return text.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except FileNotFoundError:
        return "?"


def waiting_on_race_build(pid):
    """The script sits in wait with only the race build's subshell left (and
    the pause between its looks at it)."""
    try:
        with open(f"/proc/{pid}/wchan") as wchan:
            in_wait = wchan.read() == "do_wait"
    except FileNotFoundError:
        return False
    return in_wait and len([child for child in children(pid) if not command(child).startswith("sleep 1")]) == 1


def in_session(session):
    """The running processes of that session, each with its command line."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z" and int(fields[3]) == session:
            found.append(f"{entry} {command(entry)}")
    return found


def make_root(scratch, source, cmake, generator, make_program):
    root = os.path.join(scratch, "root")
    for path, text in STUBS.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as out:
            out.write(text)
        os.chmod(os.path.join(root, path), 0o755)
    shutil.copy(os.path.join(source, "scripts", "test"), os.path.join(root, "scripts", "test"))
    os.symlink(os.path.join(source, "tests", "support", "with-child-reaper"),
               os.path.join(root, "tests", "support", "with-child-reaper"))
    held = os.path.join(scratch, "held")
    os.makedirs(held)
    with open(os.path.join(held, "CMakeLists.txt"), "w") as out:
        out.write(HELD_PROJECT.replace("@DIR@", scratch))
    done = subprocess.run([cmake, "-S", held, "-B", os.path.join(held, "build"), "-G", generator,
                           "-DCMAKE_MAKE_PROGRAM=" + make_program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return root


def start(root, scratch, ctest, tests, race_build, arguments=(), settings=None):
    for name in ("events", "race-build.pid", "held-started"):
        if os.path.exists(os.path.join(scratch, name)):
            os.remove(os.path.join(scratch, name))
    for tree in ("build-test", "build-tsan"):
        shutil.rmtree(os.path.join(root, tree), ignore_errors=True)
    environment = dict(os.environ, PATH=os.path.join(root, "bin") + ":" + os.environ["PATH"], FAKE_DIR=scratch,
                       FAKE_EVENTS=os.path.join(scratch, "events"), FAKE_CTEST=ctest, FAKE_TESTS=tests,
                       FAKE_RACE_BUILD=race_build, **(settings or {}))
    # A session of its own: its process group stands for a terminal's
    # foreground group.
    # Its output to files: a process it leaves behind cannot hold a pipe.
    with open(os.path.join(scratch, "out"), "w") as out, open(os.path.join(scratch, "err"), "w") as err:
        return subprocess.Popen([os.path.join(root, "scripts", "test"), *arguments], env=environment, stdout=out,
                                stderr=err, start_new_session=True)


def output(scratch):
    return "".join(open(os.path.join(scratch, name)).read() for name in ("out", "err"))


def events(scratch):
    path = os.path.join(scratch, "events")
    return open(path).read().splitlines() if os.path.exists(path) else []


def main():
    source, cmake, ctest, generator, make_program = sys.argv[1:6]
    failures = []
    with tempfile.TemporaryDirectory(prefix="scripts-test-") as scratch:
        root = make_root(scratch, source, cmake, generator, make_program)
        race_build_pid = os.path.join(scratch, "race-build.pid")

        def race_build_started():
            return os.path.exists(race_build_pid) and os.path.getsize(race_build_pid) > 0

        def held_test_started():
            return os.path.exists(os.path.join(scratch, "held-started"))

        def script_waits(script):
            return lambda: "tests done" in events(scratch) and waiting_on_race_build(script.pid)

        # name, first tree's tests, race build, arguments, what is awaited
        # before the stop, the stop (signal, to the group or the script
        # alone), exit status (None: any but 0; a signal's end is -its
        # number), what stderr says.
        deadline = {"ZV_RACE_BUILD_SECONDS": "3"}
        cases = [
            ("every step passes", "pass", "pass", (), None, None, 0, None),
            ("the first tree's tests fail", "fail", "pass", (), None, None, None, None),
            ("the race build fails", "pass", "fail", (), None, None, None,
             "the race-detector tree did not build (status 1)"),
            ("the race build is killed", "pass", "killed", (), None, None, None,
             "the race-detector tree did not build (status 137)"),
            ("the race build holds past its deadline", "pass", "hold", deadline, None, None, None,
             "the race-detector tree's build did not end within 3 s"),
            ("Ctrl-C during the first tree's tests", "hold", "hold", (), "tests", (signal.SIGINT, True), 130, None),
            ("Ctrl-C while waiting for the race build", "pass", "hold", (), "wait", (signal.SIGINT, True), 130, None),
            ("SIGTERM to the script during the tests", "hold", "hold", (), "tests", (signal.SIGTERM, False),
             -signal.SIGTERM, None),
            ("SIGTERM to the script while it waits", "pass", "hold", (), "wait", (signal.SIGTERM, False),
             -signal.SIGTERM, None),
            ("SIGHUP to the group during the tests", "hold", "hold", (), "tests", (signal.SIGHUP, True),
             -signal.SIGHUP, None),
            ("SIGHUP to the script during the tests", "hold", "hold", (), "tests", (signal.SIGHUP, False),
             -signal.SIGHUP, None),
            ("arguments for ctest", "pass", "hold", ("-R", "X"), None, None, 0, None),
            ("--tsan", "pass", "hold", ("--tsan",), None, None, 0, None),
        ]
        for name, tests, race_build, arguments, awaited, stop, expected_status, says in cases:
            settings = arguments if isinstance(arguments, dict) else {}
            arguments = () if settings else arguments
            script = start(root, scratch, ctest, tests, race_build, arguments, settings)
            try:
                if stop:
                    wait_for(race_build_started, 30, f"{name}: the race build starts")
                    wait_for(held_test_started if awaited == "tests" else script_waits(script), 30,
                             f"{name}: the script reaches {awaited}")
                    number, to_group = stop
                    if to_group:
                        os.killpg(script.pid, number)
                    else:
                        os.kill(script.pid, number)
                script.wait(timeout=60)
                left = []

                def run_ended():
                    left[:] = in_session(script.pid)
                    return not left

                try:
                    wait_for(run_ended, 10, "nothing of the run is left")
                except AssertionError as error:
                    failures.append(f"{name}: {error}: " + "; ".join(left))
            except (AssertionError, subprocess.TimeoutExpired) as error:
                failures.append(f"{name}: {error}\n{output(scratch)}")
                continue
            finally:
                # What the run left in its session (the first tree's ctest,
                # which a stop of the script alone does not reach) ends here.
                try:
                    os.killpg(script.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                script.wait()
                if race_build_started():
                    pid = int(open(race_build_pid).read())
                    try:
                        wait_for(lambda: not running(pid), 10, "the race build ends")
                    except AssertionError:
                        os.kill(pid, signal.SIGKILL)
                        failures.append(f"{name}: the race build was left running")
            status = script.returncode
            out, err = (open(os.path.join(scratch, stream)).read() for stream in ("out", "err"))
            if status == 0 if expected_status is None else status != expected_status:
                failures.append(f"{name}: exit status {status}\n{out}{err}")
            if says and says not in err:
                failures.append(f"{name}: stderr does not say {says!r}\n{err}")
            race_built = any(line.startswith("race build") for line in events(scratch))
            if race_built != (not arguments):
                failures.append(f"{name}: race build started: {race_built}\n{events(scratch)}")
            # The background build's output stays in its log.
            if "the race build's own output" in out:
                failures.append(f"{name}: the race build's output is in the run's\n{out}")
    if failures:
        print("\n\n".join(failures))
        sys.exit(1)
    print("scripts/test check: ok")


if __name__ == "__main__":
    main()

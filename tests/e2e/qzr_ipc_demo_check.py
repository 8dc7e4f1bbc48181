#!/usr/bin/python3
"""qzr-ipc-demo end to end: a broker, the demo's server and client as real
processes, and the python client peer written from the broker's wire.

    qzr_ipc_demo_check.py <zqbinderd> <qzr-ipc-demo> <scenario>

Scenarios:
  wait    GetServiceWait issued before the service exists returns once it
          is added; the echo comes back unchanged
  kill    the server killed in the middle of a call: the caller gets
          DEAD_OBJECT within a second
  pool    twenty calls held at once grow the server's pool to its 15
          threads; once they are let go the pool shrinks again
  nested  a chain of twenty calls back and forth between client and server
  peer    tests/peers/zqbinder_client.py registers a service and calls the
          echo: the replies match byte for byte
Each needs a network namespace of its own (the broker's address is fixed):
run through tests/support/with-private-namespaces; skipped (77) otherwise.
Every wait is bounded."""
import os
import queue
import signal
import subprocess
import sys
import threading
import time

SKIP = 77
DEAD_OBJECT = 10000011
MAX_POOL = 15
HERE = os.path.dirname(os.path.abspath(__file__))


class Program:
    """A process whose output lines are read on a thread of their own."""

    def __init__(self, argv):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def line(self, starts, timeout=10):
        """The first line that starts with the text; TimeoutError otherwise."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.001))
            except queue.Empty:
                raise TimeoutError("no line %r" % starts)
            if line is None:
                raise EOFError("ended before %r" % starts)
            if line.startswith(starts):
                return line

    def quiet(self, starts, seconds):
        """True when no line that starts with the text came in that time."""
        try:
            self.line(starts, seconds)
            return False
        except TimeoutError:
            return True

    def send(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def pool_threads(pid):
    count = 0
    folder = "/proc/%d/task" % pid
    for task in os.listdir(folder):
        try:
            with open(os.path.join(folder, task, "comm")) as comm:
                count += comm.read().startswith("[BT]")
        except OSError:
            pass
    return count


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.02)
    return check()


def scenario_wait(demo, failures):
    client = Program([demo, "-zqbinder", "client", "wait"])
    client.line("waiting")
    # Nothing comes while the name is unknown.
    if not client.quiet("found", 0.5):
        failures.append("GetServiceWait returned before the name existed")
    server = Program([demo, "-zqbinder", "serve"])
    try:
        server.line("ready")
        client.line("found", 5)
        echo = client.line("echo", 5)
        if echo != "echo 0 same":
            failures.append("echo: %r" % echo)
    finally:
        client.stop()
        server.stop()


def scenario_kill(demo, failures):
    server = Program([demo, "-zqbinder", "serve"])
    server.line("ready")
    client = Program([demo, "-zqbinder", "client", "kill"])
    try:
        client.line("found")
        server.line("in call")
        killed = time.monotonic() * 1000
        os.kill(server.process.pid, signal.SIGKILL)
        words = client.line("ended", 5).split()
        if int(words[1]) != DEAD_OBJECT:
            failures.append("killed server: result %s, not DEAD_OBJECT" % words[1])
        if int(words[3]) - killed >= 1000:
            failures.append("killed server: DEAD_OBJECT after %d ms" % (int(words[3]) - killed))
    finally:
        client.stop()
        server.stop()


def scenario_pool(demo, failures):
    server = Program([demo, "-zqbinder", "serve"])
    server.line("ready")
    client = Program([demo, "-zqbinder", "client", "pool", "20"])
    try:
        client.line("calling")
        pid = server.process.pid
        # Every thread the pool grew to holds a call (a thread that exists
        # may not have taken its call yet).
        try:
            server.line("inside %d" % MAX_POOL, 15)
        except TimeoutError:
            failures.append("pool grew to %d threads, not %d" % (pool_threads(pid), MAX_POOL))
        server.send("release")
        done = client.line("pool", 15)
        if done != "pool %d failed 0" % MAX_POOL:
            failures.append("held calls: %r" % done)
        if pool_threads(pid) > MAX_POOL:
            failures.append("more than %d pool threads" % MAX_POOL)
        if not wait_until(lambda: pool_threads(pid) < MAX_POOL // 2, 15):
            failures.append("pool did not shrink: %d threads" % pool_threads(pid))
    finally:
        client.stop()
        server.stop()


def scenario_nested(demo, failures):
    server = Program([demo, "-zqbinder", "serve"])
    server.line("ready")
    client = Program([demo, "-zqbinder", "client", "nested", "20"])
    try:
        done = client.line("nested", 15)
        if done != "nested 0 depth 20":
            failures.append("nested calls: %r" % done)
    finally:
        client.stop()
        server.stop()


def scenario_peer(demo, failures):
    server = Program([demo, "-zqbinder", "serve"])
    try:
        server.line("ready")
        peer = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "peers", "zqbinder_client.py"),
                               "--check"], capture_output=True, text=True, timeout=30)
        if peer.returncode != 0:
            failures.append("python client: %s %s" % (peer.stdout.strip(), peer.stderr.strip()[-400:]))
    finally:
        server.stop()


def main():
    broker_path, demo, scenario = sys.argv[1:4]
    if not os.environ.get("ZV_PRIVATE_NAMESPACES"):
        print("needs a network namespace of its own (root): the broker's address is fixed")
        return SKIP
    broker = Program([broker_path])
    failures = []
    try:
        broker.line("ready")
        globals()["scenario_" + scenario](demo, failures)
    except (TimeoutError, EOFError, subprocess.TimeoutExpired) as error:
        failures.append("%s: %s" % (scenario, error))
    finally:
        broker.stop()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

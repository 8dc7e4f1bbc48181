#!/usr/bin/python3
"""Self-check of nginx_peer.py: a port that another program takes between
the pick and nginx's bind is never handed out as the peer's own; nginx, its
master and its workers, ends with the peer however the peer ends: killed
outright, or at its input's end after a test killed the master."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bound_child  # noqa: E402
import nginx_peer  # noqa: E402

# Only a hang runs this out (tests/support/WaitFor.h's bound).
HANG_SECONDS = 60


def running(pid):
    """Whether the process runs (a zombie waiting for its reaper does not)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def gone(pids):
    """Waits for every process to end; those still running."""
    deadline = time.monotonic() + HANG_SECONDS
    while any(running(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.01)
    return [pid for pid in pids if running(pid)]


class TakenPortTest(unittest.TestCase):
    def test_a_port_taken_meanwhile_is_given_up_for_another(self):
        folder = tempfile.mkdtemp(prefix="zvnginx-check.")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.makedirs(folder + "/www")
        os.makedirs(folder + "/tmp")
        with open(folder + "/www/own.txt", "w") as out:
            out.write("served by the peer\n")
        with socket.socket() as other:
            other.bind(("127.0.0.1", 0))
            other.listen()
            taken = other.getsockname()[1]
            picks = [taken]
            pick = nginx_peer.free_port
            nginx_peer.free_port = lambda: picks.pop() if picks else pick()
            self.addCleanup(setattr, nginx_peer, "free_port", pick)
            proc, port, _ = nginx_peer.start(folder, 1, [])
            try:
                self.assertNotEqual(taken, port)
                with urllib.request.urlopen("http://127.0.0.1:%d/own.txt" % port, timeout=30) as answer:
                    self.assertEqual(b"served by the peer\n", answer.read())
            finally:
                bound_child.end(proc)


class EndsWithThePeerTest(unittest.TestCase):
    def start_peer(self):
        """The peer as a test starts it, with its nginx's processes: the
        master first, then its two workers."""
        peer = subprocess.Popen([sys.executable, os.path.join(HERE, "nginx_peer.py"), "--size", "1"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(peer.stdout.close)
        self.addCleanup(peer.wait)
        self.addCleanup(peer.kill)
        folder = None
        for line in peer.stdout:
            if line.startswith("dir "):
                folder = line.split(" ", 1)[1].strip()
                break
        self.assertIsNotNone(folder)
        with open(os.path.join(folder, "nginx.pid")) as pid:
            master = int(pid.read())
        deadline = time.monotonic() + HANG_SECONDS
        while len(children(master)) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        nginx = [master] + children(master)
        self.assertEqual(3, len(nginx))
        # Whatever this test leaves is ended with it.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in nginx if running(pid)])
        return peer, nginx

    def test_a_peer_killed_outright_takes_nginx_with_it(self):
        peer, nginx = self.start_peer()
        peer.kill()
        peer.wait()
        self.assertEqual([], gone(nginx))

    def test_workers_a_killed_master_left_end_with_the_peer(self):
        peer, nginx = self.start_peer()
        os.kill(nginx[0], signal.SIGKILL)
        self.assertEqual([], gone(nginx[:1]))
        peer.stdin.close()
        self.assertEqual(0, peer.wait(HANG_SECONDS))
        self.assertEqual([], gone(nginx))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Self-check of nginx_peer.py: a port that another program takes between
the pick and nginx's bind is never handed out as the peer's own."""

import os
import shutil
import socket
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx_peer  # noqa: E402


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
                proc.terminate()
                proc.wait(30)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Self-check of dns_peer.py: starts it and asks it with hand-built queries."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dns_peer.py")


def query(name, qtype=1, qid=0x1234):
    q = struct.pack("!HHHHHH", qid, 0x0100, 1, 0, 0, 0)
    for label in name.split("."):
        q += bytes([len(label)]) + label.encode()
    return q + b"\x00" + struct.pack("!HH", qtype, 1)


def skip_name(msg, pos):
    while True:
        n = msg[pos]
        if n >= 0xC0:
            return pos + 2
        if n == 0:
            return pos + 1
        pos += n + 1


def decode(msg):
    """Returns (id, flags, [(type, ttl, rdata)]) of an answer."""
    qid, flags, qd, an = struct.unpack("!HHHH", msg[:8])
    pos = 12
    for _ in range(qd):
        pos = skip_name(msg, pos) + 4
    answers = []
    for _ in range(an):
        pos = skip_name(msg, pos)
        rtype, _, ttl, size = struct.unpack("!HHIH", msg[pos:pos + 10])
        pos += 10
        answers.append((rtype, ttl, msg[pos:pos + size]))
        pos += size
    return qid, flags, answers


class PeerCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        config = os.path.join(cls.dir.name, "config.json")
        with open(config, "w") as f:
            json.dump({
                "two.test": {"a": ["10.1.2.3", "10.1.2.4"], "ttls": [30, 7]},
                "nodata.test": {"a": []},
                "fail.test": {"rcode": 2},
                "drop.test": {"drop": True},
                "slow.test": {"a": ["10.9.9.9"], "delay": 0.3},
                "many.test": {"count": 100, "ttl": 5},
                "alias.test": {"cname": "real.test", "a": ["10.7.7.7"]},
            }, f)
        cls.proc = subprocess.Popen([sys.executable, PEER, "--config", config], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        cls.port = int(cls.proc.stdout.readline())

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()
        cls.proc.wait(10)
        cls.dir.cleanup()

    def control(self, cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def udp(self, name, qtype=1, timeout=2.0):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(timeout)
        s.sendto(query(name, qtype), ("127.0.0.1", self.port))
        try:
            return s.recv(65535)
        finally:
            s.close()

    def tcp(self, name):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
        q = query(name)
        s.sendall(struct.pack("!H", len(q)) + q)
        size = struct.unpack("!H", s.recv(2, socket.MSG_WAITALL))[0]
        msg = s.recv(size, socket.MSG_WAITALL)
        s.close()
        return msg

    def test_a_records_with_ttls(self):
        qid, flags, answers = decode(self.udp("Two.Test"))
        self.assertEqual(qid, 0x1234)
        self.assertEqual(flags & 0x800F, 0x8000)
        self.assertEqual([(t, ttl, socket.inet_ntoa(r)) for t, ttl, r in answers],
                         [(1, 30, "10.1.2.3"), (1, 7, "10.1.2.4")])

    def test_rcodes(self):
        for name, qtype, rcode, count in [("unknown.test", 1, 3, 0), ("fail.test", 1, 2, 0),
                                           ("nodata.test", 1, 0, 0), ("two.test", 28, 0, 0)]:
            with self.subTest(name=name, qtype=qtype):
                _, flags, answers = decode(self.udp(name, qtype))
                self.assertEqual(flags & 0xF, rcode)
                self.assertEqual(len(answers), count)

    def test_cname_then_address(self):
        _, _, answers = decode(self.udp("alias.test"))
        self.assertEqual([t for t, _, _ in answers], [5, 1])
        self.assertEqual(socket.inet_ntoa(answers[1][2]), "10.7.7.7")

    def test_drop_never_answers(self):
        with self.assertRaises(socket.timeout):
            self.udp("drop.test", timeout=0.3)

    def test_delay(self):
        start = time.monotonic()
        self.udp("slow.test")
        self.assertGreaterEqual(time.monotonic() - start, 0.29)

    def test_truncation_over_udp_and_full_answer_over_tcp(self):
        _, flags, answers = decode(self.udp("many.test"))
        self.assertTrue(flags & 0x0200)
        self.assertEqual(answers, [])
        _, flags, answers = decode(self.tcp("many.test"))
        self.assertFalse(flags & 0x0200)
        self.assertEqual(len(answers), 100)
        self.assertEqual(socket.inet_ntoa(answers[99][2]), "10.0.0.100")

    def test_hold_release_and_wait(self):
        self.assertEqual(self.control({"op": "set", "name": "held.test",
                                       "behaviour": {"a": ["10.3.3.3"], "hold": True}}), {"ok": True})
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(2)
        s.sendto(query("held.test"), ("127.0.0.1", self.port))
        self.assertEqual(self.control({"op": "wait", "name": "held.test", "count": 1, "timeout": 2}),
                         {"count": 1})
        self.assertEqual(self.control({"op": "release", "name": "held.test"}), {"released": 1})
        _, _, answers = decode(s.recv(512))
        s.close()
        self.assertEqual(socket.inet_ntoa(answers[0][2]), "10.3.3.3")
        self.assertEqual(self.control({"op": "count", "name": "HELD.test"}), {"count": 1})
        log = self.control({"op": "log"})["log"]
        self.assertIn({"name": "held.test", "type": 1, "proto": "udp"},
                      [{k: e[k] for k in ("name", "type", "proto")} for e in log])

    def test_catch_all_behaviour(self):
        self.assertEqual(self.control({"op": "set", "name": "*", "behaviour": {"a": ["10.8.8.8"]}}),
                         {"ok": True})
        _, flags, answers = decode(self.udp("anything.else"))
        self.assertEqual(flags & 0xF, 0)
        self.assertEqual(socket.inet_ntoa(answers[0][2]), "10.8.8.8")
        _, flags, _ = decode(self.udp("fail.test"))
        self.assertEqual(flags & 0xF, 2, "a name's own behaviour comes first")
        self.control({"op": "set", "name": "*", "behaviour": {"rcode": 3}})

    def test_wait_times_out_with_the_count_so_far(self):
        self.assertEqual(self.control({"op": "wait", "name": "never.test", "count": 1, "timeout": 0.1}),
                         {"count": 0})


if __name__ == "__main__":
    unittest.main()

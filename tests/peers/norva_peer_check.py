#!/usr/bin/python3
"""Self-check of norva_peer.py: the token rule, gzip, behaviours and the log,
with python's own HTTP client; and the corpus's readings."""

import gzip
import hashlib
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "norva_peer.py")
SERVICE = "/openapi/service/norva/"
sys.path.insert(0, HERE)
import norva_corpus  # noqa: E402


class PeerCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cert, key = os.path.join(cls.dir.name, "c.pem"), os.path.join(cls.dir.name, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        cls.peer = subprocess.Popen([sys.executable, PEER, "--cert", cert, "--key", key],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.port = int(cls.peer.stdout.readline())
        cls.context = ssl.create_default_context(cafile=cert)

    @classmethod
    def tearDownClass(cls):
        cls.peer.stdin.close()
        cls.peer.wait(10)
        cls.dir.cleanup()

    def setUp(self):
        self.command({"op": "clear"})

    def command(self, request):
        self.peer.stdin.write(json.dumps(request) + "\n")
        self.peer.stdin.flush()
        return json.loads(self.peer.stdout.readline())

    def request(self, method, target, headers=None):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=10)
        connection.request(method, target, headers=headers or {})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response, body

    @staticmethod
    def token(seed="seed-42", secret="secret-1"):
        return "sid-7+uid-3+" + hashlib.sha1((seed + "+" + secret).encode()).hexdigest()

    def test_token_is_recomputed_and_checked(self):
        response, body = self.request("GET", SERVICE + "auth/seedkey")
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(body)["rsp"]["session"]["seedkey"], "seed-42")
        for token, status in [(None, 401), ("sid-7+uid-3+" + "0" * 40, 401), (self.token(), 200)]:
            headers = {"Token": token} if token else {}
            response, _ = self.request("GET", SERVICE + "browse/guide?channel=1", headers)
            self.assertEqual(response.status, status, token)
        log = self.command({"op": "log"})["log"]
        self.assertEqual([entry["token"] for entry in log], [None, False, False, True])
        self.assertEqual(log[-1]["rawQuery"], "channel=1")

    def test_gzip_behaviours_and_names(self):
        headers = {"Token": self.token(), "Accept-Encoding": "gzip, deflate"}
        response, body = self.request("GET", SERVICE + "channel/gallery", headers)
        self.assertEqual(response.getheader("Content-Encoding"), "gzip")
        self.assertEqual(json.loads(gzip.decompress(body))["rsp"]["checksum"]["stat"], "new")
        self.command({"op": "answer", "name": "browse.content:C 9", "behaviour": {"status": 409}})
        response, _ = self.request("GET", SERVICE + "browse/content/C%209", {"Token": self.token()})
        self.assertEqual(response.status, 409)
        response, body = self.request("GET", SERVICE + "browse/content/C8", {"Token": self.token()})
        self.assertEqual(response.status, 200)
        self.command({"op": "answer", "name": "conf.log", "behaviour": "error"})
        _, body = self.request("GET", SERVICE + "conf/log", {"Token": self.token()})
        self.assertEqual(json.loads(body)["rsp"]["err"]["code"], "105")
        names = [(entry["name"], entry["ident"]) for entry in self.command({"op": "log"})["log"]]
        self.assertEqual(names, [("channel.gallery", ""), ("browse.content", "C 9"), ("browse.content", "C8"),
                                 ("conf.log", "")])

    def test_readings_follow_the_integer_and_time_rules(self):
        self.assertEqual([norva_corpus.integer(t) for t in ["640px", " 48", "-5", "99999999999", "", "px"]],
                         [640, 48, -5, 2147483647, 0, 0])
        self.assertEqual(norva_corpus.service_time("2026-12-19 23:30:00", "+09:00"), "2026-12-20T08:30:00+09:00")
        self.assertEqual(norva_corpus.service_time("2026-12-19 01:00:00", "-03:30"), "2026-12-18T21:30:00-03:30")
        self.assertEqual(norva_corpus.service_time("2026-12-19 01:00:00", "+00:00"), "2026-12-19T01:00:00Z")
        guide = self.command({"op": "reading", "name": "browse.guide"})["reading"]
        self.assertEqual(len(guide), 4)
        self.assertEqual(guide[2]["Poster"], [{"URL": "", "Type": "", "Index": "", "Width": 0, "Height": 0}])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Self-check of sharing_service.py: signed and mis-signed requests, forms,
uploads and files, made here with python's own HTTP client."""

import base64
import hashlib
import hmac
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sharing_service.py")
SERVICE = "/openapi/service/velbrook/"
DATE = "Thu, 1 Jan 2026 0:0:0 GMT"


def signed_headers(path, secret="secret-1", date=DATE, app_id="app-1", token="token-1", duid="duid-1"):
    text = path + "VB_AUTH_V1" + app_id + "dtv" + token + "user" + date
    signature = urllib.parse.quote(
        base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode(), safe="-._~")
    value = (' auth_identifier="VB_AUTH_V1", app_id="%s", app_type="dtv", token="%s", token_type="user", '
             'duid="%s", signature="%s"' % (app_id, token, duid, signature))
    return {"Authorization": value, "DATE": date}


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

    def command(self, request):
        self.peer.stdin.write(json.dumps(request) + "\n")
        self.peer.stdin.flush()
        return json.loads(self.peer.stdout.readline())

    def request(self, method, target, body=None, headers=None):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=10)
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, data, response.getheader("Content-Length")

    def last(self):
        return self.command({"op": "log"})["log"][-1]

    def test_provisioning_names_the_configured_server(self):
        status, data, _ = self.request("GET", "/v2/gld/provision/prov?model=VEL_BROOK&csc=&mcc=&mnc=")
        self.assertEqual(status, 200)
        primary = ET.fromstring(data).find("primary")
        self.assertEqual((primary.get("name"), primary.get("port"), primary.get("address")),
                         ("vel_brook", "443", "api.velbrook.test"))

    def test_signed_requests_pass_and_others_get_401(self):
        path = SERVICE + "me/group.list"
        status, data, _ = self.request("GET", path + "?search_index=0&option_include=creator%2Cusage",
                                       headers=signed_headers(path))
        self.assertEqual(status, 200)
        self.assertEqual(ET.fromstring(data).find("result/stat").text, "ok")
        entry = self.last()
        self.assertTrue(entry["signed"])
        self.assertEqual(entry["query"], [["search_index", "0"], ["option_include", "creator,usage"]])
        bad = [signed_headers(path, secret="other"), signed_headers(path, date="Thu, 01 Jan 2026 0:0:0 GMT"),
               signed_headers(path, duid="someone"), signed_headers(SERVICE + "me/other"), {}]
        for headers in bad:
            status, data, _ = self.request("GET", path, headers=headers)
            self.assertEqual((status, data), (401, b""), headers)
            self.assertFalse(self.last()["signed"])

    def test_form_values_are_decoded_and_fixtures_chosen(self):
        path = SERVICE + "me/group.create"
        status, data, _ = self.request("POST", path, body="group_name=Trip%20%26%20Co%3D1&group_desc=x",
                                       headers=signed_headers(path))
        self.assertEqual(status, 200)
        self.assertEqual(self.last()["form"], [["group_name", "Trip & Co=1"], ["group_desc", "x"]])
        self.assertEqual(ET.fromstring(data).find("data/group/groupName").text, "Trip & Co=1")
        self.command({"op": "answer", "name": "group.create", "behaviour": "fail"})
        _, data, _ = self.request("POST", path, body="group_name=a", headers=signed_headers(path))
        self.assertEqual(ET.fromstring(data).find("result/stat").text, "fail")
        self.command({"op": "answer", "name": "group.create", "behaviour": "malformed"})
        _, data, _ = self.request("POST", path, body="group_name=a", headers=signed_headers(path))
        self.assertRaises(ET.ParseError, ET.fromstring, data)
        self.command({"op": "answer", "name": "group.create", "behaviour": {"status": 500, "body": "x"}})
        self.assertEqual(self.request("POST", path, body="", headers=signed_headers(path))[:2], (500, b"x"))
        self.command({"op": "answer", "name": "group.create", "behaviour": "ok"})

    def test_uploads_are_parsed_and_signed_for_their_upload_path(self):
        path = SERVICE + "g1/upload"
        _, data, _ = self.request("POST", path, body="type=photo&file_size=3", headers=signed_headers(path))
        url = urllib.parse.urlsplit(ET.fromstring(data).find("data/uploadUrl").text)
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"a.jpg\"\r\n"
                b"Content-Type: image/jpeg\r\n\r\nabc\r\n--XyZ--\r\n")
        headers = dict(signed_headers(path), **{"Content-Type": "multipart/form-data; boundary=XyZ"})
        status, _, _ = self.request("POST", url.path, body=body, headers=headers)
        self.assertEqual(status, 200)
        entry = self.last()
        self.assertTrue(entry["signed"], entry["why"])
        self.assertEqual(entry["parts"], [{"name": "filename", "filename": "a.jpg", "type": "image/jpeg",
                                           "size": 3, "sha256": hashlib.sha256(b"abc").hexdigest()}])
        headers = dict(signed_headers(url.path), **{"Content-Type": "multipart/form-data; boundary=XyZ"})
        self.assertEqual(self.request("POST", url.path, body=body, headers=headers)[0], 401)

    def test_files_carry_their_length_and_slow_ones_wait_for_release(self):
        status, data, length = self.request("GET", "/files/a.bin?size=1000")
        self.assertEqual((status, length, data), (200, "1000", (bytes(range(251)) * 4)[:1000]))
        self.assertIsNone(self.last()["signed"])
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=10)
        connection.request("GET", "/files/b.bin?size=200000&slow=1")
        response = connection.getresponse()
        first = response.read(65536)
        while self.command({"op": "held"})["held"] != 1:
            pass
        self.assertEqual(self.command({"op": "release"})["released"], 1)
        rest = response.read()
        connection.close()
        self.assertEqual(len(first) + len(rest), 200000)


if __name__ == "__main__":
    unittest.main()

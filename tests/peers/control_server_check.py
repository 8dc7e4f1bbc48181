#!/usr/bin/python3
"""Self-check of control_server.py: a device written here from the wire
format (not from the server's modules) registers, pings and renews over
kept-alive verified TLS, and meets every injected answer."""

import base64
import datetime
import gzip
import hashlib
import hmac
import http.client
import ipaddress
import json
import os
import secrets
import select
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree

from cryptography import x509
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "control_server.py")
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
NS = "http://ns.example/eds/zelp/2.16"
Z = "{%s}" % NS
ESN = "ESN-CHECK-1"
AGENT = "Quorvex/2013.2.64 ZELP/2.16 (DEVTYPE=QV-TV; CERTVER=3)"
BODIES = {
    "ping": "<zelp:ping/>",
}


def oakley_group_2():
    """RFC 2409's prime 2^1024 - 2^960 - 1 + 2^64 * (floor(2^894 pi) + 129093),
    with pi from Machin's formula in fixed point."""
    bits = 894 + 32

    def arctan_inverse(x):
        total, term, n, sign = 0, (1 << bits) // x, 1, 1
        while term:
            total += sign * (term // n)
            term //= x * x
            n += 2
            sign = -sign
        return total
    pi = 16 * arctan_inverse(5) - 4 * arctan_inverse(239)
    return 2 ** 1024 - 2 ** 960 - 1 + 2 ** 64 * ((pi >> 32) + 129093)


PRIME = oakley_group_2()


def octets(data):
    assert len(data) < 16384
    return (bytes([len(data)]) if len(data) < 128 else bytes([0x80 | len(data) >> 8, len(data) & 0xFF])) + data


def seal(key, text):
    """Base64 of a version-2 envelope: IV and AES-128-CBC body as octet strings."""
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    body = encryptor.update(padder.update(text.encode()) + padder.finalize()) + encryptor.finalize()
    return base64.b64encode(b"\x02" + octets(iv) + octets(body)).decode()


def unseal(key, text):
    data = base64.b64decode(text)
    if data[:2] != b"\x02\x10":
        raise ValueError("not a version-2 envelope")
    iv, rest = data[2:18], data[18:]
    size, at = (rest[0], 1) if rest[0] < 128 else (((rest[0] & 0x3F) << 8) | rest[1], 2)
    if len(rest) != at + size:
        raise ValueError("envelope length")
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(decryptor.update(rest[at:]) + decryptor.finalize()) + unpadder.finalize()


def payload(text, key):
    if key is None:
        return '<zelp:payload compressed="false" encrypted="false">%s</zelp:payload>' % \
            base64.b64encode(text.encode()).decode()
    return '<zelp:payload compressed="false" encrypted="true">%s</zelp:payload>' % seal(key, text)


def inner(data):
    return ElementTree.fromstring('<w xmlns:zelp="%s">%s</w>' % (NS, data.decode()))[0]


def hmac64(key, data):
    return base64.b64encode(hmac.new(key, data, hashlib.sha256).digest()).decode()


class KeyPair:
    """The device's half of the key exchange."""

    def __init__(self):
        self.private = secrets.randbelow(PRIME - 3) + 2
        public = pow(5, self.private, PRIME).to_bytes(129, "big")
        self.rc = '<zelp:rc version="1">%s</zelp:rc>' % base64.b64encode(
            b"\x00\x00\x00\x03\x80\x81" + public).decode()

    def keys(self, rs):
        record = base64.b64decode(rs)
        assert record[:6] == b"\x00\x00\x00\x03\x80\x81" and len(record) == 135, record[:6]
        shared = pow(int.from_bytes(record[6:], "big"), self.private, PRIME)
        digest = hashlib.sha384(shared.to_bytes((shared.bit_length() + 7) // 8, "big")).digest()
        return digest[:16], digest[16:48]


class Answer:
    def __init__(self, response, body):
        self.status = response.status
        self.headers = response.headers
        self.body = body
        self.root = None


class Device:
    """A device that talks to the server over one kept-alive connection."""

    def __init__(self, port, ca, esn=ESN, kpe=b"\x11" * 16, kph=b"\x22" * 32):
        """Over TLS verified with the CA, or plain HTTP without one."""
        self.esn, self.kpe, self.kph = esn, kpe, kph
        self.ticket = self.kce = self.kch = None
        self.connection = http.client.HTTPSConnection(
            "127.0.0.1", port, context=ssl.create_default_context(cafile=ca), timeout=10) if ca else \
            http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.clienttime = 4294967294  # the first echo wraps to 0
        self.request_id = 0

    def keys(self):
        """(HMAC key, cipher key) of the requests."""
        return (self.kch, self.kce) if self.ticket else (self.kph, self.kpe)

    def document(self, body, times=None, version="2.16"):
        self.clienttime = (self.clienttime + 1) % 2 ** 32
        times = times if times is not None else payload(
            "<zelp:clientservertimes><zelp:clienttime>%d</zelp:clienttime><zelp:servertime>1700000000"
            "</zelp:servertime></zelp:clientservertimes>" % self.clienttime, self.keys()[1])
        return (DECLARATION + '<zelp:request xmlns:zelp="http://ns.example/eds/zelp/%s"><zelp:header>'
                "<zelp:sdkversion>2013.2.64</zelp:sdkversion><zelp:softwareversion>5.1</zelp:softwareversion>"
                "<zelp:uiversion/><zelp:certificationversion>3</zelp:certificationversion>%s</zelp:header>%s"
                "</zelp:request>" % (version, times, body))

    def headers(self, document):
        self.request_id += 1
        headers = {"UserAgent": AGENT, "X-Client-Request-Id": str(self.request_id),
                   "X-AllowCompression": "true", "Content-Encoding": "gzip", "X-ESN": self.esn,
                   "X-DeviceModel": "QV-TV-9"}
        if self.ticket:
            headers.update({"X-AuthenticationType": "CTicket", "X-CTicket": self.ticket})
        else:
            headers["X-AuthenticationType"] = "PSK"
        headers["X-HMAC"] = hmac64(self.keys()[0], document.encode())
        return headers

    def post(self, name, document=None, headers=None, path=None, connection=None):
        """Posts one request; the raw answer."""
        document = document or self.document(BODIES.get(name, ""))
        sent = self.headers(document)
        sent.update(headers or {})
        body = gzip.compress(document.encode()) if sent.get("Content-Encoding") == "gzip" else document.encode()
        for name_, value in list(sent.items()):
            if value is None:
                del sent[name_]
        connection = connection or self.connection
        connection.request("POST", path or "/zelp/2.16/" + name, body, sent)
        response = connection.getresponse()
        return Answer(response, response.read())

    def exchange(self, name, body=None, keys=None):
        """Posts a request and checks the answer as a device does: signature,
        echo of the client time, parameters; the answer with its root."""
        hmac_key, cipher_key = keys or self.keys()
        answer = self.post(name, self.document(BODIES.get(name, "") if body is None else body))
        assert answer.status == 200, answer.status
        assert answer.headers["Content-Type"].startswith("text/xml")
        assert answer.headers["X-HMAC"] == hmac64(hmac_key, answer.body), "answer not signed with our key"
        text = answer.body.decode()
        assert text.startswith(DECLARATION + "<zelp:response ")
        answer.root = ElementTree.fromstring(answer.body)
        times = inner(unseal(cipher_key, answer.root.find(Z + "responseheader/" + Z + "payload").text))
        assert int(times.find(Z + "clienttime").text) == (self.clienttime + 1) % 2 ** 32
        answer.servertime = int(times.find(Z + "servertime").text)
        answer.parameters = answer.root.find(Z + "parameters")
        return answer


def success(answer):
    return answer.root.find("%sresult/%sstatus/%ssuccess" % (Z, Z, Z)).text == "true"


def server_error(answer):
    error = answer.root.find("%sresult/%sstatus/%serror" % (Z, Z, Z))
    return {child.tag[len(Z):]: child.text for child in error if len(child) == 0}


def make_certificates(directory):
    """A CA and a leaf for 127.0.0.1 signed by it; paths of (ca, cert, key)."""
    now = datetime.datetime.now(datetime.timezone.utc)

    def certificate(subject, issuer, public, signer, ca, san=None):
        builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(public)
                   .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
                   .not_valid_after(now + datetime.timedelta(days=1))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if san:
            builder = builder.add_extension(san, critical=False)
        return builder.sign(signer, hashes.SHA256())

    ca_key, leaf_key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "check CA")])
    ca = certificate(ca_name, ca_name, ca_key.public_key(), ca_key, True)
    leaf = certificate(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]), ca_name,
                       leaf_key.public_key(), ca_key, False,
                       x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]))
    paths = [os.path.join(directory, name) for name in ("ca.pem", "cert.pem", "key.pem")]
    for path, data in zip(paths, (ca.public_bytes(serialization.Encoding.PEM),
                                  leaf.public_bytes(serialization.Encoding.PEM),
                                  leaf_key.private_bytes(serialization.Encoding.PEM,
                                                         serialization.PrivateFormat.PKCS8,
                                                         serialization.NoEncryption()))):
        with open(path, "wb") as f:
            f.write(data)
    return paths


class ControlServerCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.ca, cert, key = make_certificates(cls.dir.name)
        cls.log_path = os.path.join(cls.dir.name, "exchanges.jsonl")
        cls.proc = subprocess.Popen([sys.executable, PEER, "--cert", cert, "--key", key, "--log", cls.log_path],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.port = int(cls.proc.stdout.readline())
        cls.control({"op": "device", "esn": ESN, "kpe": "11" * 16, "kph": "22" * 32})
        cls.control({"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1",
                     "email": "a@b.test", "password": "pw 1"})

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()
        cls.proc.wait(10)
        cls.dir.cleanup()

    @classmethod
    def control(cls, cmd):
        cls.proc.stdin.write(json.dumps(cmd) + "\n")
        cls.proc.stdin.flush()
        return json.loads(cls.proc.stdout.readline())

    def setUp(self):
        self.device = Device(self.port, self.ca)

    def tearDown(self):
        self.device.connection.close()

    def register(self, device, form_body):
        """Registers with the form (its children after the ids); the new
        credentials are the device's."""
        pair = KeyPair()
        form = "<zelp:appid>7</zelp:appid><zelp:sessionid>8</zelp:sessionid>%s%s" % (form_body[1], pair.rc)
        answer = device.exchange("register", "<zelp:register>%s</zelp:register>" % payload(
            "<zelp:%s>%s</zelp:%s>" % (form_body[0], form, form_body[0]), device.kpe))
        if not success(answer):
            return answer
        data = inner(unseal(device.kpe, answer.root.find(
            "%sresult/%sregistrationdata/%spayload" % (Z, Z, Z)).text))
        self.assertEqual(data.tag, Z + "registerresponsedata")
        ticket = data.find(Z + "cticket")
        answer.identity = (data.find(Z + "quorvexidpair/" + Z + "quorvexid").text,
                           data.find(Z + "quorvexidpair/" + Z + "securequorvexid").text)
        answer.expiration = int(ticket.get("expiration"))
        device.ticket = ticket.text
        device.kce, device.kch = pair.keys(data.find(Z + "rs").text)
        return answer

    def renew(self, device):
        pair = KeyPair()
        old = device.keys()
        body = payload("<zelp:quorvexidrenew><zelp:appid>7</zelp:appid><zelp:sessionid>8</zelp:sessionid>"
                       "<zelp:quorvexidpair><zelp:quorvexid>QID-1</zelp:quorvexid></zelp:quorvexidpair>%s"
                       "</zelp:quorvexidrenew>" % pair.rc, device.kce)
        answer = device.exchange("authenticationrenewal",
                                 "<zelp:authenticationrenewal>%s</zelp:authenticationrenewal>" % body, old)
        self.assertTrue(success(answer), answer.body)
        data = inner(unseal(old[1], answer.root.find(
            "%sresult/%sauthenticationrenewal/%spayload" % (Z, Z, Z)).text))
        device.ticket = data.find(Z + "cticket").text
        device.kce, device.kch = pair.keys(data.find(Z + "rs").text)
        return answer

    def email_form(self, password="pw 1"):
        return "emailpasswordreg", "<zelp:email>a@b.test</zelp:email><zelp:password>%s</zelp:password>" % password

    def test_register_ping_renew_on_one_connection(self):
        device = self.device
        first = device.exchange("ping")
        self.assertTrue(success(first))
        socket_used = device.connection.sock
        registered = self.register(device, self.email_form())
        self.assertTrue(success(registered), registered.body)
        self.assertEqual(registered.identity, ("QID-1", "SQID-1"))
        state = self.control({"op": "state", "esn": ESN})
        self.assertEqual((state["ticket"], state["kce"], state["kch"], state["account"], state["expiration"]),
                         (device.ticket, device.kce.hex(), device.kch.hex(), "QID-1", registered.expiration))
        self.assertTrue(success(device.exchange("ping")), "the derived keys verify")
        old_ticket = device.ticket
        self.renew(device)
        self.assertNotEqual(device.ticket, old_ticket)
        self.assertTrue(success(device.exchange("ping")), "the renewed keys verify")
        self.assertIs(device.connection.sock, socket_used, "one kept-alive connection")

        # The log names each exchange, in order, with its decrypted bodies.
        with open(self.log_path) as f:
            mine = [e for e in map(json.loads, f) if e.get("esn") == ESN and e["seq"] >= 1][-5:]
        self.assertEqual([e["name"] for e in mine],
                         ["ping", "register", "ping", "authenticationrenewal", "ping"])
        self.assertEqual([e["auth"] for e in mine], ["PSK", "PSK", "CTicket", "CTicket", "CTicket"])
        self.assertTrue(all(e["verified"] and e["error"] is None for e in mine))
        self.assertRegex(mine[1]["payload"], r"^<zelp:emailpasswordreg><zelp:appid>7</zelp:appid><zelp:sessionid>8"
                         r"</zelp:sessionid><zelp:email>a@b.test</zelp:email><zelp:password>pw 1</zelp:password>"
                         r"<zelp:rc version=\"1\">")
        self.assertEqual(mine[1]["issued"], old_ticket)
        self.assertEqual(mine[3]["ticket"], old_ticket)
        self.assertIn("<zelp:clienttime>", mine[0]["times"])
        self.assertTrue(mine[0]["document"].startswith(DECLARATION + "<zelp:request "))
        self.assertIn("<zelp:cticket expiration=", mine[1]["answer"]["payloads"][0])

    def test_registration_forms(self):
        self.control({"op": "device", "esn": "ESN-OTHER", "kpe": "33" * 16, "kph": "44" * 32})
        self.control({"op": "ticket", "ticket": "CT-foreign", "esn": "ESN-OTHER", "quorvexid": "QID-1",
                      "kce": "55" * 16, "kch": "66" * 32})
        self.control({"op": "ticket", "ticket": "CT-stored", "esn": ESN, "quorvexid": "QID-1",
                      "kce": "77" * 16, "kch": "88" * 32, "expiration": 5})
        pair = "<zelp:quorvexidpair><zelp:quorvexid>QID-1</zelp:quorvexid>" \
               "<zelp:securequorvexid>%s</zelp:securequorvexid></zelp:quorvexidpair>"
        cases = [
            ("e-mail", self.email_form(), None),
            ("wrong password", self.email_form("pw 2"), "2001"),
            ("account ids", ("quorvexidreg", pair % "SQID-1"), None),
            ("wrong secure id", ("quorvexidreg", pair % "SQID-2"), "2001"),
            ("migration", ("esnmigration", "<zelp:cticket>CT-stored</zelp:cticket>"), None),
            ("ticket of another device", ("esnmigration", "<zelp:cticket>CT-foreign</zelp:cticket>"), "2002"),
            ("unknown form", ("webreg", ""), "1001"),
        ]
        for label, form, code in cases:
            with self.subTest(label):
                self.device.ticket = None
                answer = self.register(self.device, form)
                if code is None:
                    self.assertTrue(success(answer), answer.body)
                    self.assertEqual(answer.identity, ("QID-1", "SQID-1"))
                else:
                    self.assertFalse(success(answer))
                    self.assertEqual((server_error(answer)["code"], server_error(answer)["actionid"]), (code, "1"))

        # A body that is not encrypted is refused, and so is a renewal
        # without a client ticket.
        self.device.ticket = None
        plain = "<zelp:register>%s</zelp:register>" % payload(
            "<zelp:emailpasswordreg><zelp:appid>7</zelp:appid></zelp:emailpasswordreg>", None)
        self.assertEqual(server_error(self.device.exchange("register", plain))["code"], "1002")
        renewal = self.device.exchange("authenticationrenewal", "<zelp:authenticationrenewal/>")
        self.assertEqual(server_error(renewal)["code"], "2002")

    def test_refused_requests(self):
        device = self.device
        self.control({"op": "ticket", "ticket": "CT-elsewhere", "esn": "ESN-ELSEWHERE", "kce": "99" * 16,
                      "kch": "9a" * 32})
        foreign = device.document("<zelp:ping/>")
        full_ping = device.document("<zelp:ping>1</zelp:ping>")
        wrong_version = device.document("<zelp:ping/>", version="2.17")
        plain_times = device.document("<zelp:ping/>", times=payload(
            "<zelp:clientservertimes><zelp:clienttime>1</zelp:clienttime><zelp:servertime>2</zelp:servertime>"
            "</zelp:clientservertimes>", None))
        cases = [
            ("no UserAgent", {"UserAgent": None}, None, None, 400, "UserAgent"),
            ("UserAgent of another version", {"UserAgent": AGENT.replace("2.16", "2.17")}, None, None, 400,
             "UserAgent"),
            ("request id not decimal", {"X-Client-Request-Id": "12a"}, None, None, 400, "Request-Id"),
            ("no compression header", {"X-AllowCompression": None}, None, None, 400, "AllowCompression"),
            ("bad HMAC", {"X-HMAC": hmac64(b"other", b"")}, None, None, 401, "bad HMAC"),
            ("unknown ticket", {"X-AuthenticationType": "CTicket", "X-CTicket": "CT-none"}, None, None, 401,
             "unknown ticket"),
            ("ticket of another device", {"X-AuthenticationType": "CTicket", "X-CTicket": "CT-elsewhere",
                                          "X-HMAC": hmac64(b"\x9a" * 32, foreign.encode())}, foreign, None, 401,
             "unknown ticket"),
            ("ping with content", {}, full_ping, None, 200, "ping is not empty"),
            ("namespace of another version", {}, wrong_version, None, 400, "namespace"),
            ("times in clear", {}, plain_times, None, 400, "times not encrypted"),
            ("unknown transaction", {}, None, "/zelp/2.16/nosuch", 404, "unknown transaction"),
            ("uncompressed body", {"Content-Encoding": None}, None, None, 200, None),
        ]
        for label, headers, document, path, status, error in cases:
            with self.subTest(label):
                answer = device.post("ping", document, headers, path)
                self.assertEqual(answer.status, status)
                entry = self.control({"op": "log"})["log"][-1]
                if error is None:
                    self.assertIsNone(entry["error"])
                else:
                    self.assertIn(error, entry["error"] or "")

    def test_injected_answers(self):
        device = self.device
        other_port = self.control({"op": "listen", "tls": True})["port"]
        signed = hmac64
        cases = [
            ({"kind": "status", "status": 500}, 500, lambda a: a.body == b""),
            ({"kind": "status", "status": 404}, 404, lambda a: a.body == b""),
            ({"kind": "status", "status": 206}, 206, lambda a: a.headers["X-HMAC"] == signed(device.kph, a.body)),
            ({"kind": "plaintext", "time": 1700000000, "actionid": 8, "code": 123, "reasoncode": 4}, 200,
             lambda a: a.body == b"1700000000 8 123 4" and a.headers["Content-Type"] == "text/plain"
             and "X-HMAC" not in a.headers),
            ({"kind": "plaintext", "text": "not numbers"}, 200, lambda a: a.body == b"not numbers"),
            ({"kind": "unsigned"}, 200, lambda a: "X-HMAC" not in a.headers and b"<zelp:success>true" in a.body),
            ({"kind": "badsignature"}, 200, lambda a: a.headers["X-HMAC"] != signed(device.kph, a.body)),
            ({"kind": "malformed"}, 200, lambda a: a.headers["X-HMAC"] == signed(device.kph, a.body)
             and not a.body.endswith(b"</zelp:response>")),
            ({"kind": "timeecho"}, 200, lambda a: b"<zelp:clienttime>%d<" % device.clienttime
             in unseal(device.kpe, times_text(a))),
            ({"kind": "timeecho", "offset": 2}, 200, lambda a: b"<zelp:clienttime>%d<" % (device.clienttime + 2)
             in unseal(device.kpe, times_text(a))),
            ({"kind": "payload", "mode": "plain"}, 200, lambda a: 'encrypted="false"' in a.body.decode()
             and b"<zelp:clientservertimes>" in base64.b64decode(times_text(a))),
            ({"kind": "payload", "mode": "garbled"}, 200, lambda a: not decrypts(device.kpe, times_text(a))),
            ({"kind": "payload", "mode": "compressed", "inflated": 1 << 20}, 200,
             lambda a: 'compressed="true"' in a.body.decode() and len(a.body) < 8192
             and gzip.decompress(unseal(device.kpe, times_text(a))).startswith(b"<zelp:clientservertimes>")
             and len(gzip.decompress(unseal(device.kpe, times_text(a)))) == 1 << 20),
            ({"kind": "redirect", "to": "https://127.0.0.1:%d" % other_port}, 307,
             lambda a: a.headers["Location"] == "https://127.0.0.1:%d/zelp/2.16/ping" % other_port),
            ({"kind": "redirect", "to": "http://127.0.0.1:1/", "status": 302}, 302,
             lambda a: a.headers["Location"] == "http://127.0.0.1:1/zelp/2.16/ping"),
        ]
        for fault, status, check in cases:
            with self.subTest(fault):
                self.assertEqual(self.control({"op": "inject", "name": "ping", "fault": fault}),
                                 {"ok": True, "pending": 1})
                answer = device.post("ping")
                self.assertEqual(answer.status, status)
                self.assertTrue(check(answer), answer.body)
                self.assertEqual(self.control({"op": "log"})["log"][-1]["fault"], fault["kind"])

        # Redirected requests are served on the other listeners, over TLS or
        # plain HTTP.
        plain_port = self.control({"op": "listen", "tls": False})["port"]
        for port, ca, scheme in ((other_port, self.ca, "https"), (plain_port, None, "http")):
            other = Device(port, ca)
            self.assertTrue(success(other.exchange("ping")))
            self.assertEqual({k: self.control({"op": "log"})["log"][-1][k] for k in ("port", "scheme")},
                             {"port": port, "scheme": scheme})
            other.connection.close()

    def test_server_errors(self):
        for actionid in (2, 4, 5, 6, 7, 8, 10, 12, 13, 99):
            with self.subTest(actionid=actionid):
                fault = {"kind": "servererror", "actionid": actionid, "code": 3000 + actionid}
                if actionid == 7:
                    fault.update({"zelpendpoint": "https://127.0.0.1:9/zelp", "reasoncode": 5,
                                  "usertext": {"bcp47": "en-GB", "text": "moved & <gone>"}})
                self.control({"op": "inject", "name": "ping", "fault": fault})
                answer = self.device.exchange("ping")
                self.assertFalse(success(answer))
                error = server_error(answer)
                self.assertEqual((error["actionid"], error["code"], error["description"]),
                                 (str(actionid), str(3000 + actionid), "injected"))
                if actionid == 7:
                    self.assertEqual((error["zelpendpoint"], error["reasoncode"]), ("https://127.0.0.1:9/zelp", "5"))
                    usertext = answer.root.find("%sresult/%sstatus/%serror/%susertext" % (Z, Z, Z, Z))
                    self.assertEqual([c.text for c in usertext], ["en-GB", "moved & <gone>"])

    def test_reset_stall_and_release(self):
        self.control({"op": "inject", "name": "ping", "fault": {"kind": "reset"}})
        with self.assertRaises((ConnectionError, http.client.RemoteDisconnected)):
            self.device.post("ping")
        self.device.connection.close()

        self.control({"op": "inject", "name": "ping", "fault": {"kind": "stall"}, "times": 2})
        devices = [Device(self.port, self.ca) for _ in range(2)]
        answers = []
        threads = [threading.Thread(target=lambda d=d: answers.append(d.exchange("ping"))) for d in devices]
        for thread in threads:
            thread.start()
        self.assertEqual(self.control({"op": "wait", "stalled": 2, "timeout": 10}), {"stalled": 2})
        self.assertEqual(answers, [])
        self.assertEqual(self.control({"op": "release"}), {"released": 2})
        for thread in threads:
            thread.join(10)
        self.assertEqual([success(a) for a in answers], [True, True])
        self.assertEqual(self.control({"op": "wait", "stalled": 1, "timeout": 0.05}), {"stalled": 0})
        for d in devices:
            d.connection.close()

    def test_fault_queues(self):
        self.control({"op": "inject", "name": "register", "fault": {"kind": "status", "status": 500}})
        self.control({"op": "inject", "name": "*", "fault": {"kind": "status", "status": 404}, "times": 2})
        self.control({"op": "inject", "name": "ping", "fault": {"kind": "unsigned"}})
        statuses = []
        for _ in range(4):
            answer = self.device.post("ping")
            statuses.append((answer.status, "X-HMAC" in answer.headers))
        self.assertEqual(statuses, [(200, False), (404, False), (404, False), (200, True)])
        self.assertEqual(self.control({"op": "cancel", "name": "register"}), {"removed": 1})
        self.control({"op": "inject", "name": "ping", "fault": {"kind": "unsigned"}, "times": 0})
        self.assertNotIn("X-HMAC", self.device.post("ping").headers)
        self.assertNotIn("X-HMAC", self.device.post("ping").headers)
        self.assertEqual(self.control({"op": "cancel", "name": "ping"}), {"removed": 1})
        for bad in ({"kind": "explode"}, {"kind": "status"}, {"kind": "redirect", "to": "ftp://x"},
                    {"kind": "payload", "mode": "odd"}):
            with self.subTest(bad):
                self.assertIn("error", self.control({"op": "inject", "name": "ping", "fault": bad}))

    def test_parameters_and_server_time(self):
        changed = self.control({"op": "parameters", "set": {
            "loglevel": "debug", "mintimeout": 2, "retrycontrol": 3,
            "playbackparameters": {"sendheartbeats": True, "heartbeatinterval": 5},
            "certstatusparams": {"permissivewindow": 30}, "testdriveripaddr": "10.0.0.9"}})["parameters"]
        self.assertEqual(changed["certstatusparams"], {"enforce": False, "permissivewindow": 30, "vccflushcache": 0})
        self.control({"op": "servertime", "value": 1234567})
        answer = self.device.exchange("ping")
        self.assertEqual(answer.servertime, 1234567)
        wire = answer.body.decode()
        self.assertEqual(
            wire[wire.index("<zelp:parameters>"):wire.index("</zelp:response>")],
            "<zelp:parameters><zelp:retrycontrol>3</zelp:retrycontrol><zelp:mintimeout>2</zelp:mintimeout>"
            "<zelp:loginterval>60</zelp:loginterval><zelp:maxlogsize>8000000</zelp:maxlogsize>"
            "<zelp:loglevel>debug</zelp:loglevel><zelp:playbackparameters><zelp:sendheartbeats>true"
            "</zelp:sendheartbeats><zelp:heartbeatinterval>5</zelp:heartbeatinterval></zelp:playbackparameters>"
            "<zelp:certstatusparams><zelp:enforce>false</zelp:enforce><zelp:permissivewindow>30"
            "</zelp:permissivewindow><zelp:vccflushcache>0</zelp:vccflushcache></zelp:certstatusparams>"
            "<zelp:testdriveripaddr>10.0.0.9</zelp:testdriveripaddr><zelp:instrumentationparams><zelp:enabled>"
            "true</zelp:enabled><zelp:events/></zelp:instrumentationparams></zelp:parameters>")
        self.control({"op": "parameters", "set": {"maxlogsize": None, "instrumentationparams": None}})
        names = [c.tag[len(Z):] for c in self.device.exchange("ping").parameters]
        self.assertNotIn("maxlogsize", names)
        self.assertNotIn("instrumentationparams", names)
        self.control({"op": "parameters", "reset": True})
        self.control({"op": "servertime", "value": None})
        answer = self.device.exchange("ping")
        self.assertEqual([c.tag[len(Z):] for c in answer.parameters],
                         ["retrycontrol", "mintimeout", "loginterval", "maxlogsize", "loglevel",
                          "playbackparameters", "certstatusparams", "instrumentationparams"])
        self.assertGreater(answer.servertime, 1600000000)

    def test_wait_counts_logged_exchanges(self):
        before = self.control({"op": "wait", "name": "ping", "count": 0})["count"]
        self.device.exchange("ping")
        self.assertEqual(self.control({"op": "wait", "name": "ping", "count": before + 1, "timeout": 5}),
                         {"count": before + 1})
        self.assertEqual(self.control({"op": "wait", "name": "ping", "count": before + 2, "timeout": 0.05}),
                         {"count": before + 1})
        self.assertIn("error", self.control({"op": "nosuch"}))
        self.assertIn("error", self.control({"op": "state"}))

    def test_device_transactions(self):
        """control_device_handlers.py: the device's pair, the trust store by
        its hash, NAS tokens, and an ECC-link provisioning whose keys sign
        the next request."""
        device = self.device
        pairs = []
        for _ in range(2):
            answer = device.exchange("devicequorvexid", "<zelp:devicequorvexid/>")
            self.assertTrue(success(answer), answer.body)
            data = inner(unseal(device.kpe, answer.root.find(
                "%sresult/%sdevicequorvexid/%spayload" % (Z, Z, Z)).text))
            pairs.append((data.find("%squorvexidpair/%squorvexid" % (Z, Z)).text,
                          data.find("%squorvexidpair/%ssecurequorvexid" % (Z, Z)).text))
        self.assertEqual(pairs[0], pairs[1])
        self.assertTrue(pairs[0][0].startswith("DQ-"), pairs)

        ids = "<zelp:appid>7</zelp:appid><zelp:sessionid>8</zelp:sessionid>"
        answer = device.exchange("apptruststore", "<zelp:apptruststore>%s</zelp:apptruststore>" % ids)
        store = answer.root.find("%sresult/%sapptruststore" % (Z, Z)).text
        self.assertTrue(store)
        held = base64.b64encode(hashlib.sha256(store.encode()).digest()).decode()
        answer = device.exchange("apptruststore", "<zelp:apptruststore>%s<zelp:currenthash>%s</zelp:currenthash>"
                                 "</zelp:apptruststore>" % (ids, held))
        self.assertIsNone(answer.root.find("%sresult/%sapptruststore" % (Z, Z)).text)
        answer = device.exchange("apptruststore", "<zelp:apptruststore><zelp:sessionid>8</zelp:sessionid>"
                                 "<zelp:appid>7</zelp:appid></zelp:apptruststore>")
        self.assertEqual(server_error(answer)["code"], "1001")

        for token, passes in (("NAS-OK &amp; \u00e9", True), ("NAS-BAD", False)):
            answer = device.exchange("nasverify", "<zelp:nasverify><zelp:nastoken>%s</zelp:nastoken>"
                                     "</zelp:nasverify>" % token)
            self.assertEqual(success(answer), passes, answer.body)
        self.assertEqual(self.control({"op": "log"})["log"][-2]["nastoken"], "NAS-OK & \u00e9")

        ecc = Device(self.port, self.ca, esn="ESN-CHECK-ECC")
        pair = KeyPair()
        document = ecc.document("<zelp:ecclinkprovision><zelp:ecclinkprovisiondata>%s</zelp:ecclinkprovisiondata>"
                                "</zelp:ecclinkprovision>" % pair.rc, times=payload("<zelp:clientservertimes>"
                                "<zelp:clienttime>1</zelp:clienttime><zelp:servertime>2</zelp:servertime>"
                                "</zelp:clientservertimes>", None))
        answer = ecc.post("ecclinkprovision", document, {
            "X-AuthenticationType": "ECCLink", "X-HMAC": None, "X-ECCLinkSignature": "dummy-signature",
            "X-ECCLinkCertificate": "dummy-certificate"})
        self.assertEqual(answer.status, 200, answer.body)
        self.assertNotIn("X-HMAC", answer.headers)
        rs = ElementTree.fromstring(answer.body).find("%sresult/%sprovisionresponsedata/%srs" % (Z, Z, Z)).text
        ecc.kpe, ecc.kph = pair.keys(rs)
        self.assertTrue(success(ecc.exchange("ping")))
        ecc.connection.close()


class AcrossRunsCheck(unittest.TestCase):
    """What the server keeps from one run to the next: the tickets it issued
    (--tickets), so that a device signs in with the ticket of its last run,
    and an exchange log bounded on disk (--log-limit), however many runs
    append to it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.ca, self.cert, self.key = make_certificates(self.dir.name)
        self.servers = []

    def tearDown(self):
        for proc in list(self.servers):
            self.servers.remove(proc)
            proc.kill()
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.dir.cleanup()

    def run_server(self, *args, stderr=None):
        """One run of the server, told the device and the account as
        scripts/run tells it: (process, port)."""
        proc = subprocess.Popen([sys.executable, PEER, "--cert", self.cert, "--key", self.key, *args],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.servers.append(proc)
        # A server that hangs as it starts fails here, not the whole check.
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        self.assertTrue(ready, "the server printed no port in 30 s")
        port = int(proc.stdout.readline())
        for command in ({"op": "device", "esn": ESN, "kpe": "11" * 16, "kph": "22" * 32},
                        {"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1",
                         "email": "a@b.test", "password": "pw 1"}):
            proc.stdin.write(json.dumps(command) + "\n")
            proc.stdin.flush()
            self.assertEqual(json.loads(proc.stdout.readline()), {"ok": True})
        return proc, port

    def end(self, proc):
        self.servers.remove(proc)
        proc.stdin.close()
        try:
            self.assertEqual(proc.wait(10), 0)
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()

    def test_tickets_outlive_the_run(self):
        tickets = os.path.join(self.dir.name, "tickets.json")
        proc, port = self.run_server("--tickets", tickets)
        device = Device(port, self.ca)
        # More registrations (each with the device's own keys) than are
        # kept of one device.
        for _ in range(10):
            device.ticket = None
            self.assertTrue(success(ControlServerCheck.register(self, device, ControlServerCheck.email_form(self))))
        self.assertTrue(success(device.exchange("ping")))
        device.connection.close()
        self.end(proc)
        self.assertEqual(os.stat(tickets).st_mode & 0o777, 0o600)
        with open(tickets) as kept:
            self.assertEqual(len(json.load(kept)["tickets"]), 8, "the newest of the device")

        # The next run knows the ticket the device kept.
        proc, port = self.run_server("--tickets", tickets)
        again = Device(port, self.ca)
        again.ticket, again.kce, again.kch = device.ticket, device.kce, device.kch
        answer = again.post("ping")
        self.assertEqual(answer.status, 200, answer.body)
        self.assertTrue(success(again.exchange("ping")))
        again.connection.close()

    def test_a_kept_file_that_cannot_be_taken_is_set_aside(self):
        """A damaged, oversized or foreign kept file: the run starts without
        its tickets, says why once, and keeps the tickets it issues in a
        file of its own, never through a link."""
        def write(path, text):
            with open(path, "w") as out:
                out.write(text)

        elsewhere = os.path.join(self.dir.name, "elsewhere")
        write(elsewhere, "not the server's\n")
        cases = {
            "cut short": lambda path: write(path, '{"tickets": [{"ticket": "CT-1", '),
            "other JSON": lambda path: write(path, '{"tickets": {"ticket": 1}}'),
            "oversized": lambda path: write(path, " " * (2 << 20)),
            "a link": lambda path: os.symlink(elsewhere, path),
            "a FIFO": lambda path: os.mkfifo(path, 0o600),
        }
        for shape, make in cases.items():
            with self.subTest(shape):
                tickets = os.path.join(self.dir.name, "tickets-%s.json" % shape.replace(" ", "-"))
                make(tickets)
                proc, port = self.run_server("--tickets", tickets, stderr=subprocess.PIPE)
                device = Device(port, self.ca)
                self.assertTrue(success(ControlServerCheck.register(self, device,
                                                                    ControlServerCheck.email_form(self))))
                device.connection.close()
                proc.stdin.close()
                self.assertEqual(proc.wait(10), 0)
                said = proc.stderr.read().splitlines()
                self.servers.remove(proc)
                proc.stdout.close()
                proc.stderr.close()
                self.assertEqual(len(said), 1, said)
                self.assertIn("the kept tickets %s " % tickets, said[0])
                self.assertTrue(said[0].endswith("this run starts without them"), said[0])
                self.assertFalse(os.path.islink(tickets))
                self.assertEqual(os.stat(tickets).st_mode & 0o777, 0o600)
                with open(tickets) as kept:
                    self.assertEqual([ticket["ticket"] for ticket in json.load(kept)["tickets"]], [device.ticket])
        with open(elsewhere) as out:
            self.assertEqual(out.read(), "not the server's\n")

    def test_the_log_stays_within_twice_its_limit(self):
        log = os.path.join(self.dir.name, "exchanges.jsonl")
        limit = 8192
        for run in range(2):
            proc, port = self.run_server("--log", log, "--log-limit", str(limit))
            device = Device(port, self.ca)
            self.assertTrue(success(ControlServerCheck.register(self, device, ControlServerCheck.email_form(self))))
            for _ in range(40):
                self.assertTrue(success(device.exchange("ping")))
            device.connection.close()
            proc.stdin.write(json.dumps({"op": "log"}) + "\n")
            proc.stdin.flush()
            kept = json.loads(proc.stdout.readline())["log"]
            self.assertLessEqual(sum(len(json.dumps(entry)) for entry in kept), limit)
            self.assertEqual(kept[-1]["seq"], 41)
            self.end(proc)
            for path in (log, log + ".1"):
                with open(path) as lines:
                    entries = [json.loads(line) for line in lines]
                self.assertLessEqual(os.path.getsize(path), limit, (run, path))
                # The register exchange is longer than a line may be.
                self.assertTrue(all("truncated" in entry or entry["name"] == "ping" for entry in entries))
            with open(log) as lines:
                self.assertEqual(json.loads(lines.readlines()[-1])["seq"], 41)


def times_text(answer):
    return ElementTree.fromstring(answer.body).find(Z + "responseheader/" + Z + "payload").text


def decrypts(key, text):
    try:
        unseal(key, text)
        return True
    except (ValueError, IndexError):
        return False


if __name__ == "__main__":
    unittest.main()

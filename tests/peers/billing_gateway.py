#!/usr/bin/python3
"""The billing gateway for tests: HTTPS with a required client certificate,
JSON requests and answers, written from what the gateway reads and sends.

    billing_gateway.py --cert C --key K --client-ca CA --client-cn NAME
                       --provider-key P --app-secret S [--address A] [--port N]

It listens on A (default 127.0.0.1) port N (default 0: any free one) and
prints that port as its first line. Every connection must present a client
certificate of CA whose subject's common name is NAME: a connection without
one fails its handshake, one with another name gets 403. Every request is
logged with its path, headers and body; the password envelope of a body's
"EncryptedPW" is opened with the provider's private key P, and a body's
"SecData" with the gateway secret S (32 characters), both with
python3-cryptography, and the log says what they held.

Paths and their default answers (status 200, JSON):
  /GetBToken           {"BToken": "BT-0001"}
  /GetConf/BAText      {"Status": "100000", "ConfigData": "Agreement text"}
  /GetAuth/Multi|Onetime
                       {"Status": "100000", "Result": "OK", "SessionID": "S1",
                        "SessionData": "D1", "RemainTime": "3600",
                        "ExpiredTime": "20261231", "Type": <kind>}
  /MakePurchase/Multi|Onetime
                       {"Status": "100000", "Result": "OK", "InvoiceID": "A1"}
  /CancelAuth          {"Status": "100000", "Result": "Cancelled"}
  /CheckAuth           {"Status": "100000", "RemainTime": "100"}
Commands, one JSON object per line on standard input, each answered by one
JSON line:
  {"op": "script", "path": p, "answers": [answer, ...]}  -> {"ok": true}
      the next requests of p get these answers in turn, then the default;
      an answer is {"status": n, "json": value | "body": text,
      "gzip": true, "delay": seconds, "trickle": seconds a byte, "close": true}
  {"op": "log"}                   -> {"requests": [...]}
  {"op": "wait", "count": k, "timeout": s} -> {"count": k'} once k' >= k
  {"op": "clear"}                 -> {"ok": true}
It ends when its standard input closes.

As a tool: --open-envelope P and --open-secdata S read one Base64 text on
standard input and print what it holds as JSON.
"""
import argparse
import base64
import gzip
import http.server
import json
import socket
import ssl
import sys
import threading
import time

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes_cbc_open(key, data):
    decryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    plain = decryptor.update(data) + decryptor.finalize()
    unpadder = sym_padding.PKCS7(128).unpadder()
    return unpadder.update(plain) + unpadder.finalize()


def open_envelope(text, private_key):
    """The password envelope: 00 05, an 8-byte serial, the length of what
    follows (16 bits, big-endian), the RSA-encrypted session key with its
    bytes reversed, then the AES-256-CBC message (zero IV): time (32 bits,
    little-endian), device id length and bytes, password length and the
    password as 16-bit little-endian units."""
    raw = base64.b64decode(text, validate=True)
    key_size = private_key.key_size // 8
    if raw[:2] != b"\x00\x05":
        raise ValueError("no 00 05 head")
    total = int.from_bytes(raw[10:12], "big")
    if total != len(raw) - 12:
        raise ValueError("length field %d, %d bytes follow" % (total, len(raw) - 12))
    session = private_key.decrypt(raw[12:12 + key_size][::-1], padding.PKCS1v15())
    message = aes_cbc_open(session, raw[12 + key_size:])
    duid_length = message[4]
    duid = message[5:5 + duid_length]
    password_length = message[5 + duid_length]
    units = message[6 + duid_length:]
    if len(units) != 2 * password_length:
        raise ValueError("password of %d units in %d bytes" % (password_length, len(units)))
    words = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
    # Each byte of the password, sign-extended to 16 bits.
    password = bytes(w & 0xFF for w in words)
    if any(w != (b | 0xFF00 if b >= 0x80 else b) for w, b in zip(words, password)):
        raise ValueError("units not sign-extended bytes")
    return {"serial": raw[2:10].hex(), "time": int.from_bytes(message[:4], "little"),
            "duid": duid.decode("latin-1"), "password_hex": password.hex(), "key_bytes": key_size,
            "length": len(raw), "session_key_bytes": len(session)}


def open_secdata(text, secret):
    return aes_cbc_open(secret.encode("latin-1"), base64.b64decode(text, validate=True)).decode("latin-1")


DEFAULTS = {
    "/GetBToken": {"BToken": "BT-0001"},
    "/GetConf/BAText": {"Status": "100000", "ConfigData": "Agreement text"},
    "/MakePurchase/Multi": {"Status": "100000", "Result": "OK", "InvoiceID": "A1"},
    "/MakePurchase/Onetime": {"Status": "100000", "Result": "OK", "InvoiceID": "A1"},
    "/CancelAuth": {"Status": "100000", "Result": "Cancelled"},
    "/CheckAuth": {"Status": "100000", "RemainTime": "100"},
}
for kind in ("Multi", "Onetime"):
    DEFAULTS["/GetAuth/" + kind] = {"Status": "100000", "Result": "OK", "SessionID": "S1", "SessionData": "D1",
                                    "RemainTime": "3600", "ExpiredTime": "20261231", "Type": kind}


class Gateway:
    def __init__(self, args):
        self.args = args
        with open(args.provider_key, "rb") as f:
            self.provider_key = serialization.load_pem_private_key(f.read(), None)
        self.scripts = {}
        self.requests = []
        self.cond = threading.Condition()

    def next_answer(self, path):
        with self.cond:
            queue = self.scripts.get(path)
            if queue:
                return queue.pop(0)
        if path in DEFAULTS:
            return {"status": 200, "json": DEFAULTS[path]}
        return {"status": 404, "body": "no such path"}

    def record(self, entry):
        with self.cond:
            self.requests.append(entry)
            self.cond.notify_all()

    def command(self, cmd):
        op = cmd.get("op")
        if op == "script":
            with self.cond:
                self.scripts[cmd["path"]] = list(cmd["answers"])
            return {"ok": True}
        if op == "log":
            with self.cond:
                return {"requests": list(self.requests)}
        if op == "wait":
            deadline = time.monotonic() + float(cmd.get("timeout", 10))
            with self.cond:
                while len(self.requests) < int(cmd["count"]):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.cond.wait(left)
                return {"count": len(self.requests)}
        if op == "clear":
            with self.cond:
                self.requests = []
                self.scripts = {}
            return {"ok": True}
        return {"error": "unknown op %r" % op}


def make_handler(gateway):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            subject = dict(item[0] for item in self.connection.getpeercert().get("subject", ()))
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(min(length, 1 << 20)).decode("utf-8", "replace")
            entry = {"path": self.path, "headers": dict(self.headers.items()), "body": body,
                     "client_cn": subject.get("commonName", "")}
            try:
                request = json.loads(body)
            except ValueError:
                request = None
            if isinstance(request, dict):
                for member, opener in (("EncryptedPW", lambda t: open_envelope(t, gateway.provider_key)),
                                       ("SecData", lambda t: open_secdata(t, gateway.args.app_secret))):
                    if request.get(member):
                        try:
                            entry[member] = opener(request[member])
                        except Exception as error:  # what the gateway could not open is logged as such
                            entry[member] = {"error": "%s: %s" % (type(error).__name__, error)}
            if entry["client_cn"] != gateway.args.client_cn:
                gateway.record(entry)
                self.answer({"status": 403, "body": "unknown client"})
                return
            answer = gateway.next_answer(self.path)
            entry["answered"] = answer.get("status", 200)
            gateway.record(entry)
            self.answer(answer)

        def answer(self, answer):
            if answer.get("close"):
                self.close_connection = True
                return
            time.sleep(float(answer.get("delay", 0)))
            data = json.dumps(answer["json"]) if "json" in answer else answer.get("body", "")
            data = data.encode("utf-8")
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", "application/json")
            if answer.get("gzip") and "gzip" in self.headers.get("Accept-Encoding", ""):
                data = gzip.compress(data)
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            trickle = float(answer.get("trickle", 0))
            try:
                if trickle > 0:
                    for i in range(len(data)):
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        time.sleep(trickle)
                else:
                    self.wfile.write(data)
            except OSError:
                self.close_connection = True

    return Handler


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def get_request(self):
        connection, client = self.socket.accept()
        # The handshake runs on the connection's own thread.
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), client

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--open-envelope")
    parser.add_argument("--open-secdata")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    parser.add_argument("--client-cn")
    parser.add_argument("--provider-key")
    parser.add_argument("--app-secret")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if args.open_envelope:
        with open(args.open_envelope, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        print(json.dumps(open_envelope(sys.stdin.read().strip(), key)))
        return
    if args.open_secdata:
        print(json.dumps({"text": open_secdata(sys.stdin.read().strip(), args.open_secdata)}))
        return
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(args.client_ca)
    gateway = Gateway(args)
    server = TlsServer((args.address, args.port), make_handler(gateway), context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = gateway.command(json.loads(line))
        except (ValueError, KeyError) as error:
            reply = {"error": str(error)}
        print(json.dumps(reply), flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()

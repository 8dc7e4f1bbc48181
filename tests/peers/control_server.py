#!/usr/bin/python3
"""A control server for tests of the device's authentication, written from
the wire format: authentication headers, request signatures, cipher
envelopes and the Diffie-Hellman public-key record.

Usage: control_server.py [--cert PEM --key PEM]
       control_server.py --self-check

Serves HTTP/1.1 on a free loopback port (HTTPS with --cert and --key) and
prints the port as the first line of standard output. Routes:

  POST /keyexchange  body: the device's public-key record (Base64).
                     Answers 200 with the JSON {"dhPublicKey": our record,
                     "cTicket": a new client ticket, "expiration": seconds}
                     and keeps, for the device, the client keys Kce/Kch
                     derived from the agreed secret and the ticket.
  POST /request      body: a cipher envelope (Base64) of the payload.
                     Answers 200 with an envelope of "echo:" + payload under
                     the device's encryption key, signed with "X-HMAC" as
                     the reply mode says.

Every request must carry a valid authentication: "X-ESN" names the device;
"X-AuthenticationType" is one of
  PSK / MGK   "X-HMAC" over the body with the device's HMAC key (the
              provisioned one, or the one of its last key exchange)
  CTicket     "X-CTicket" equal to the ticket issued last, "X-HMAC" with Kch
  X509        "X-X509Certificate" (Base64 DER) and "X-PKSignature": the
              signature record (version 1, octet string) of an RSA PKCS#1
              v1.5 SHA-1 signature of the body by the certificate's key
Requests that fail it get 401 and nothing else. Devices of the PSK and MGK
schemes must be known ("device" command); others are taken as they come.

A record is  UInt32 version (big-endian, 3) | octet string of the public
value padded on the left to 129 bytes. Octet strings carry the aligned-PER
length determinant (see cipher_envelope.py). The group is the second Oakley
group of RFC 2409 (1024-bit prime) with the generator 5; the secret is the
big-endian shared value without leading zeros; Kce = SHA-384(secret)[0:16],
Kch = SHA-384(secret)[16:48]. Payload envelopes are version 2 (AES-128-CBC).

Commands, one JSON object per line on standard input, each answered by one
JSON line:
  {"op": "device", "esn": e, "kpe": hex, "kph": hex}  -> {"ok": true}
  {"op": "reply", "mode": "signed" | "tampered" | "unsigned"}
                                     -> {"ok": true}  (replies of /request)
  {"op": "log"}     -> {"log": [{"path", "headers": [[name, value], ...],
                                 "auth", "verified", "payload", "error"}]}
  {"op": "state", "esn": e}  -> {"kce": hex, "kch": hex, "ticket": t}
  {"op": "clear"}   -> {"ok": true}  (forgets the log)
The server ends when its standard input closes.
"""
import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cipher_envelope  # noqa: E402

# RFC 2409, 6.2: the second Oakley group.
OAKLEY_GROUP_2 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF", 16)
GENERATOR = 5
RECORD_VERSION = 3
RECORD_KEY_SIZE = 129


class AuthError(Exception):
    pass


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text, validate=True)


def encode_record(value):
    key = value.to_bytes(RECORD_KEY_SIZE, "big")
    return RECORD_VERSION.to_bytes(4, "big") + cipher_envelope.put_octets(key)


def decode_record(data):
    if len(data) < 4 or int.from_bytes(data[:4], "big") not in (2, 3):
        raise AuthError("record version")
    key, _ = cipher_envelope.get_octets(data, 4)
    if len(key) > RECORD_KEY_SIZE or (data[3] == 3 and len(key) != RECORD_KEY_SIZE):
        raise AuthError("record key size")
    return int.from_bytes(key, "big")


def client_keys(secret):
    digest = hashlib.sha384(secret).digest()
    return digest[:16], digest[16:48]


def agree(peer_value):
    """Our key pair and the client keys of the agreement with the peer."""
    if not 1 < peer_value < OAKLEY_GROUP_2 - 1:
        raise AuthError("peer value out of range")
    private = secrets.randbelow(OAKLEY_GROUP_2 - 3) + 2
    public = pow(GENERATOR, private, OAKLEY_GROUP_2)
    shared = pow(peer_value, private, OAKLEY_GROUP_2)
    secret = shared.to_bytes((shared.bit_length() + 7) // 8, "big")
    return public, client_keys(secret)


def mac(key, body):
    return b64(hmac.new(key, body, hashlib.sha256).digest())


def verify_pk_signature(certificate_der, signature_text, body):
    record = unb64(signature_text)
    if not record or record[0] != 1:
        raise AuthError("signature record version")
    signature, end = cipher_envelope.get_octets(record, 1)
    certificate = x509.load_der_x509_certificate(certificate_der)
    try:
        certificate.public_key().verify(signature, body, rsa_padding.PKCS1v15(), hashes.SHA1())
    except InvalidSignature:
        raise AuthError("bad signature")
    return certificate


class Device:
    """What the server keeps of one device, by its ESN."""

    def __init__(self, esn):
        self.esn = esn
        self.kpe = b""
        self.kph = b""
        self.kce = b""
        self.kch = b""
        self.ticket = ""


class State:
    """Every device, the request log and the reply mode, under one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.devices = {}
        self.log = []
        self.reply_mode = "signed"

    def device(self, esn, create):
        with self.lock:
            if esn not in self.devices and create:
                self.devices[esn] = Device(esn)
            return self.devices.get(esn)


state = State()


def authenticate(headers, body):
    """The device and the keys the request was made with: (device, HMAC
    key, encryption key), the keys None for public-key schemes; raises
    AuthError."""
    esn = headers.get("X-ESN", "")
    scheme = headers.get("X-AuthenticationType")
    if scheme in ("PSK", "MGK", "CTicket"):
        device = state.device(esn, create=False)
        if device is None:
            raise AuthError("unknown device")
        if scheme == "CTicket":
            if not device.ticket or headers.get("X-CTicket") != device.ticket:
                raise AuthError("unknown ticket")
            keys = [(device.kch, device.kce)]
        else:
            keys = [pair for pair in ((device.kph, device.kpe), (device.kch, device.kce)) if pair[0]]
        received = headers.get("X-HMAC", "")
        for hmac_key, cipher_key in keys:
            if hmac.compare_digest(mac(hmac_key, body), received):
                return device, hmac_key, cipher_key
        raise AuthError("bad HMAC")
    if scheme == "X509":
        verify_pk_signature(unb64(headers.get("X-X509Certificate", "")),
                            headers.get("X-PKSignature", ""), body)
        return state.device(esn, create=True), None, None
    raise AuthError("no authentication")


def key_exchange(handler, device, reply_key, cipher_key, body):
    public, (kce, kch) = agree(decode_record(unb64(body)))
    ticket = "CT-" + secrets.token_hex(16)
    with state.lock:
        device.kce, device.kch, device.ticket = kce, kch, ticket
    answer = json.dumps({"dhPublicKey": b64(encode_record(public)), "cTicket": ticket,
                         "expiration": int(time.time()) + 3600}).encode()
    handler.answer(200, answer, reply_key)
    return None


def request(handler, device, reply_key, cipher_key, body):
    if cipher_key is None:
        # Public-key schemes before any key exchange: there is no key.
        payload, reply = body, b"echo:" + body
    else:
        payload = cipher_envelope.unwrap(cipher_key, unb64(body))
        reply = b64(cipher_envelope.wrap(2, cipher_key, b"echo:" + payload)).encode()
    with state.lock:
        mode = state.reply_mode
    if mode == "unsigned":
        handler.answer(200, reply, None)
    elif mode == "tampered" and reply_key is not None:
        signature = mac(reply_key, reply)
        handler.answer(200, bytes([reply[0] ^ 1]) + reply[1:], None, signature)
    else:
        handler.answer(200, reply, reply_key)
    return payload.decode("latin-1")


ROUTES = {
    ("POST", "/keyexchange"): key_exchange,
    ("POST", "/request"): request,
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", key=None, signature=None):
        self.send_response(status)
        if key is not None:
            signature = mac(key, body)
        if signature is not None:
            self.send_header("X-HMAC", signature)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        entry = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "auth": self.headers.get("X-AuthenticationType"), "verified": False,
                 "payload": None, "error": None}
        route = ROUTES.get((self.command, self.path))
        try:
            if route is None:
                self.answer(404)
            else:
                device, reply_key, cipher_key = authenticate(self.headers, body)
                entry["verified"] = True
                entry["payload"] = route(self, device, reply_key, cipher_key, body)
        except (AuthError, ValueError) as error:
            entry["error"] = str(error) or type(error).__name__
            self.answer(401)
        with state.lock:
            state.log.append(entry)

    do_GET = do_POST = handle_any


class TlsHandler(Handler):
    def setup(self):
        # The handshake runs here, on the connection's own thread.
        self.request.do_handshake()
        super().setup()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse our certificate, or go away


def command(line):
    request = json.loads(line)
    op = request.get("op")
    if op == "device":
        device = state.device(request["esn"], create=True)
        with state.lock:
            device.kpe = bytes.fromhex(request.get("kpe", ""))
            device.kph = bytes.fromhex(request.get("kph", ""))
        return {"ok": True}
    with state.lock:
        if op == "reply":
            if request.get("mode") not in ("signed", "tampered", "unsigned"):
                return {"error": "unknown mode"}
            state.reply_mode = request["mode"]
            return {"ok": True}
        if op == "log":
            return {"log": list(state.log)}
        if op == "clear":
            state.log.clear()
            return {"ok": True}
        if op == "state":
            device = state.devices.get(request["esn"])
            if device is None:
                return {"error": "unknown device"}
            return {"kce": device.kce.hex(), "kch": device.kch.hex(), "ticket": device.ticket}
    return {"error": "unknown op"}


def self_check():
    """The server's own formats against each other and known values."""
    assert OAKLEY_GROUP_2.bit_length() == 1024
    device_private = secrets.randbelow(OAKLEY_GROUP_2 - 3) + 2
    device_public = pow(GENERATOR, device_private, OAKLEY_GROUP_2)
    record = encode_record(device_public)
    assert len(record) == 4 + 2 + RECORD_KEY_SIZE and record[4:6] == b"\x80\x81"
    assert decode_record(record) == device_public
    public, (kce, kch) = agree(device_public)
    shared = pow(public, device_private, OAKLEY_GROUP_2)
    assert client_keys(shared.to_bytes((shared.bit_length() + 7) // 8, "big")) == (kce, kch)
    assert len(kce) == 16 and len(kch) == 32
    for bad in (0, 1, OAKLEY_GROUP_2 - 1):
        try:
            agree(bad)
            raise AssertionError("accepted %d" % bad)
        except AuthError:
            pass
    # RFC 4231 test case 2.
    assert hmac.new(b"Jefe", b"what do ya want for nothing?", hashlib.sha256).hexdigest() == \
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"
    envelope = cipher_envelope.wrap(2, kce, b"payload")
    assert envelope[:2] == b"\x02\x10" and cipher_envelope.unwrap(kce, envelope) == b"payload"
    print("ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--self-check", action="store_true")
    args = parser.parse_args()
    if args.self_check:
        self_check()
        return
    server = Server(("127.0.0.1", 0), TlsHandler if args.cert else Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(command(line)), flush=True)


if __name__ == "__main__":
    main()

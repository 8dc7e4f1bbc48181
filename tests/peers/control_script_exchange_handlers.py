"""The server side of a key exchange that a device's script runs itself
(loaded by control_server.py), written from the wire format: the script sends
its public-key record and receives the server's record, a client ticket and
its expiration, then encrypts payloads and checks signed responses with the
agreed keys.

  {"op": "exchange", "esn": e, "rc": Base64 record}
        agrees keys with the record over the test group (secret without
        leading zeros, Kce = SHA-384[0:16], Kch = SHA-384[16:48]), issues a
        ticket for the device and answers
        -> {"serverkey": Base64 record, "ticket": t, "expiration": n,
            "kce": hex, "kch": hex}
  {"op": "open", "kce": hex, "envelope": Base64 text, "gzip": bool}
        -> {"data": text} the payload of a cipher envelope (inflated with
           "gzip"), or {"error": ...}
  {"op": "signature", "kch": hex, "body": text}
        -> {"hmac": Base64 HMAC-SHA256 of the body}: what "X-HMAC" carries
"""
import binascii
import gzip
import hmac
import hashlib
import base64

import cipher_envelope
import control_server as server


@server.command("exchange")
def exchange(request):
    try:
        public, (kce, kch) = server.agree(server.decode_record(server.unb64(request["rc"])))
    except (server.AuthError, ValueError, binascii.Error) as error:
        return {"error": "rc: %s" % error}
    with server.state.lock:
        ticket = server.state.issue_ticket(request["esn"], None, kce, kch)
    return {"serverkey": server.b64(server.encode_record(public)), "ticket": ticket.text,
            "expiration": ticket.expiration, "kce": kce.hex(), "kch": kch.hex()}


@server.command("open")
def open_envelope(request):
    try:
        payload = cipher_envelope.unwrap(bytes.fromhex(request["kce"]), base64.b64decode(request["envelope"]))
        if request.get("gzip"):
            payload = gzip.decompress(payload)
        return {"data": payload.decode("utf-8")}
    except (ValueError, IndexError, OSError, binascii.Error) as error:
        return {"error": str(error)}


@server.command("signature")
def signature(request):
    return {"hmac": base64.b64encode(hmac.new(bytes.fromhex(request["kch"]), request["body"].encode("utf-8"),
                                              hashlib.sha256).digest()).decode("ascii")}

#!/usr/bin/python3
"""A paired second-screen device for end-to-end tests: an SSDP responder
(standard library), a WebSocket client with the subprotocol "trelk"
(python3-websockets) and a small HTTP server, with session messages sealed
and checked by the pairing rules of session_crypto.py (HMACs from python's
hmac, envelopes from cipher_envelope.py). It shares no code with the TV's.

    second_screen_peer.py --address IP --secret BASE64 [--http-port N]

A session message on the wire is "ciphertext=<URL-encoded payload>" (the
authenticated text) followed by "&hmac=<HMAC text>"; the TV's messages
arrive as "ciphertext=<payload>&hmac=<HMAC text>\\r\\n" and are checked
against the authenticated text "ciphertext=<URL-encoded payload>".

Commands, one JSON object per line on standard input, each answered by one
JSON line (every wait ends after 10 s):

  {"op": "ssdp", "st": S, "usn": U, "location": L, "headers": [[n, v], ...]}
      -> {"ok": true}; from now on an M-SEARCH for S is answered with those
  {"op": "searched"}       -> {"count": n}  M-SEARCHes for S so far
  {"op": "open", "url": U} -> {"subprotocol": p} or {"error": text}
  {"op": "send", "plaintext": P}
      -> {"text": t}  one sealed session message sent over the WebSocket
  {"op": "receive"}        -> the next WebSocket message, checked:
      {"text": t, "hmac_ok": b, "version": envelope version, "plaintext": p}
      or {"error": "timeout"}
  {"op": "posted"}         -> the last body POSTed to the HTTP server, checked
      the same way, with "user_agent"; {"error": "none"} before any
The peer ends when its standard input closes.
"""
import argparse
import asyncio
import base64
import http.server
import json
import os
import socket
import struct
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cipher_envelope  # noqa: E402
import session_crypto  # noqa: E402

import websockets  # noqa: E402

GROUP = "239.255.255.250"
DEADLINE = 10
KEEP = "!'()*-._~"


class Peer:
    def __init__(self, address, secret):
        self.address = address
        self.hmac_key, self.cipher_key = session_crypto.keys(secret)
        self.lock = threading.Condition()
        self.answer = None
        self.searches = 0
        self.posts = []
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self.socket = None

    # Session messages.
    def seal(self, plaintext):
        payload = base64.b64encode(cipher_envelope.wrap(2, self.cipher_key, plaintext.encode())).decode()
        message = "ciphertext=" + urllib.parse.quote(payload, safe=KEEP)
        return message + "&hmac=" + session_crypto.mac(self.hmac_key, message.encode())

    def check(self, text):
        result = {"text": text}
        if not text.startswith("ciphertext=") or "&hmac=" not in text or not text.endswith("\r\n"):
            result.update(hmac_ok=False, plaintext="")
            return result
        payload, mac = text[len("ciphertext="):-2].split("&hmac=", 1)
        authenticated = "ciphertext=" + urllib.parse.quote(payload, safe=KEEP)
        result["hmac_ok"] = mac == session_crypto.mac(self.hmac_key, authenticated.encode())
        try:
            envelope = base64.b64decode(payload, validate=True)
            # Version 0 is a plain envelope: the check says which one came.
            result["version"] = envelope[0]
            result["plaintext"] = cipher_envelope.unwrap(self.cipher_key, envelope).decode("utf-8", "replace")
        except (ValueError, IndexError):
            result["plaintext"] = ""
        return result

    # SSDP.
    def respond(self, st, usn, location, headers):
        with self.lock:
            self.answer = (st, usn, location, headers)
        if getattr(self, "_ssdp", None):
            return
        self._ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        self._ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._ssdp.bind(("", 1900))
        membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(self.address))
        self._ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
        threading.Thread(target=self._serve_ssdp, daemon=True).start()

    def _serve_ssdp(self):
        reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        reply.bind((self.address, 0))
        while True:
            data, sender = self._ssdp.recvfrom(4096)
            text = data.decode("latin-1")
            if not text.startswith("M-SEARCH"):
                continue
            with self.lock:
                st, usn, location, headers = self.answer
                if ("\r\nST: " + st + "\r\n") not in text:
                    continue
                self.searches += 1
            lines = ["HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "EXT:", "LOCATION: " + location,
                     "SERVER: Linux/6 UPnP/1.0 second-screen/1", "ST: " + st, "USN: " + usn]
            lines += ["%s: %s" % (name, value) for name, value in headers]
            reply.sendto(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8"), sender)

    # WebSocket.
    def run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(DEADLINE + 5)

    async def _open(self, url):
        self.socket = await asyncio.wait_for(websockets.connect(url, subprotocols=["trelk"]), DEADLINE)
        return {"subprotocol": self.socket.subprotocol}

    async def _send(self, text):
        await asyncio.wait_for(self.socket.send(text), DEADLINE)
        return {"text": text}

    async def _receive(self):
        try:
            message = await asyncio.wait_for(self.socket.recv(), DEADLINE)
        except asyncio.TimeoutError:
            return {"error": "timeout"}
        return self.check(message if isinstance(message, str) else message.decode("utf-8", "replace"))

    # HTTP.
    def serve_http(self, port):
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = min(int(self.headers.get("Content-Length", "0")), 1 << 20)
                body = self.rfile.read(length).decode("utf-8", "replace")
                with peer.lock:
                    peer.posts.append((body, self.headers.get("User-Agent", "")))
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer((self.address, port), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def command(self, request):
        op = request["op"]
        try:
            if op == "ssdp":
                self.respond(request["st"], request["usn"], request["location"], request.get("headers", []))
                return {"ok": True}
            if op == "searched":
                with self.lock:
                    return {"count": self.searches}
            if op == "open":
                return self.run(self._open(request["url"]))
            if op == "send":
                return self.run(self._send(self.seal(request["plaintext"])))
            if op == "receive":
                return self.run(self._receive())
            if op == "posted":
                with self.lock:
                    if not self.posts:
                        return {"error": "none"}
                    body, agent = self.posts[-1]
                result = self.check(body)
                result["user_agent"] = agent
                return result
        except Exception as error:  # one answer line whatever failed
            return {"error": "%s: %s" % (type(error).__name__, error)}
        return {"error": "unknown op " + op}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--http-port", type=int, default=8008)
    args = parser.parse_args()
    peer = Peer(args.address, args.secret)
    peer.serve_http(args.http_port)
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(peer.command(json.loads(line))), flush=True)


if __name__ == "__main__":
    main()

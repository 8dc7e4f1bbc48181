#!/usr/bin/python3
"""The second-screen side of session-message cryptography, from the pairing
rules: the Base64 shared secret decodes to at least 48 bytes, bytes 0-31
are the HMAC-SHA256 key and bytes 32-47 the AES-128 key; a payload is the
Base64 text of a cipher envelope (cipher_envelope.py); a message is
authenticated by the Base64 HMAC-SHA256 text of its bytes.

  session_crypto.py seal SECRET [VERSION]   plaintext on stdin; prints the
      payload text, the message "ciphertext=" + its URL-encoded form, and the
      message's HMAC text, one per line (VERSION 2 unless given)
  session_crypto.py open SECRET             payload text on stdin, plaintext hex out
  session_crypto.py hmac SECRET             data on stdin, HMAC text out
Exit status 1 when a payload does not open or the secret is too short."""
import base64
import hashlib
import hmac
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cipher_envelope  # noqa: E402


def keys(secret_text):
    secret = base64.b64decode(secret_text)
    if len(secret) < 48:
        raise ValueError("short secret")
    return secret[:32], secret[32:48]


def mac(key, data):
    return base64.b64encode(hmac.new(key, data, hashlib.sha256).digest()).decode()


def main():
    data = sys.stdin.buffer.read()
    try:
        hmac_key, cipher_key = keys(sys.argv[2])
        if sys.argv[1] == "seal":
            version = int(sys.argv[3]) if len(sys.argv) > 3 else 2
            payload = base64.b64encode(cipher_envelope.wrap(version, cipher_key, data)).decode()
            message = "ciphertext=" + urllib.parse.quote(payload, safe="!'()*-._~")
            print(payload)
            print(message)
            print(mac(hmac_key, message.encode()))
        elif sys.argv[1] == "open":
            envelope = base64.b64decode(data, validate=True)
            sys.stdout.write(cipher_envelope.unwrap(cipher_key, envelope).hex())
        else:
            sys.stdout.write(mac(hmac_key, data))
    except (ValueError, IndexError):
        sys.exit(1)


if __name__ == "__main__":
    main()

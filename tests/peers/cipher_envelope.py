#!/usr/bin/python3
"""Cipher envelopes from their wire format, for tests of the device's
encoder and decoder: version byte, IV octet string (version 2 only), body
octet string; octet strings carry the aligned-PER length determinant,
fragmented in 16K units above 16383 bytes. Bodies of versions 1 and 2 are
AES-128 ECB or CBC with PKCS#7 padding.

  cipher_envelope.py wrap VERSION KEYHEX     payload on stdin, envelope hex out
  cipher_envelope.py unwrap KEYHEX           envelope on stdin, payload hex out
Exit status 1 when an envelope does not decode."""
import os
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

FRAGMENT = 16384


def put_octets(data):
    out, at = bytearray(), 0
    while True:
        left = len(data) - at
        if left >= FRAGMENT:
            m = min(4, left // FRAGMENT)
            out.append(0xC0 | m)
            out += data[at:at + m * FRAGMENT]
            at += m * FRAGMENT
            continue
        out += bytes([left]) if left < 128 else bytes([0x80 | (left >> 8), left & 0xFF])
        return bytes(out + data[at:])


def get_octets(data, at):
    collected = bytearray()
    while True:
        if at >= len(data):
            raise ValueError("no determinant")
        head = data[at]
        at += 1
        final = True
        if head < 0x80:
            n = head
        elif head < 0xC0:
            if at >= len(data):
                raise ValueError("short determinant")
            n = ((head & 0x3F) << 8) | data[at]
            at += 1
        elif 0xC1 <= head <= 0xC4:
            n, final = (head & 7) * FRAGMENT, False
        else:
            raise ValueError("bad determinant")
        if at + n > len(data):
            raise ValueError("short part")
        collected += data[at:at + n]
        at += n
        if final:
            return bytes(collected), at


def aes(key, iv):
    return Cipher(algorithms.AES(key), modes.CBC(iv) if iv else modes.ECB())


def wrap(version, key, payload):
    if version == 0:
        return b"\x00" + put_octets(payload)
    iv = os.urandom(16) if version == 2 else b""
    padder = padding.PKCS7(128).padder()
    encryptor = aes(key, iv).encryptor()
    body = encryptor.update(padder.update(payload) + padder.finalize()) + encryptor.finalize()
    return bytes([version]) + (put_octets(iv) if iv else b"") + put_octets(body)


def unwrap(key, envelope):
    version, at = envelope[0], 1
    iv = b""
    if version == 2:
        iv, at = get_octets(envelope, at)
        if len(iv) != 16:
            raise ValueError("iv size")
    elif version not in (0, 1):
        raise ValueError("version")
    body, at = get_octets(envelope, at)
    if at != len(envelope):
        raise ValueError("trailing bytes")
    if version == 0:
        return body
    decryptor = aes(key, iv).decryptor()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(decryptor.update(body) + decryptor.finalize()) + unpadder.finalize()


def main():
    data = sys.stdin.buffer.read()
    try:
        if sys.argv[1] == "wrap":
            out = wrap(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), data)
        else:
            out = unwrap(bytes.fromhex(sys.argv[2]), data)
    except (ValueError, IndexError):
        sys.exit(1)
    sys.stdout.write(out.hex())


if __name__ == "__main__":
    main()

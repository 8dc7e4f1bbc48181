#!/usr/bin/python3
"""Reads and writes the UI engine's disk cache directory, written from its
file format alone, so that a fault in the cache's own code is not mirrored
here.

Directory "<path>/diskcache/": entry files named after positive file numbers
in base 25, most significant digit first, at least two digits, each digit as
two lower-case hex digits: "%02x_/" per directory level, "%02x" for the file
(1 -> 00_/01, 625 -> 01_/00_/00). The catalog is the file "catalog".

Every file: u32 L, L bytes of HMAC-SHA256 over the payload, the payload.
The stored key (16 bytes, Base64 in the secure store) is only the input of
HKDF-SHA256 without salt: 32 bytes with info "velmar diskcache hmac" sign,
16 bytes with info "velmar diskcache aes" encrypt.

Fields: u32 little-endian; strings and buffers are u32 length then bytes.
Entry payload: url, status, count N, N x (name, value), body. Entries whose
URL starts "https://" (any case) are encrypted: payload = 16-byte random IV
then AES-128-CBC (PKCS#7) of the fields. Catalog payload (plain): byte 8,
then per entry key (buffer), fileNumber, fileSize, priority,
currentPriority, expiration seconds, insecure.

Commands:
  check <cache-dir> <base64-key>   checks the catalog and every entry it
                                   names; prints them as JSON (bodies and keys
                                   as latin-1 / Base64), exit 1 on any fault
  write <cache-dir> <base64-key>   writes entries and the catalog from the
                                   JSON list on stdin: number, url, status,
                                   headers [[name, value]], body (latin-1),
                                   key (Base64), priority, expiration (s)
  name <number>                    the relative file name of a number
"""

import base64
import hashlib
import hmac
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MAX_FILE = 78643200


def derive(key, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=None, info=info).derive(key)


def keys(stored):
    return derive(stored, b"velmar diskcache hmac", 32), derive(stored, b"velmar diskcache aes", 16)


def file_name(number):
    digits = []
    while True:
        digits.append(number % 25)
        number //= 25
        if number == 0:
            break
    if len(digits) < 2:
        digits.append(0)
    digits.reverse()
    return "/".join("%02x_" % d for d in digits[:-1]) + "/%02x" % digits[-1]


def read_signed(path, mac_key, expected=None):
    size = os.path.getsize(path)
    if size > MAX_FILE:
        raise ValueError("%s too big" % path)
    if expected is not None and expected != size:
        raise ValueError("%s size %d, catalog says %d" % (path, size, expected))
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack_from("<I", data, 0)
    if not 1 <= length <= 64:
        raise ValueError("%s signature length %d" % (path, length))
    signature = data[4:4 + length]
    payload = data[4 + length:]
    if not payload:
        raise ValueError("%s has no payload" % path)
    if not hmac.compare_digest(hmac.new(mac_key, payload, hashlib.sha256).digest(), signature):
        raise ValueError("%s signature does not match" % path)
    return payload


def write_signed(path, mac_key, payload):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    signature = hmac.new(mac_key, payload, hashlib.sha256).digest()
    with open(path, "wb") as f:
        f.write(struct.pack("<I", len(signature)) + signature + payload)
    return os.path.getsize(path)


def field(data, at):
    (length,) = struct.unpack_from("<I", data, at)
    at += 4
    if at + length > len(data):
        raise ValueError("field runs past the end")
    return data[at:at + length], at + length


def decode_entry(plain):
    url, at = field(plain, 0)
    status, count = struct.unpack_from("<iI", plain, at)
    at += 8
    headers = []
    for _ in range(count):
        name, at = field(plain, at)
        value, at = field(plain, at)
        headers.append([name.decode("latin-1"), value.decode("latin-1")])
    body, at = field(plain, at)
    if at != len(plain):
        raise ValueError("bytes after the body")
    return url.decode("latin-1"), status, headers, body


def encode_entry(url, status, headers, body):
    out = struct.pack("<I", len(url)) + url + struct.pack("<iI", status, len(headers))
    for name, value in headers:
        out += struct.pack("<I", len(name)) + name + struct.pack("<I", len(value)) + value
    return out + struct.pack("<I", len(body)) + body


def decrypt(aes_key, payload):
    if len(payload) < 32 or (len(payload) - 16) % 16:
        raise ValueError("ciphertext of %d bytes" % len(payload))
    decryptor = Cipher(algorithms.AES(aes_key), modes.CBC(payload[:16])).decryptor()
    padded = decryptor.update(payload[16:]) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def encrypt(aes_key, plain):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    encryptor = Cipher(algorithms.AES(aes_key), modes.CBC(iv)).encryptor()
    return iv + encryptor.update(padded) + encryptor.finalize()


def is_secure(url):
    return url[:8].lower() == b"https://"


def check(directory, stored):
    mac_key, aes_key = keys(stored)
    catalog = read_signed(os.path.join(directory, "catalog"), mac_key)
    if catalog[0] != 8:
        raise ValueError("catalog version %d" % catalog[0])
    at = 1
    records = []
    while at < len(catalog):
        key, at = field(catalog, at)
        number, size, priority, current, expiration, insecure = struct.unpack_from("<iiiiIi", catalog, at)
        at += 24
        records.append(dict(key=base64.b64encode(key).decode(), number=number, size=size, priority=priority,
                            currentPriority=current, expiration=expiration, insecure=insecure))
    entries = []
    for record in records:
        path = os.path.join(directory, file_name(record["number"]))
        payload = read_signed(path, mac_key, record["size"])
        encrypted = not record["insecure"]
        plain = decrypt(aes_key, payload) if encrypted else payload
        url, status, headers, body = decode_entry(plain)
        if is_secure(url.encode("latin-1")) != encrypted:
            raise ValueError("%s: insecure flag %d for %s" % (path, record["insecure"], url))
        if encrypted and body and body in payload:
            raise ValueError("%s: body in clear" % path)
        entries.append(dict(file=file_name(record["number"]), url=url, status=status, headers=headers,
                            body=body.decode("latin-1"), encrypted=encrypted))
    return dict(catalog=records, entries=entries)


def write(directory, stored, entries):
    mac_key, aes_key = keys(stored)
    catalog = b"\x08"
    for entry in entries:
        url = entry["url"].encode("latin-1")
        plain = encode_entry(url, entry["status"],
                             [(n.encode("latin-1"), v.encode("latin-1")) for n, v in entry["headers"]],
                             entry["body"].encode("latin-1"))
        secure = is_secure(url)
        payload = encrypt(aes_key, plain) if secure else plain
        size = write_signed(os.path.join(directory, file_name(entry["number"])), mac_key, payload)
        key = base64.b64decode(entry["key"])
        catalog += struct.pack("<I", len(key)) + key
        catalog += struct.pack("<iiiiIi", entry["number"], size, entry["priority"], entry["priority"],
                               entry["expiration"], 0 if secure else 1)
    write_signed(os.path.join(directory, "catalog"), mac_key, catalog)


def main(argv):
    if len(argv) == 3 and argv[1] == "name":
        print(file_name(int(argv[2])))
        return 0
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    command, directory, stored = argv[1], argv[2], base64.b64decode(argv[3])
    try:
        if command == "check":
            print(json.dumps(check(directory, stored), sort_keys=True))
        elif command == "write":
            write(directory, stored, json.load(sys.stdin))
        else:
            sys.stderr.write(__doc__)
            return 2
    except (ValueError, OSError, struct.error) as error:
        sys.stderr.write("diskcache_files: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

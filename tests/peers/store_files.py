#!/usr/bin/python3
"""Reads and writes the files of the persistent stores, written from their
formats alone, so that a fault in the stores' own code is not mirrored here.

The device's sealed map ("systemData.secure" under "systemData.key"):
  "ZVSM", version 1, 12-byte nonce, AES-256-GCM ciphertext and 16-byte tag,
  the first 5 bytes as additional data. Plaintext: u32 count, then per entry
  u32 key length, key, u32 value length, value; keys ascending. Integers are
  little-endian. The secure store's map carries "wc", "ver" and "CHECKSUM":
  Base64 of the MD5 of every other key and value concatenated in key order.

The disk store ("<cache>/diskstore"), keyed with the 16 bytes that the map
holds Base64-encoded under "s/DISKSTORE/key":
  manifest: "v1.2", u32 count, per context u32 name length, name, signature
  flag byte, encryption flag byte, i32 size; u32 signature length and an
  HMAC-SHA256 over everything but the lengths.
  key file: u32 signature length s, s bytes of HMAC-SHA256 over the payload,
  payload = value or AES-128-CBC(value) with IV "_TKRW_VAULTBLOCK", PKCS#7.

Commands (texts of the map and values travel as JSON strings whose code
points are the bytes, latin-1):
  unseal <data-dir>                      the map, and whether CHECKSUM holds
  seal <data-dir> [right|wrong|literal|none]
                                         seals the JSON map on stdin, with that
                                         kind of CHECKSUM (default right)
  check <data-dir> <cache-dir>           checks the map, the manifest and every
                                         key file; prints contexts and values
  write-manifest <data-dir> <cache-dir>  JSON list of contexts on stdin
  write-value <data-dir> <cache-dir> <context> <key> <signed> <encrypted>
                                         the value on stdin (bytes)
  --self-check                           runs its own checks
Writing commands print "ok". Exit status 0 when everything read checks out,
1 otherwise.
"""

import base64
import hashlib
import hmac
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"ZVSM"
IV = b"_TKRW_VAULTBLOCK"


def text(b):
    return b.decode("latin-1")


def raw(t):
    return t.encode("latin-1")


# The sealed map.

def device_key(data_dir):
    with open(os.path.join(data_dir, "systemData.key"), "rb") as f:
        key = f.read()
    if len(key) != 32:
        raise ValueError("key file is not 32 bytes")
    return key


def unseal(data_dir):
    with open(os.path.join(data_dir, "systemData.secure"), "rb") as f:
        sealed = f.read()
    if sealed[:4] != MAGIC or sealed[4:5] != b"\x01":
        raise ValueError("not a sealed map")
    plain = AESGCM(device_key(data_dir)).decrypt(sealed[5:17], sealed[17:], sealed[:5])
    count, = struct.unpack_from("<I", plain, 0)
    pos = 4
    entries = {}

    def field():
        nonlocal pos
        length, = struct.unpack_from("<I", plain, pos)
        data = plain[pos + 4:pos + 4 + length]
        if len(data) != length:
            raise ValueError("entry past the end")
        pos += 4 + length
        return data

    for _ in range(count):
        key = field()
        entries[key] = field()
    if pos != len(plain):
        raise ValueError("bytes after the entries")
    return entries


def seal(data_dir, entries):
    plain = struct.pack("<I", len(entries))
    for key in sorted(entries):
        plain += struct.pack("<I", len(key)) + key + struct.pack("<I", len(entries[key])) + entries[key]
    header = MAGIC + b"\x01"
    nonce = os.urandom(12)
    with open(os.path.join(data_dir, "systemData.secure"), "wb") as f:
        f.write(header + nonce + AESGCM(device_key(data_dir)).encrypt(nonce, plain, header))


def checksum(entries):
    md5 = hashlib.md5()
    for key in sorted(entries):
        if key != b"CHECKSUM":
            md5.update(key + entries[key])
    return base64.b64encode(md5.digest())


# The disk store.

def disk_key(entries):
    key = base64.b64decode(entries[b"s/DISKSTORE/key"])
    if len(key) != 16:
        raise ValueError("disk-store key is not 16 bytes")
    return key


def sign(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


def write_manifest(key, contexts):
    body = b""
    covered = b"v1.2" + struct.pack("<I", len(contexts))
    for c in contexts:
        name = raw(c["name"])
        fields = name + bytes([int(c["signature"]), int(c["encryption"])]) + struct.pack("<i", c["size"])
        body += struct.pack("<I", len(name)) + fields
        covered += fields
    signature = sign(key, covered)
    return b"v1.2" + struct.pack("<I", len(contexts)) + body + struct.pack("<I", len(signature)) + signature


def read_manifest(key, data):
    if data[:4] != b"v1.2":
        raise ValueError("manifest version")
    count, = struct.unpack_from("<I", data, 4)
    pos = 8
    covered = data[:8]
    contexts = []
    for _ in range(count):
        length, = struct.unpack_from("<I", data, pos)
        fields = data[pos + 4:pos + 4 + length + 6]
        if len(fields) != length + 6:
            raise ValueError("manifest record past the end")
        covered += fields
        size, = struct.unpack("<i", fields[length + 2:])
        contexts.append({"name": text(fields[:length]), "signature": bool(fields[length]),
                         "encryption": bool(fields[length + 1]), "size": size})
        pos += 4 + length + 6
    length, = struct.unpack_from("<I", data, pos)
    signature = data[pos + 4:pos + 4 + length]
    if len(signature) != 32 or pos + 4 + length != len(data):
        raise ValueError("manifest signature length")
    if not hmac.compare_digest(signature, sign(key, covered)):
        raise ValueError("manifest signature mismatch")
    return contexts


def write_value(key, value, signed, encrypted):
    payload = value
    if encrypted:
        padder = padding.PKCS7(128).padder()
        encryptor = Cipher(algorithms.AES(key), modes.CBC(IV)).encryptor()
        payload = encryptor.update(padder.update(value) + padder.finalize()) + encryptor.finalize()
    signature = sign(key, payload) if signed else b""
    return struct.pack("<I", len(signature)) + signature + payload


def read_value(key, data, signed, encrypted):
    length, = struct.unpack_from("<I", data, 0)
    if len(data) < 4 + length:
        raise ValueError("key file shorter than its signature")
    signature, payload = data[4:4 + length], data[4 + length:]
    if signed and not hmac.compare_digest(signature, sign(key, payload)):
        raise ValueError("key file signature mismatch")
    if not encrypted:
        return payload
    decryptor = Cipher(algorithms.AES(key), modes.CBC(IV)).decryptor()
    unpadder = padding.PKCS7(128).unpadder()
    padded = decryptor.update(payload) + decryptor.finalize()
    return unpadder.update(padded) + unpadder.finalize()


def check(data_dir, cache_dir):
    entries = unseal(data_dir)
    stored = entries.pop(b"CHECKSUM", None)
    if stored != checksum(entries):
        raise ValueError("CHECKSUM does not hold")
    key = disk_key(entries)
    root = os.path.join(cache_dir, "diskstore")
    with open(os.path.join(root, "manifest"), "rb") as f:
        manifest = f.read()
    contexts = read_manifest(key, manifest)
    report = {"manifestSize": len(manifest), "contexts": contexts, "files": {}}
    for c in contexts:
        folder = os.path.join(root, c["name"])
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            value = read_value(key, data, c["signature"], c["encryption"])
            report["files"][c["name"] + "/" + name] = {"size": len(data), "value": text(value)}
    return report


def main(argv):
    if argv[1:2] == ["--self-check"]:
        return self_check()
    command, data_dir = argv[1], argv[2]
    try:
        if command == "unseal":
            entries = unseal(data_dir)
            stored = entries.pop(b"CHECKSUM", None)
            print(json.dumps({"checksum": stored == checksum(entries),
                              "map": {text(k): text(v) for k, v in entries.items()}}, sort_keys=True))
        elif command == "seal":
            entries = {raw(k): raw(v) for k, v in json.load(sys.stdin).items()}
            kind = argv[3] if len(argv) > 3 else "right"
            if kind == "right":
                entries[b"CHECKSUM"] = checksum(entries)
            elif kind == "wrong":
                entries[b"CHECKSUM"] = base64.b64encode(b"\0" * 16)
            elif kind == "literal":
                entries[b"CHECKSUM"] = b"CHECKSUM"
            seal(data_dir, entries)
            print("ok")
        elif command == "check":
            print(json.dumps(check(data_dir, argv[3]), sort_keys=True))
        elif command == "write-manifest":
            key = disk_key(unseal(data_dir))
            with open(os.path.join(argv[3], "diskstore", "manifest"), "wb") as f:
                f.write(write_manifest(key, json.load(sys.stdin)))
            print("ok")
        elif command == "write-value":
            key = disk_key(unseal(data_dir))
            context, name, signed, encrypted = argv[4], argv[5], argv[6] == "1", argv[7] == "1"
            folder = os.path.join(argv[3], "diskstore", context)
            os.makedirs(folder, mode=0o700, exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(write_value(key, sys.stdin.buffer.read(), signed, encrypted))
            print("ok")
        else:
            print("unknown command " + command, file=sys.stderr)
            return 2
    except (OSError, ValueError, KeyError, struct.error) as e:
        print("refused: %s" % e, file=sys.stderr)
        return 1
    except Exception as e:  # the GCM tag check raises InvalidTag
        print("refused: %s" % type(e).__name__, file=sys.stderr)
        return 1
    return 0


def self_check():
    """The golden sizes and layouts of the formats, and round trips."""
    key = bytes(range(16))
    empty = write_manifest(key, [])
    assert len(empty) == 44 and empty[:12] == b"v1.2\0\0\0\0\x20\0\0\0", empty
    logs = write_manifest(key, [{"name": "log-cache", "signature": 1, "encryption": 1, "size": 1048576}])
    assert len(logs) == 63 and logs[8:27] == b"\x09\0\0\0log-cache\x01\x01\x00\x00\x10\x00", logs
    assert read_manifest(key, logs)[0]["size"] == 1048576
    flipped = logs[:21] + b"\x00" + logs[22:]
    try:
        read_manifest(key, flipped)
        raise AssertionError("a changed flag passed")
    except ValueError:
        pass
    assert write_value(key, b"abc", False, False) == b"\0\0\0\0abc"
    sealed = write_value(key, b"abc", True, True)
    assert len(sealed) == 52 and sealed[:4] == b"\x20\0\0\0"
    assert read_value(key, sealed, True, True) == b"abc"
    for size, expected in ((0, 52), (15, 52), (16, 68), (100, 148)):
        assert len(write_value(key, b"x" * size, True, True)) == expected
    assert checksum({b"ver": b"1", b"wc": b"1"}) == b"p6vzvXUj6krrGr5GWv5udw=="
    print("store_files self-check ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Encodes and decodes certificate-status cache blobs, written from the
layout alone: big-endian 32-bit formatTag, maxAge and entry count, then per
entry a 64-character fingerprint and NUL, createdAt, lastUsed (32-bit each)
and the expiry text and NUL.

    cert_cache_blob.py decode   < blob        -> JSON on stdout
    cert_cache_blob.py encode   < JSON        -> blob on stdout

JSON: {"tag": n, "maxAge": n, "count": n (optional, else the number of
entries), "entries": [{"fingerprint": s, "createdAt": n, "lastUsed": n,
"expiry": s, "terminated": bool (optional, default true)}], "truncate": n
(optional: keep only the first n bytes)}
"""
import json
import struct
import sys


def decode(blob):
    if len(blob) < 12:
        return {"error": "short"}
    tag, max_age, count = struct.unpack(">III", blob[:12])
    entries = []
    at = 12
    for _ in range(count):
        if at + 73 > len(blob) or blob[at + 64] != 0:
            break
        fingerprint = blob[at:at + 64].decode("latin-1")
        created, used = struct.unpack(">II", blob[at + 65:at + 73])
        end = blob.find(b"\0", at + 73)
        if end < 0:
            break
        entries.append({"fingerprint": fingerprint, "createdAt": created, "lastUsed": used,
                        "expiry": blob[at + 73:end].decode("latin-1")})
        at = end + 1
    return {"tag": tag, "maxAge": max_age, "count": count, "entries": entries, "size": len(blob),
            "consumed": at}


def encode(spec):
    entries = spec.get("entries", [])
    out = struct.pack(">III", spec["tag"], spec["maxAge"], spec.get("count", len(entries)))
    for entry in entries:
        out += entry["fingerprint"].encode("latin-1")[:64].ljust(64, b"0") + b"\0"
        out += struct.pack(">II", entry["createdAt"], entry["lastUsed"])
        out += entry["expiry"].encode("latin-1")
        if entry.get("terminated", True):
            out += b"\0"
    if "truncate" in spec:
        out = out[:spec["truncate"]]
    return out


def main():
    if sys.argv[1:] == ["decode"]:
        print(json.dumps(decode(sys.stdin.buffer.read()), sort_keys=True))
    elif sys.argv[1:] == ["encode"]:
        sys.stdout.buffer.write(encode(json.load(sys.stdin)))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

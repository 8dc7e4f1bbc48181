#!/usr/bin/python3
"""Writes what a sink must receive of fragmented MP4 titles, read from the
file's top-level box layout alone (ISO/IEC 14496-12 box headers).

Usage: title_slices.py OUT KEY=FILE [KEY=FILE ...]

OUT gets one JSON object: {"<KEY>": {"header": sha256 of the 'moov' box,
"fragments": [sha256 of each slice from one 'moof' to the next, the last
to the end of the file, in file order]}}.
"""
import hashlib
import json
import struct
import sys


def top_boxes(data):
    """(type, offset, size) of each top-level box."""
    boxes = []
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        elif size == 0:
            size = len(data) - at
        if size < 8:
            raise ValueError("box of %d bytes at %d" % (size, at))
        boxes.append((kind.decode("latin-1"), at, size))
        at += size
    return boxes


def slices(data):
    boxes = top_boxes(data)
    header = next((data[o:o + s] for k, o, s in boxes if k == "moov"), None)
    if header is None:
        raise ValueError("no moov box")
    starts = [o for k, o, _ in boxes if k == "moof"]
    ends = starts[1:] + [len(data)]
    return {"header": hashlib.sha256(header).hexdigest(),
            "fragments": [hashlib.sha256(data[a:b]).hexdigest() for a, b in zip(starts, ends)]}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = {}
    for entry in sys.argv[2:]:
        key, path = entry.split("=", 1)
        with open(path, "rb") as f:
            out[key] = slices(f.read())
    with open(sys.argv[1], "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()

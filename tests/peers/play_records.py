#!/usr/bin/python3
"""Writes and reads the play records of a device's secure store ("s/PD",
the current record, and "s/PDQ", the queue), written from the "P2" format
alone so that a fault in the device's own code is not mirrored here.

A record is one run of fields without line breaks; a queue is its records
one after the other. "| " is a bar and a blank, "|" a bar alone:
  "P2| " account "| " b64(reserved1) "| " b64(reserved2) "| " preview "| "
  transition "| " then movie, sessionstart, track, xid, playtime (ms),
  firstpts (ms), firstptstime, lastpts (ms), sessionend, reserved (signed)
  and the entry count, each followed by "|"; per entry b64(id) "| "
  playtime "|" streamtype "|". Base64 is the standard alphabet with "=".

Usage:
  play_records.py write <data-dir>   JSON on stdin: {"PD": item, "PDQ": [item,
                                     ...]}, an item being a record (an object
                                     of the fields above by those names,
                                     entries as "downloadables": [[id, ms,
                                     type], ...]) or raw text; a key left out
                                     keeps its value. Seals the map again
                                     with its checksum; prints "ok".
  play_records.py read <data-dir>    {"PD": text, "PDQ": text}
"""
import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import store_files  # noqa: E402

NUMBERS = (("movie", 0), ("sessionstart", 1700000000), ("track", 1), ("xid", 99), ("playtime", 5000),
           ("firstpts", 0), ("firstptstime", 1700000000), ("lastpts", 5000), ("sessionend", 1700000100),
           ("reserved", -1))


def b64(text):
    return base64.b64encode(text.encode("latin-1")).decode("ascii")


def record(fields):
    if isinstance(fields, str):
        return fields
    text = "P2| %s| %s| %s| %d| %d| " % (fields.get("account", "1"), b64(fields.get("reserved1", "")),
                                         b64(fields.get("reserved2", "")), fields.get("preview", 0),
                                         fields.get("transition", 0))
    text += "".join("%d|" % fields.get(name, default) for name, default in NUMBERS)
    entries = fields.get("downloadables", [])
    text += "%d|" % len(entries)
    for downloadable, ms, kind in entries:
        text += "%s| %d|%d|" % (b64(downloadable), ms, kind)
    return text


def main(argv):
    command, data_dir = argv[1], argv[2]
    entries = store_files.unseal(data_dir)
    entries.pop(b"CHECKSUM", None)
    if command == "read":
        print(json.dumps({name: store_files.text(entries.get(b"s/" + name.encode(), b"")) for name in ("PD", "PDQ")}))
        return 0
    if command != "write":
        return 2
    spec = json.load(sys.stdin)
    if "PD" in spec:
        entries[b"s/PD"] = store_files.raw(record(spec["PD"]))
    if "PDQ" in spec:
        entries[b"s/PDQ"] = store_files.raw("".join(record(item) for item in spec["PDQ"]))
    entries[b"CHECKSUM"] = store_files.checksum(entries)
    store_files.seal(data_dir, entries)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

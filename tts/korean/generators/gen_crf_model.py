#!/usr/bin/env python3
"""Writes a "#binary,crf" model file from its readable source.

The source (UTF-8) names the labels in order on a line "labels L0 L1 ...",
then holds one line per weight: a feature text, a tab, a label, a tab and
the weight. Features are numbered in the order they first appear; each
feature's (label, weight) pairs keep the order of their lines, which is the
weight order of the file. Texts are written in CP949 (EUC-KR); each is at
most 255 bytes, and a feature names a label at most once.

Usage: gen_crf_model.py <source> <output>
"""
import struct
import sys


def read_source(path):
    labels, features = None, {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("labels "):
                labels = line.split()[1:]
                continue
            parts = line.split("\t")
            if labels is None or len(parts) != 3 or parts[1] not in labels:
                sys.exit("%s:%d: want a feature, a label of the labels line and a weight" % (path, number))
            pairs = features.setdefault(parts[0], [])
            if any(label == parts[1] for label, _ in pairs):
                sys.exit("%s:%d: %s names %s twice" % (path, number, parts[0], parts[1]))
            pairs.append((parts[1], float(parts[2])))
    if not labels:
        sys.exit("%s: no labels line" % path)
    return labels, features


def text_record(text):
    data = text.encode("cp949")
    if len(data) > 255:
        sys.exit("text longer than 255 bytes: %s" % text)
    return bytes([len(data)]) + data


def write_model(labels, features):
    index = {label: i for i, label in enumerate(labels)}
    out = bytearray(b"#binary,crf")
    out += struct.pack("<I", len(features))
    for feature in features:
        out += text_record(feature)
    out += struct.pack("<I", len(labels))
    for label in labels:
        out += text_record(label)
    out += struct.pack("<I", len(features))
    weights = []
    for pairs in features.values():
        out += bytes([len(pairs)] + [index[label] for label, _ in pairs])
        weights.extend(weight for _, weight in pairs)
    out += struct.pack("<I", len(weights))
    out += struct.pack("<%df" % len(weights), *weights)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    labels, features = read_source(sys.argv[1])
    with open(sys.argv[2], "wb") as target:
        target.write(write_model(labels, features))


if __name__ == "__main__":
    main()

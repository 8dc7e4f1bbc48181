#!/usr/bin/env python3
"""Reads a controller's state text on standard input (a button count and
that many values, then an axis count and that many values, blank-separated)
and prints {"buttons": [...], "axes": [...]} as JSON; exits 1 when the text
is not of that form."""
import json
import sys


def parse(text):
    tokens = text.split()
    lists, position = [], 0
    for _ in range(2):
        count = int(tokens[position])
        values = [float(token) for token in tokens[position + 1:position + 1 + count]]
        if count < 0 or len(values) != count:
            raise ValueError("short list")
        lists.append(values)
        position += 1 + count
    if position != len(tokens):
        raise ValueError("tokens after the axes")
    return {"buttons": lists[0], "axes": lists[1]}


try:
    print(json.dumps(parse(sys.stdin.read(1 << 16))))
except (ValueError, IndexError) as error:
    print("not a state text:", error, file=sys.stderr)
    sys.exit(1)

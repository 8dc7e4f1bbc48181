#!/usr/bin/python3
"""Checks the label blocks that tts_engine prints for the Korean front end.

Every block is "sentence <A|B> <0|1> <n>" and n label lines. Each line has
one of the formats of the front end's context labels, at most 39
characters; its five names are phone units, the silences, pauses or "x",
and each line's window agrees with its neighbours' (item i's phone is the
next phone of line i-1 and the previous phone of line i+1). Phone lines
count syllables and eojeols consistently; in mode 2 their last digit is the
sentence type's. Only the last block may say the text is used up.

  korean_label_check.py --mode 1|2 < engine output
"""
import argparse
import re
import sys

UNITS = {"k", "g", "kq", "kk", "n", "nn", "t", "d", "tq", "tt", "l", "lx", "m", "mx", "p", "b", "pq", "pp", "s",
         "ss", "nx", "z", "zh", "zz", "ch", "kh", "th", "ph", "hh", "hi", "aa", "eh", "ja", "jh", "ax", "ey", "jx",
         "ow", "wa", "we", "wh", "jo", "uw", "wx", "ui", "ju", "ww", "wi", "iy"}
assert len(UNITS) == 49
SPECIAL = {"x", "#", "#e", "#s", "#l"}
NAMES = r"([^\^\-+=/]*)\^([^\^\-+=/]*)-([^\^\-+=/]*)\+([^\^\-+=/]*)=([^\^\-+=/]*)"


def check_block(mode, sentence_type, lines, where, errors):
    placeholder = re.compile(NAMES + r"/S:x@x_x/U:x_x\|x" + ("-x" if mode == 2 else "") + "$")
    phone = re.compile(NAMES + r"/S:(-?\d+)@(-?\d+)_(\d+)/U:(\d+)_(\d+)\|([01])" + ("-([01])" if mode == 2 else "")
                       + "$")
    windows = []
    for k, line in enumerate(lines):
        if len(line) > 39:
            errors.append("%s line %d is longer than 39 characters" % (where, k))
        m = placeholder.match(line)
        if m:
            windows.append((m.groups()[:5], None))
            continue
        m = phone.match(line)
        if not m:
            if len(line) < 39:  # a cut line cannot be parsed to its end
                errors.append("%s line %d has no label format: %r" % (where, k, line))
            windows.append((None, None))
            continue
        windows.append((m.groups()[:5], m.groups()[5:]))
    if len(windows) < 3:
        errors.append("%s has %d lines, fewer than 3" % (where, len(windows)))
        return
    for k, (names, numbers) in enumerate(windows):
        if names is None:
            continue
        for name in names:
            base = name[:-1] if mode == 1 and name.endswith(":") else name
            if base not in UNITS and name not in SPECIAL:
                errors.append("%s line %d names %r" % (where, k, name))
        first, last = k == 0, k == len(windows) - 1
        if (first or last) and numbers is not None:
            errors.append("%s line %d is no silence line" % (where, k))
        if numbers is not None:
            fwd, bwd, syllables, eojeol, eojeols, in_last = [int(n) for n in numbers[:6]]
            if fwd + bwd != syllables + 1 or fwd < 1 or not 1 <= eojeol <= eojeols:
                errors.append("%s line %d counts %s" % (where, k, numbers))
            if (eojeol == eojeols) != (in_last == 1):
                errors.append("%s line %d marks the last eojeol wrongly" % (where, k))
            if mode == 2 and int(numbers[6]) != (1 if sentence_type == "B" else 0):
                errors.append("%s line %d carries the wrong sentence type" % (where, k))
        elif not (first or last) and names[2] not in ("#s", "#l"):
            errors.append("%s line %d is a placeholder for %r" % (where, k, names[2]))
    # The windows of neighbouring lines agree.
    for k in range(1, len(windows) - 1):
        here, before, after = windows[k][0], windows[k - 1][0], windows[k + 1][0]
        if here is None or before is None or after is None:
            continue
        if before[3] != here[2] or after[1] != here[2] or before[2] != here[1] or after[2] != here[3]:
            errors.append("%s line %d: its window disagrees with its neighbours" % (where, k))
    if windows[0][0] and windows[0][0][:3] != ("x", "x", "#"):
        errors.append("%s does not open with the silence" % where)
    if windows[-1][0] and windows[-1][0][2:] != ("#e", "x", "x"):
        errors.append("%s does not close with the silence" % where)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", type=int, default=1)
    args = parser.parse_args()
    text = sys.stdin.buffer.read().decode("ascii")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    errors, blocks, k = [], 0, 0
    while k < len(lines):
        header = re.match(r"sentence ([AB]) ([01]) (\d+)$", lines[k])
        if not header:
            errors.append("line %d is no block header: %r" % (k + 1, lines[k]))
            break
        count = int(header.group(3))
        block = lines[k + 1:k + 1 + count]
        if len(block) != count:
            errors.append("block %d has %d of its %d lines" % (blocks, len(block), count))
        check_block(args.mode, header.group(1), block, "block %d" % blocks, errors)
        if header.group(2) == "1" and k + 1 + count < len(lines):
            errors.append("block %d says the text is used up, but more follows" % blocks)
        blocks += 1
        k += 1 + count
    for error in errors[:20]:
        print(error)
    if errors:
        sys.exit("%d faults in %d label blocks" % (len(errors), blocks))
    print("%d label blocks, all well formed" % blocks)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Compiles a text lexicon into the entry data the front end's lexicon reads.

Input, one entry per line ('#' starts a comment):
    <word> [<part of speech>] : <phone> <phone> ...
A word may have several lines; with several transcripts per word switched on
in the lexicon they are its transcripts, in the order given.

Output: a C++ source that defines
    void <function>(eu_lexicon* lexicon)
which points the lexicon's entry data, byte count, entry count and phone
table at the compiled tables. The data starts with a 0 byte; every entry is
its phone codes backwards, the byte 255, its key (the part of speech's first
letter or '0', then the word) and a 0 byte. Entries are sorted by the bytes of
the word; a word's entries keep their order. Phone code 0 is no phone.
"""
import argparse
import sys

SEPARATOR = 255


def parse(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            head, colon, phones = line.partition(":")
            fields = head.split()
            if not colon or not 1 <= len(fields) <= 2 or not phones.split():
                sys.exit(f"{path}:{number}: expected '<word> [<pos>] : <phones>'")
            word = fields[0].encode("utf-8")
            pos = fields[1][0] if len(fields) == 2 else "0"
            if len(word) > 62 or 0 in word:
                sys.exit(f"{path}:{number}: the word is longer than 62 bytes")
            entries.append((word, pos.encode("ascii"), phones.split()))
    return entries


def compile_entries(entries):
    names = sorted({p for _, _, phones in entries for p in phones})
    if len(names) > 254:
        sys.exit("more than 254 phones")
    codes = {name: i + 1 for i, name in enumerate(names)}
    data = bytearray([0])
    # sorted() is stable: a word's transcripts keep their order.
    for word, pos, phones in sorted(entries, key=lambda e: e[0]):
        data.extend(codes[p] for p in reversed(phones))
        data.append(SEPARATOR)
        data.extend(pos + word)
        data.append(0)
    return ["_epsilon_"] + names, data


def c_string(text):
    return '"' + "".join(c if c.isalnum() or c in "_-+@:=!<>" else f"\\{ord(c):03o}" for c in text) + '"'


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("lexicon")
    parser.add_argument("output")
    parser.add_argument("function")
    args = parser.parse_args()
    entries = parse(args.lexicon)
    phone_table, data = compile_entries(entries)
    rows = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
    with open(args.output, "w", encoding="utf-8") as out:
        out.write(f"// Compiled from {args.lexicon.rsplit('/', 1)[-1]} by compile_lexicon.py.\n")
        out.write('#include "eurofront.h"\n\nnamespace {\n')
        out.write("unsigned char data[] = {\n    " + ",\n    ".join(rows) + "};\n")
        out.write("const char* phones[] = {" + ", ".join(c_string(p) for p in phone_table) + ", nullptr};\n")
        out.write("}  // namespace\n\n")
        out.write(f"void {args.function}(eu_lexicon* lexicon) {{\n")
        out.write("    lexicon->flite.data = data;\n")
        out.write(f"    lexicon->flite.num_bytes = {len(data)};\n")
        out.write(f"    lexicon->flite.num_entries = {len(entries)};\n")
        out.write("    lexicon->flite.phone_table = const_cast<char**>(phones);\n}\n")


if __name__ == "__main__":
    main()

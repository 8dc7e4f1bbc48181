#!/usr/bin/env python3
"""Compiles the tagger's verb stems and endings (data/verb_endings.txt; its
head describes the form) into constant EUC-KR tables (VerbEndingTables.cpp,
declared in VerbEndings.h). Every word must be Hangul of KS X 1001, and an
open syllable with ㄹ as its final too.

Usage: gen_verb_endings.py <verb_endings.txt> <output .cpp>
"""
import sys

LISTS = ("stems", "istems", "nouns", "unsplit", "open", "bound", "light", "before", "adnominals")
TAGGED = ("endings", "lendings")
TAGS = ("EC", "EF", "ETM")


def c_string(text):
    return '"' + "".join("\\x%02x" % b for b in text.encode("euc_kr")) + '"'


def hangul(word, where):
    if not word or any(not 0xAC00 <= ord(c) <= 0xD7A3 for c in word):
        sys.exit("%s: %r is no Hangul word" % (where, word))
    try:
        encoded = word.encode("euc_kr")
    except UnicodeEncodeError:
        encoded = b""
    # the codec writes a syllable outside KS X 1001 as eight bytes of letters
    if len(encoded) != 2 * len(word):
        sys.exit("%s: %r lies outside KS X 1001" % (where, word))
    return word


def with_rieul(syllable, where):
    code = ord(syllable[-1]) - 0xAC00
    if code % 28 != 0:
        sys.exit("%s: %r is no open syllable" % (where, syllable))
    return hangul(syllable[:-1] + chr(ord(syllable[-1]) + 8), where)


def read(path):
    lists = {name: [] for name in LISTS + TAGGED}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            where = "%s:%d" % (path, number)
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] in TAGGED:
                if len(words) < 3 or words[1] not in TAGS:
                    sys.exit("%s: %s needs a tag of %s and words" % (where, words[0], " ".join(TAGS)))
                lists[words[0]] += [(hangul(w, where), words[1]) for w in words[2:]]
            elif words[0] in LISTS:
                if words[0] == "open":
                    if any(len(w) != 1 for w in words[1:]):
                        sys.exit("%s: open takes syllables" % where)
                    lists["open"] += [(hangul(w, where), with_rieul(w, where)) for w in words[1:]]
                else:
                    lists[words[0]] += [hangul(w, where) for w in words[1:]]
            else:
                sys.exit("%s: unknown list %r" % (where, words[0]))
    return lists


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    lists = read(sys.argv[1])
    out = ["// Made by generators/gen_verb_endings.py from data/verb_endings.txt.",
           '#include "VerbEndings.h"', ""]
    for name in ("stems", "istems", "nouns", "unsplit", "bound", "light", "before", "adnominals"):
        out.append("const char* const verb_%s_kr[] = {" % name)
        out += ["    %s," % c_string(w) for w in lists[name]] + ["    nullptr};", ""]
    out.append("const char* const verb_open_kr[] = {")
    out += ["    %s,  // %s" % (c_string(l), w) for w, l in lists["open"]] + ["    nullptr};", ""]
    for name in TAGGED:
        out.append("const VerbEnding verb_%s_kr[] = {" % name)
        out += ['    {%s, "%s"},' % (c_string(w), t) for w, t in lists[name]] + ["    {nullptr, nullptr}};", ""]
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write("\n".join(out))


if __name__ == "__main__":
    main()

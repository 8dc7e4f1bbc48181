#!/usr/bin/env python3
"""Expands the pronunciation rule families into the ten rule tables.

Reads the family file (data/pronunciation_rules.txt; its head describes the
syntax), forces in the rows that the front end's behaviour is defined by, and
writes the tables as constant C++ data (PronRuleTables.cpp) and as a plain
list (pron_rules.tsv: table, letters, tags, replacement, weight; "_" for the
blank) for tools that read the rules without the library. The junction
lexicon goes with them: in the C++ as pron_junctions_kr, pron_particles_kr,
pron_elements_kr, pron_plain_kr, pron_endings_kr, pron_continuations_kr and
pron_native_kr, in the list as rows "junction", the
first part (EUC-KR in hex), the joint ("+" within an eojeol, "_" a phrase,
"-" a phrase with a verb stem), the second part, and the kind (N insert, M
move) followed by the number of letters of the first part; and rows
"particle", "element", "plain", "ending", "continuation" and "native", the
word in hex, "-", "-", "-".

Checks: every letter pair that can meet between two syllables finds a CC rule
whose first tag is "*"; no replacement holds a cluster letter or more letters
than the pattern rewrites; tags are those the tagger writes.

Usage: gen_pron_rules.py <families> <output .cpp> <output .tsv>
"""
import itertools
import sys

CONSONANT_JAMO = "ㄱㄲㄳㄴㄵㄶㄷㄸㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅃㅄㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ"
VOWEL_JAMO = "ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ"
CONSONANTS = "123456789ABCDEFGHIJKLMNOPQRSTU"
VOWELS = "abcdefghijklmnopqrstu"
LETTER = dict(zip(CONSONANT_JAMO + VOWEL_JAMO, CONSONANTS + VOWELS))
LETTER["_"] = " "
CLUSTERS = set("356ABCDEFGK")
FINALS = [c for c in CONSONANTS if c not in "8JP"]
ONSETS = [c for c in CONSONANTS if c not in CLUSTERS]

# Table: pattern, first letter kind, which letters the replacement stands for.
TABLES = {
    "CV": ("CV", "C", (0, 1)),
    "CC": ("CC", "C", (0, 1)),
    "CCV": ("CCV", "C", (0, 1, 2)),
    "CSC": ("C_C", "C", (0, 1, 2)),
    "CSCV": ("C_CV", "C", (0, 1, 2, 3)),
    "VCV": ("VCV", "V", (1, 2)),
    "VCCV": ("VCCV", "V", (1, 2, 3)),
    "CVCV": ("CVCV", "C", (2, 3)),
    "CVCVC": ("CVCVC", "C", (2, 3)),
    "CVCCV": ("CVCCV", "C", (2, 3, 4)),
    "CVCCVC": ("CVCCVC", "C", (2, 3, 4)),
}
TAGS = {"*", "S", "NN", "JKG", "VV", "VV+EC", "VV+ETM", "EC", "MA", "JX", "JK", "MM", "VX", "ETM", "EF",
        "VX+ETM", "ETN", "VV+EF", "VX+EC", "NN+JK", "SW", "VX+EF", "NN+VX+EC", "VV+ETN", "NN+VX+EF", "NN+JX",
        "ETN+JK", "JN", "JM", "JT"}

# Rows whose letters, tags, replacements, weights and order the front end is
# specified by; they open their letter's list.
FORCED = [
    ("CV", "Na", "* *", "a", 1.0),
    ("CC", "UN", "* *", "", 1.0),
    ("CC", "11", "* *", "12", 0.958437),
    ("CC", "11", "* *", "12", 1.0),
    ("CC", "21", "VV EC", "12", 1.0),
    ("CC", "21", "NN NN", "11", 1.0),
    ("CC", "21", "* *", "12", 1.0),
    ("CCV", "11a", "NN NN NN", "12a", 0.969388),
    ("CSC", "2 N", "* S *", "1 ", 1.0),
    ("CSC", "9 1", "VX+ETM S NN", "9 2", 0.774648),
    ("VCV", "a1e", "NN NN NN", "2e", 0.961637),
    ("VCCV", "fLNe", "NN NN NN NN", "7e", 0.333333),
    ("VCCV", "fLNe", "NN NN NN NN", "Le", 0.666667),
    ("CVCV", "8bNt", "NN NN JKG JKG", "t", 0.625),
    ("CVCCV", "9a4Nt", "NN NN NN JKG JKG", "4f", 0.545455),
    ("CVCCVC", "1a1Ua4", "NN NN NN VV+ETM VV+ETM VV+ETM", "Ra", 1.0),
]

# Readings of a final consonant before another consonant.
PLAIN_CODA = {}
for group, reading in (("ㄱㄲㅋㄳㄺ", "ㄱ"), ("ㄴㄵㄶ", "ㄴ"), ("ㄷㅅㅆㅈㅊㅌㅎ", "ㄷ"), ("ㄹㄼㄽㄾㅀ", "ㄹ"),
                       ("ㅁㄻ", "ㅁ"), ("ㅂㅍㄿㅄ", "ㅂ"), ("ㅇ", "ㅇ")):
    for jamo in group:
        PLAIN_CODA[LETTER[jamo]] = LETTER[reading]
TENSE = {LETTER[a]: LETTER[b] for a, b in zip("ㄱㄷㅂㅅㅈ", "ㄲㄸㅃㅆㅉ")}
# A coda's reading before a nasal: its plain reading, nasalised.
NASAL = {}
for letter, plain in PLAIN_CODA.items():
    NASAL[letter] = {LETTER["ㄱ"]: LETTER["ㅇ"], LETTER["ㄷ"]: LETTER["ㄴ"], LETTER["ㅂ"]: LETTER["ㅁ"]}.get(plain, plain)
ASPIRATED = {LETTER[a]: LETTER[b] for a, b in zip("ㄱㄷㅂㅈ", "ㅋㅌㅍㅊ")}
INITIAL_JAMO = "ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ"
FINAL_JAMO = [""] + list("ㄱㄲㄳㄴㄵㄶㄷㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅄㅅㅆㅇㅈㅊㅋㅌㅍㅎ")
CLUSTER_PARTS = {LETTER[c]: (LETTER[a], LETTER[b]) for c, a, b in zip(
    "ㄳㄵㄶㄺㄻㄼㄽㄾㄿㅀㅄ", "ㄱㄴㄴㄹㄹㄹㄹㄹㄹㄹㅂ", "ㅅㅈㅎㄱㅁㅂㅅㅌㅍㅎㅅ")}


class Refused(Exception):
    pass


def letters_of(token, classes, where):
    if token.startswith("{") and token.endswith("}"):
        name = token[1:-1]
        if name not in classes:
            raise Refused("%s: unknown class %s" % (where, name))
        return classes[name]
    if token in LETTER:
        return [LETTER[token]]
    raise Refused("%s: %r is no letter" % (where, token))


def replacement_of(tokens, matched, tables, where):
    out = ""
    for token in tokens:
        if token in LETTER:
            out += LETTER[token]
        elif token == "cc":
            out += cc_reading(tables, matched[0], matched[1])
        elif len(token) >= 2 and token[-2] == "$" and token[-1].isdigit():
            op, k = token[:-2], int(token[-1]) - 1
            if not 0 <= k < len(matched):
                raise Refused("%s: %s names no letter of the pattern" % (where, token))
            letter = matched[k]
            table = {"": None, "~": PLAIN_CODA, "=": NASAL, "!": TENSE, "^": ASPIRATED}.get(op)
            if op in ("<", ">"):
                if letter not in CLUSTER_PARTS:
                    raise Refused("%s: %s of a letter that is no cluster" % (where, token))
                out += CLUSTER_PARTS[letter][0 if op == "<" else 1]
            elif op == "":
                out += letter
            elif table is not None:
                out += table.get(letter, letter)
            else:
                raise Refused("%s: unknown replacement %r" % (where, token))
        else:
            raise Refused("%s: unknown replacement %r" % (where, token))
    return out


def cc_reading(tables, c1, c2):
    """What the CC table gives two consonants when no tag is asked for."""
    for rule in tables["CC"].get(c1, []):
        if rule[0][1:] == c2 and rule[1][0] == "*":
            return rule[2]
    return c1 + c2


def word_letters(word, where):
    """The letters of Hangul syllables, the silent initial ㅇ as "N"."""
    out = ""
    for c in word:
        index = ord(c) - 0xAC00
        if not 0 <= index < 11172:
            raise Refused("%s: %r is no Hangul syllable" % (where, c))
        out += LETTER[INITIAL_JAMO[index // 588]] + VOWELS[index % 588 // 28]
        out += LETTER[FINAL_JAMO[index % 28]] if index % 28 else ""
    return out


def junction_of(words, where):
    """(first part, joint, second part, kind, letters of the first part) of an
    insert or move line; the parts as EUC-KR bytes."""
    kind = {"insert": "N", "move": "M", "tense": "T"}[words[0]]
    if len(words) == 2 and words[1].count("+") == 1:
        first, second = words[1].split("+")
        joint = "+"
    elif len(words) == 3 and kind == "N":
        first, second = words[1], words[2]
        joint = " "
        if second.endswith("-"):
            second, joint = second[:-1], "-"
    else:
        raise Refused("%s: a junction is: insert A+B, insert A B, insert A B-, move A+B or tense A+B" % where)
    letters = word_letters(first, where)
    if not letters or letters[-1] not in FINALS or letters[-2:-1] not in tuple(VOWELS):
        raise Refused("%s: the first part must end in a final consonant" % where)
    if kind == "T":
        if word_letters(second, where)[:1] not in [LETTER[c] for c in "ㄱㄷㅂㅅㅈ"]:
            raise Refused("%s: the second part must begin with ㄱ ㄷ ㅂ ㅅ or ㅈ" % where)
    elif not word_letters(second, where).startswith("N"):
        raise Refused("%s: the second part must begin with a vowel" % where)
    return euc_kr(first, where), joint, euc_kr(second, where), kind, len(letters)


def euc_kr(word, where):
    """The word in EUC-KR, each syllable one of KS X 1001's (the codec's
    eight-byte makeshift for the others is no text the front end reads)."""
    out = b""
    for c in word:
        try:
            code = c.encode("euc_kr")
        except UnicodeEncodeError:
            code = b""
        if len(code) != 2 or not 0xB0 <= code[0] <= 0xC8:
            raise Refused("%s: %s is not in EUC-KR" % (where, word))
        out += code
    return out


def parse(path):
    classes, tag_classes = {}, {}
    tables = forced_tables()
    family_lines = []
    junctions = []
    # particles, elements and plain words: lists of words
    words_of = {"particles": [], "elements": [], "plain": [], "endings": [], "continuations": [], "native": []}
    with open(path, encoding="utf-8") as source:
        for number, raw in enumerate(source, start=1):
            line = raw.split("#", 1)[0].strip()
            where = "%s:%d" % (path, number)
            if not line:
                continue
            words = line.split()
            if words[0] in ("insert", "move", "tense"):
                junctions.append(junction_of(words, where))
                continue
            if words[0] in words_of:
                for w in words[1:]:
                    letters = word_letters(w, where)
                    if words[0] == "elements" and not letters.startswith("N"):
                        raise Refused("%s: an element must begin with a vowel" % where)
                    words_of[words[0]].append(euc_kr(w, where))
                continue
            if words[0] in ("class", "tags"):
                if len(words) < 4 or words[2] != "=":
                    raise Refused("%s: a class is: %s NAME = members" % (where, words[0]))
                if words[0] == "class":
                    members = []
                    for token in words[3:]:
                        members += letters_of(token, classes, where)
                    classes[words[1]] = members
                else:
                    for tag in words[3:]:
                        if tag not in TAGS or tag in ("*", "S"):
                            raise Refused("%s: %s is no tag of the tagger" % (where, tag))
                    tag_classes[words[1]] = words[3:]
                continue
            family_lines.append((where, words))
    for where, words in family_lines:
        expand(where, words, classes, tag_classes, tables)
    return tables, junctions, words_of


def tags_of(token, tag_classes, where):
    if token.startswith("{") and token.endswith("}"):
        if token[1:-1] not in tag_classes:
            raise Refused("%s: unknown tag class %s" % (where, token[1:-1]))
        return tag_classes[token[1:-1]]
    if token not in TAGS:
        raise Refused("%s: unknown tag %s" % (where, token))
    return [token]


def expand(where, words, classes, tag_classes, tables):
    table = words[0]
    if table not in TABLES:
        raise Refused("%s: unknown table %s" % (where, table))
    pattern = TABLES[table][0]
    n = len(pattern)
    if "->" not in words:
        raise Refused("%s: no ->" % where)
    arrow = words.index("->")
    head, tail = words[1:arrow], words[arrow + 1:]
    if len(head) != 2 * n:
        raise Refused("%s: %s takes %d letters and %d tags" % (where, table, n, n))
    weight = 1.0
    if tail and tail[-1].startswith("w="):
        weight = float(tail[-1][2:])
        tail = tail[:-1]
    tag_choices = [tags_of(token, tag_classes, where) for token in head[n:]]
    # A rule whose first tag is "*" is matched on its letters alone; any
    # other compares every tag as a whole, so "*" there would match nothing.
    if tag_choices[0] != ["*"] and any("*" in choice for choice in tag_choices[1:]):
        raise Refused("%s: a rule with a first tag compares every tag; \"*\" after it matches no tag" % where)
    choices = [letters_of(token, classes, where) for token in head[:n]]
    for matched in itertools.product(*choices):
        replacement = replacement_of(tail, matched, tables, where)
        for tags in itertools.product(*tag_choices):
            add_rule(tables, table, "".join(matched), list(tags), replacement, weight, where)


def add_rule(tables, table, letters, tags, replacement, weight, where):
    pattern, kind, rewritten = TABLES[table]
    for place, (want, letter) in enumerate(zip(pattern, letters)):
        ok = {"C": letter in CONSONANTS, "V": letter in VOWELS, "_": letter == " "}[want]
        if not ok:
            raise Refused("%s: %r does not fit %s at place %d" % (where, letters, table, place + 1))
    if any(c in CLUSTERS for c in replacement):
        raise Refused("%s: replacement %r holds a cluster letter" % (where, replacement))
    if table == "CSC":
        if replacement.count(" ") != 1 or not 1 <= len(replacement) - 1 <= 2:
            raise Refused("%s: a CSC replacement is one or two letters and a blank" % where)
    elif table == "CSCV":
        if replacement.count(" ") != 1 or not 1 <= len(replacement) - 1 <= 3:
            raise Refused("%s: a CSCV replacement is one to three letters and a blank" % where)
    elif " " in replacement or len(replacement) > len(rewritten):
        raise Refused("%s: replacement %r is longer than what it stands for" % (where, replacement))
    if not 0.0 < weight <= 1.0:
        raise Refused("%s: weight %s outside (0, 1]" % (where, weight))
    tables[table].setdefault(letters[0], []).append((letters, list(tags), replacement, weight))


def forced_tables():
    tables = {name: {} for name in TABLES}
    for table, letters, tags, replacement, weight in FORCED:
        tables[table].setdefault(letters[0], []).append((letters, tags.split(), replacement, weight))
    return tables


def check_coverage(tables):
    missing = [c1 + c2 for c1 in FINALS for c2 in ONSETS
               if not any(r[0][1] == c2 and r[1][0] == "*" for r in tables["CC"].get(c1, []))]
    if missing:
        raise Refused("CC_rules find no rule for %s" % ", ".join(missing))


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_cpp(tables, junctions, words_of, path):
    out = ["// Generated by gen_pron_rules.py from pronunciation_rules.txt: do not edit.",
           '#include "PronRules.h"', "", "namespace {", ""]
    index_of = {}
    for table, (pattern, kind, _) in TABLES.items():
        n = len(pattern)
        firsts = CONSONANTS if kind == "C" else VOWELS
        for first in firsts:
            name = "%s_%02X" % (table, ord(first))
            rows = []
            for letters, tags, replacement, weight in tables[table].get(first, []):
                pairs = ", ".join("{%s, %s}" % (c_char(l), c_string(t)) for l, t in zip(letters, tags))
                rows.append("    {{%s}, %s, %sf}," % (pairs, c_string(replacement), repr(float(weight))))
            end = ", ".join("{0, \"\"}" for _ in range(n))
            rows.append("    {{%s}, \"\", 0.0f}," % end)
            out.append("const PronRule<%d> %s[] = {\n%s\n};" % (n, name, "\n".join(rows)))
            index_of[(table, first)] = name
    out += ["", "}  // namespace", ""]
    for table, (pattern, kind, _) in TABLES.items():
        n = len(pattern)
        if kind == "C":
            entries = [index_of.get((table, chr(b)), "nullptr") for b in range(ord("1"), ord("U") + 1)]
        else:
            entries = [index_of[(table, v)] for v in VOWELS]
        out.append("const PronRule<%d>* const %s_rules[%d] = {\n    %s,\n};" % (
            n, table, len(entries), ",\n    ".join(entries)))
    rows = ["    {%s, %s, '%s', '%s', %d}," % (c_bytes(a), c_bytes(b), joint, kind, n)
            for a, joint, b, kind, n in junctions]
    out.append("const PronJunction pron_junctions_kr[] = {\n%s\n    {nullptr, nullptr, 0, 0, 0},\n};" %
               "\n".join(rows))
    for name, words in sorted(words_of.items()):
        out.append("const char* const pron_%s_kr[] = {\n    %s,\n};" % (name, ",\n    ".join(
            [c_bytes(w) for w in words] + ["nullptr"])))
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


def c_bytes(data):
    """A C string of EUC-KR bytes, written as escapes."""
    return '"%s"' % "".join("\\x%02x" % b for b in data)


def c_char(letter):
    return "' '" if letter == " " else "'%s'" % letter


def write_tsv(tables, junctions, words_of, path):
    with open(path, "w", encoding="ascii") as f:
        f.write("# table\tletters\ttags\treplacement\tweight  (\"_\" is the blank)\n")
        for table in TABLES:
            for first in (CONSONANTS if TABLES[table][1] == "C" else VOWELS):
                for letters, tags, replacement, weight in tables[table].get(first, []):
                    f.write("%s\t%s\t%s\t%s\t%s\n" % (table, letters.replace(" ", "_"), " ".join(tags),
                                                      replacement.replace(" ", "_"), repr(float(weight))))
        for first, joint, second, kind, n in junctions:
            f.write("junction\t%s\t%s\t%s\t%s%d\n" % (first.hex(), joint.replace(" ", "_"), second.hex(), kind, n))
        for name, row in (("particles", "particle"), ("elements", "element"), ("plain", "plain"),
                          ("endings", "ending"), ("continuations", "continuation"), ("native", "native")):
            for word in words_of[name]:
                f.write("%s\t%s\t-\t-\t-\n" % (row, word.hex()))


def main():
    try:
        tables, junctions, words_of = parse(sys.argv[1])
        check_coverage(tables)
    except Refused as refusal:
        sys.exit("gen_pron_rules: %s" % refusal)
    write_cpp(tables, junctions, words_of, sys.argv[2])
    write_tsv(tables, junctions, words_of, sys.argv[3])


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A reference model of the Korean text front end (libkoreanfront), written
from its specification, for tests that compare the library with it.

It reads EUC-KR text on standard input and prints what the engine stand-in
(tts_engine) prints for it: for every sentence that yields label lines,
"sentence <type> <inputDone> <lines>" and the lines. It reads the same data
as the library: the part-of-speech model (pos_model.txt, evaluated here by
its own reader), the expanded pronunciation rules (pron_rules.tsv) and the
Hanja readings (hanja_words.tsv); the Johab letter code comes from Python's
johab codec; the tagger's verb stems and endings (verb_endings.txt), the
English word list (english_words.tsv) and the models that model.ini names
(SB, MA and PB, read by their formats) come on top, and the normalisation is
korean_normaliser.py's. It imports nothing of the library or its tools but
one: the English words read from their pronunciation are read as the
build's loanword generator (--loanword-rules) reads them from
english_phones.tsv, loanword_forms.tsv and the word list (its rules have a held-out test of
their own).

  korean_front_model.py --pos-model F --rules F --hanja F --verb-endings F --english F
                        --english-phones F --loanword-forms F --loanword-rules F --word-list F
                        --model model.ini --config config.ini [--sentences N] < text

Behaviour that the library gives beyond the letter of the specification is
modelled too, so that the two agree on it: a sentence stops at 4,000 bytes
(at a character boundary) and goes on as the next one; every blank of the
letter text survives the pronunciation rules; a lone lead byte is no
character; the clusters ㄺ ㄻ ㄿ are read ㄱ ㅁ ㅂ at the end of a text; a pron
field keeps its last eight bytes for conversion marks; a phrase-break label
beyond the three configured weights has the factor 1.0, and without a usable
model breaks come from punctuation alone.
"""

import argparse
import copy
import importlib.util
import os
import struct
import sys

import numpy

from korean_normaliser import (Dictionary, Normaliser, Transliterator, is_date, read_english, remove_xml,
                               spaced_date_stop)

MAX_SENTENCE = 4000
LINE_SIZE = 40

# --- the letter code ---------------------------------------------------------
CONSONANTS = "123456789ABCDEFGHIJKLMNOPQRSTU"
VOWELS = "abcdefghijklmnopqrstu"
INITIAL = {2: "1", 3: "2", 4: "4", 5: "7", 6: "8", 7: "9", 8: "H", 9: "I", 10: "J", 11: "L", 12: "M", 13: "N",
           14: "O", 15: "P", 16: "Q", 17: "R", 18: "S", 19: "T", 20: "U"}
MEDIAL = dict(zip([3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 26, 27, 28, 29], VOWELS))
FINAL = {2: "1", 3: "2", 4: "3", 5: "4", 6: "5", 7: "6", 8: "7", 9: "9", 10: "A", 11: "B", 12: "C", 13: "D",
         14: "E", 15: "F", 16: "G", 17: "H", 19: "I", 20: "K", 21: "L", 22: "M", 23: "N", 24: "O", 25: "Q",
         26: "R", 27: "S", 28: "T", 29: "U"}
INITIAL_INDEX = {v: k for k, v in INITIAL.items()}
MEDIAL_INDEX = {v: k for k, v in MEDIAL.items()}
FINAL_INDEX = {v: k for k, v in FINAL.items()}
CLUSTERS = set("356ABCDEFGK")
MARKS = (0x0B, 0x0C, 0x16)


def johab_of(pair):
    return int.from_bytes(pair.decode("euc_kr").encode("johab"), "big")


SYLLABLE_CODE = {}   # Johab code -> EUC-KR pair
JAMO_CODE = {}
for _k in range(2350):
    _pair = bytes([0xB0 + _k // 94, 0xA1 + _k % 94])
    SYLLABLE_CODE[johab_of(_pair)] = _pair
for _k in range(51):
    _pair = bytes([0xA4, 0xA1 + _k])
    JAMO_CODE[johab_of(_pair)] = _pair


def is_consonant(c):
    return len(c) == 1 and c in CONSONANTS


def is_vowel(c):
    return len(c) == 1 and c in VOWELS


def ks_to_letters(text):
    """EUC-KR bytes to a letter string (characters 0-255)."""
    out = []
    verbatim = False
    i = 0
    while i < len(text):
        c = text[i]
        if verbatim or c in MARKS:
            out.append(chr(c))
            i += 1
            if c in MARKS:
                verbatim = not verbatim
            continue
        if c <= 0x7E:
            out.append(chr(c))
            i += 1
            continue
        trail = text[i + 1] if i + 1 < len(text) else None
        i += 1 if trail is None else 2
        code = 0
        if trail is not None and ((c == 0xA4 and 0xA1 <= trail <= 0xD3) or (0xB0 <= c <= 0xC8 and 0xA1 <= trail)):
            code = johab_of(bytes([c, trail]))
        if code == 0:
            out.append("\xff\xff\xff")
            continue
        for table, bits in ((INITIAL, code >> 10 & 31), (MEDIAL, code >> 5 & 31), (FINAL, code & 31)):
            if bits in table:
                out.append(table[bits])
    return "".join(out)


def letters_to_ks(letters):
    """Letters regrouped into syllables by maximal onset, as EUC-KR bytes."""
    out = bytearray()
    slots = [0, 0, 0]   # initial, medial, final: 0 empty, else the fill or an index
    verbatim = False
    at = 0

    def code(i, m, f):
        return 0x8000 | i << 10 | m << 5 | f

    def fill():
        slots[0] = slots[0] or 1
        slots[1] = slots[1] or 2
        slots[2] = slots[2] or 1

    def emit(before_mark):
        i, m, f = slots
        slots[:] = [0, 0, 0]
        if code(i, m, f) in SYLLABLE_CODE:
            out.extend(SYLLABLE_CODE[code(i, m, f)])
            return False
        if code(i, m, 1) in SYLLABLE_CODE:
            out.extend(SYLLABLE_CODE[code(i, m, 1)])
            return not before_mark
        for wanted, jamo in ((i != 1, code(i, 2, 1)), (m != 2, code(1, m, 1)), (f != 1, code(1, 2, f))):
            if wanted and jamo in JAMO_CODE:
                out.extend(JAMO_CODE[jamo])
        return False

    while at < len(letters):
        ch = letters[at]
        nx = letters[at + 1] if at + 1 < len(letters) else ""
        if verbatim or ord(ch) in MARKS:
            out.append(ord(ch))
            at += 1
            if ord(ch) in MARKS:
                verbatim = not verbatim
            continue
        consumed = took_final = False
        if is_consonant(ch):
            if not slots[0] and not slots[1]:
                if ch in CLUSTERS:
                    slots[:] = [1, 2, FINAL_INDEX[ch]]
                else:
                    slots[0] = INITIAL_INDEX[ch]
                consumed = True
            elif not slots[1]:
                slots[1], slots[2] = 2, 1
            elif is_vowel(nx):
                slots[2] = 1
            else:
                slots[2] = FINAL_INDEX.get(ch, 0)
                consumed = took_final = True
        elif is_vowel(ch):
            if slots == [0, 0, 0]:
                slots[:] = [1, MEDIAL_INDEX[ch], 1]
                consumed = True
            elif slots[1]:
                slots[2] = 1
            else:
                slots[1] = MEDIAL_INDEX[ch]
                consumed = True
        elif slots == [0, 0, 0]:
            out.append(ord(ch))
            at += 1
            continue
        else:
            fill()
        if nx == "":
            fill()
        if consumed:
            at += 1
        after = letters[at] if at < len(letters) else ""
        before_mark = after in ("\x0b", "\x0c")
        if before_mark or all(slots):
            if emit(before_mark) and took_final:
                at -= 1
    return bytes(out)


def graph_form(letters):
    out, state = [], "start"
    for i, c in enumerate(letters):
        nx = letters[i + 1] if i + 1 < len(letters) else ""
        if state == "start":
            if c == " ":
                out.append(" ")
            elif is_vowel(c):
                out.append("_" + c)
                state = "vowel"
            else:
                out.append(c)
                state = "initial"
        elif state == "initial":
            if c == " ":
                sys.stderr.write("Unexpected state: %s\n" % letters)
            elif is_vowel(c):
                out.append(c)
                state = "vowel"
            else:
                out.append("__" + c)
        else:
            if c == " ":
                out.append("_ ")
                state = "start"
            elif is_vowel(c):
                out.append("__" + c)
            elif is_vowel(nx):
                out.append("_" + c)
                state = "initial"
            else:
                out.append(c)
                state = "start"
    out.append({"initial": "__", "vowel": "_"}.get(state, ""))
    return "".join(out)


FINAL_ABLE = set("1479HIN")


def phone_form(letters):
    out, state = [], "start"
    for i, c in enumerate(letters):
        nx = letters[i + 1] if i + 1 < len(letters) else ""
        if state == "start":
            if c == " ":
                out.append(" ")
            elif is_vowel(c):
                out.append("_" + c)
                state = "vowel"
            elif c != "N":
                out.append(c)
                state = "initial"
        elif state == "initial":
            if c == " ":
                out.append("s_ ")
                state = "start"
            elif is_vowel(c):
                out.append(c)
                state = "vowel"
            elif c in FINAL_ABLE:
                out.append("s" + c)
                state = "start"
            else:
                out.append("s_" + c)
        else:
            if c == " ":
                out.append("_ ")
                state = "start"
            elif is_vowel(c):
                out.append("__" + c)
            elif c == "N":
                out.append(c)
                state = "start"
            elif is_vowel(nx):
                out.append("_" + c)
                state = "initial"
            elif c in FINAL_ABLE:
                out.append(c)
                state = "start"
            else:
                out.append("_" + c)
                state = "initial"
    out.append({"initial": "s_", "vowel": "_"}.get(state, ""))
    return "".join(out)


# --- pronunciation rules ------------------------------------------------------
CODA = {"1": "1", "2": "1", "3": "1", "4": "4", "5": "4", "6": "4", "7": "7", "9": "9", "A": "1", "B": "H",
        "C": "9", "D": "9", "E": "9", "F": "I", "G": "9", "H": "H", "I": "I", "K": "I", "L": "7", "M": "7",
        "N": "N", "O": "7", "Q": "7", "R": "1", "S": "7", "T": "I", "U": "7"}


class Rules:
    def __init__(self, path, hanja):
        self.tables = {}
        self.junctions, self.particles = [], set()
        self.elements, self.plain = [], set()
        self.endings, self.continuations, self.native = set(), set(), set()
        self.hanja, self.hanja_readings = hanja, set(hanja)
        with open(path, encoding="ascii") as source:
            for line in source:
                if line.startswith("#"):
                    continue
                table, letters, tags, replacement, weight = line.rstrip("\n").split("\t")
                if table == "junction":
                    self.junctions.append((bytes.fromhex(letters), tags.replace("_", " "),
                                           bytes.fromhex(replacement), weight[0], int(weight[1:])))
                elif table == "particle":
                    self.particles.add(bytes.fromhex(letters))
                elif table == "element":
                    self.elements.append(bytes.fromhex(letters))
                elif table == "plain":
                    self.plain.add(bytes.fromhex(letters))
                elif table == "ending":
                    self.endings.add(bytes.fromhex(letters))
                elif table == "continuation":
                    self.continuations.add(bytes.fromhex(letters))
                elif table == "native":
                    self.native.add(bytes.fromhex(letters))
                else:
                    self.tables.setdefault(table, []).append(
                        (letters.replace("_", " "), tags.split(" "), replacement.replace("_", " "), float(weight)))

    def compound(self, graph):
        """(letter position of the second part's silent ㅇ, kind) of the first
        listed compound the eojeol's Hangul begins with, or None."""
        for first, joint, second, kind, n in self.junctions:
            if joint == "+" and kind != "T" and graph.startswith(first + second):
                return n, kind
        return None

    SINO_NUMERAL = [ch.encode("euc_kr") for ch in "영일이삼사오육칠팔구십백천만억조쩜"]
    SINO_RIEUL = [ch.encode("euc_kr") for ch in "일칠팔"]
    SINO_TENSE_UNIT = [ch.encode("euc_kr") for ch in "십조"]

    def tense(self, graph, tokens):
        """The letter positions of the onsets a tense junction makes tense:
        the first listed tense compound the eojeol begins with (길가), then
        each ㄷ ㅅ ㅈ after ㄹ where two syllables that are Hanja readings meet
        (제26항: 발전), unless it begins an ending of an ㄹ stem (멀다, 알지만),
        repeats the syllable before it (절절) or follows a native noun that
        begins the eojeol (서울시; one of one syllable before a particle:
        말대로); four at most. In a converted stretch (its letters' tokens
        SW) only a Sino-Korean number's 일 칠 팔 (all the stretch's syllables
        up to it a number's) before its 십 or 조, or before the counter
        after it."""
        found = []
        for first, joint, second, kind, n in self.junctions:
            if kind == "T" and graph.startswith(first + second):
                found.append(n)
                break
        end = len(graph) - len(graph) % 2
        starts = [len(ks_to_letters(graph[:at])) for at in range(0, end + 1, 2)]
        converted = [starts[k] < len(tokens) and tokens[starts[k]].startswith("SW") for k in range(end // 2)]
        number_from = None
        for k, at in enumerate(range(0, end - 2, 2)):
            if len(found) == 4:
                break
            a, b = graph[at:at + 2], graph[at + 2:at + 4]
            numeral = converted[k] and a in self.SINO_NUMERAL
            if not numeral:
                number_from = None
            elif number_from is None:
                number_from = k
            if not (0xB0 <= a[0] <= 0xC8 and 0xB0 <= b[0] <= 0xC8):
                continue
            first, second = ks_to_letters(a), ks_to_letters(b)
            if not (len(first) == 3 and first[2] == "9" and second[:1] in ("7", "L", "O") and a != b
                    and a in self.hanja_readings and b in self.hanja_readings):
                continue
            rest = graph[at + 4:end]
            number = (numeral and (number_from == 0 or not converted[number_from - 1]) and a in self.SINO_RIEUL)
            if converted[k + 1]:
                if not number or b not in self.SINO_TENSE_UNIT:
                    continue
            elif converted[k]:
                if not number:
                    continue
            else:
                ending = b in self.endings and (rest == b"" or rest in self.continuations)
                native = graph[:at + 2] in self.native and (at > 0 or graph[at + 2:end] in self.particles)
                if ending or native:
                    continue
            found.append(starts[k + 1])
        return found

    def noun_junction(self, graph, pos_tag):
        """The letter position of the silent ㅇ where the nouns the tagger
        gives at the eojeol's start make a compound with an ㄴ coming in (a
        noun after another beginning with 이 야 여 요 유 that is no plain word,
        or an element ending
        a noun, each after a final consonant), or None."""
        nouns, covered = [], 0
        for token in pos_tag.split(b" ")[:8]:
            text, slash, tag = token.rpartition(b"/")
            if not slash or not text or tag != b"NN" or len(text) % 2 or not graph.startswith(text, covered):
                break
            nouns.append((covered, len(text)))
            covered += len(text)
        def word_at(at):
            """The letter position of a word of its own at byte at, or None
            (an open syllable before it, or inside a plain word)."""
            for word in self.plain:
                if any(graph.startswith(word, s) and at < s + len(word)
                       for s in range(0, min(at, covered - len(word) + 1), 2)):
                    return None
            letters = ks_to_letters(graph[:at])
            closed = len(letters) >= 2 and is_consonant(letters[-1]) and is_vowel(letters[-2])
            return len(letters) if closed else None

        for k, (at, n) in enumerate(nouns):
            first = ks_to_letters(graph[at:at + 2])
            # a plain word given as a noun of its own (일 日, 율 率) takes none
            if (k > 0 and first[:1] == "N" and first[1:2] in tuple("ucgmrdh") and graph[at:at + n] not in self.plain
                    and word_at(at) is not None):
                return word_at(at)
            for element in self.elements:
                if len(element) < n and graph[at:at + n].endswith(element):
                    position = word_at(at + n - len(element))
                    if position is not None:
                        return position
        return None

    def phrase(self, graph, next_graph):
        """The kind of the listed phrase two eojeols make, or None."""
        for first, joint, second, kind, _ in self.junctions:
            if joint == "+" or graph != first or not next_graph.startswith(second):
                continue
            rest = next_graph[len(second):]
            if (rest == b"" or rest in self.particles) if joint == " " else not rest.startswith("니".encode("euc_kr")):
                return kind
        return None

    def lookup(self, table, tags, letters):
        first_is_vowel = table in ("VCV", "VCCV")
        if not (is_vowel(letters[0]) if first_is_vowel else is_consonant(letters[0])):
            return 0.0, None
        for rule_letters, rule_tags, replacement, weight in self.tables.get(table, []):
            if rule_letters != letters:
                continue
            if rule_tags[0][0] in "*P" or rule_tags == list(tags):
                return weight, replacement
        return 0.0, None

    def pronounce(self, tag_text, letters):
        tags = tag_text.split()
        out = []

        def at(i):
            return letters[i] if 0 <= i < len(letters) else "\0"

        def tag(i):
            return tags[i][:31] if 0 <= i < len(tags) else ""

        def kind(c):
            return "C" if is_consonant(c) else "V" if is_vowel(c) else "B" if c == " " else "O"

        def coda(c):
            return CODA.get(c, c)

        def closed_ahead(i):
            return is_consonant(at(i + 1)) and (at(i + 2) in (" ", "\0") or is_consonant(at(i + 2)))

        def ask(table, first, last, fallback):
            weight, replacement = self.lookup(table, [tag(k) for k in range(first, last + 1)],
                                              "".join(at(k) for k in range(first, last + 1)))
            return weight, replacement

        state, cc, vowel_written = 0, (0.0, ""), False
        for i, c in enumerate(letters):
            k = kind(c)
            if k == "B":
                if state == 3:
                    state = 7
                elif state == 7:
                    out.append(coda(at(i - 2)) + "  ")
                    state = 5
                else:
                    out.append(" ")
                    state = 0 if state == 0 else 5
                continue
            if state == 0:
                if k == "C":
                    state = 1
            elif state == 1:
                if k == "V":
                    w, r = ask("CV", i - 1, i, None)
                    out.append(r if w == 1.0 else at(i - 1) + c)
                    state = 2
            elif state == 2:
                if k == "C":
                    state = 3
            elif state == 3:
                if k == "C":
                    w, r = ask("CC", i - 1, i, None)
                    cc = (w, r) if w != 0.0 else (0.0, at(i - 1) + c)
                    state = 4
                elif k == "V":
                    out.append(self.chain_a(i, ask, at, closed_ahead))
                    state = 2
            elif state == 4:
                if k == "V":
                    out.append(self.chain_b(i, ask, at, closed_ahead, cc))
                    state = 2
            elif state == 5:
                if k == "C":
                    state = 6
            elif state == 6:
                if k == "V":
                    out.append(at(i - 1) + c)
                    state = 2
            elif state == 7:
                if k == "C":
                    w, r = ask("CSC", i - 2, i, None)
                    vowel_written = False
                    if 0.0 < w < 1.0 and kind(at(i + 1)) == "V":
                        w2, r2 = ask("CSCV", i - 2, i + 1, None)
                        if w2 != 0.0:
                            r, vowel_written = r2, True
                    out.append(r if w != 0.0 else coda(at(i - 2)) + " " + c)
                    state = 8
            elif state == 8:
                if k == "V":
                    if not vowel_written:
                        out.append(c)
                    state = 2
        if state == 3:
            out.append(coda(letters[-1]))
        if state == 7:
            out.append(coda(letters[-2]) + " ")
        return "".join(out)

    @staticmethod
    def chain_a(i, ask, at, closed_ahead):
        w1, cv = ask("CV", i - 1, i, None)
        if w1 == 0.0:
            return at(i - 1) + at(i)
        if w1 == 1.0:
            return cv
        w2, vcv = ask("VCV", i - 2, i, None)
        if w2 == 0.0:
            return cv
        if w2 == 1.0:
            return vcv
        w3, cvcv = ask("CVCV", i - 3, i, None)
        if w3 == 0.0:
            return vcv
        if w3 == 1.0 or not closed_ahead(i):
            return cvcv
        w4, cvcvc = ask("CVCVC", i - 3, i + 1, None)
        return cvcv if w4 == 0.0 else cvcvc

    @staticmethod
    def chain_b(i, ask, at, closed_ahead, cc):
        cc_weight, cc_replacement = cc
        if cc_weight == 1.0 and at(i) != "t":
            return cc_replacement + at(i)
        w1, ccv = ask("CCV", i - 2, i, None)
        if w1 == 0.0:
            return cc_replacement + at(i)
        if w1 == 1.0:
            return ccv
        w2, vccv = ask("VCCV", i - 3, i, None)
        if w2 == 0.0:
            return ccv
        if w2 == 1.0:
            return vccv
        w3, cvccv = ask("CVCCV", i - 4, i, None)
        if w3 == 0.0:
            return vccv
        if w3 == 1.0 or not closed_ahead(i):
            return cvccv
        w4, cvccvc = ask("CVCCVC", i - 4, i + 1, None)
        return cvccv if w4 == 0.0 else cvccvc


# --- the part-of-speech model -------------------------------------------------
class PosModel:
    """Evaluates the decision lists of the model file: per node its cases in
    order, else its default ("inherit" answers as the parent's default)."""

    def __init__(self, path):
        self.lists, self.defaults, self.cases, self.parent = {}, {}, {}, {}
        with open(path, encoding="utf-8") as source:
            for raw in source:
                words = raw.split("#", 1)[0].split()
                if not words:
                    continue
                if words[0] == "list":
                    self.lists[int(words[1])] = words[2]
                elif words[0] == "node":
                    self.defaults[words[1]] = words[2]
                    self.cases.setdefault(words[1], [])
                elif words[0] == "case":
                    name, arg, op, value, outcome = words[1:]
                    if "/" in value and arg.endswith(("Syl", "Syl1", "Syl2", "Syl3")):
                        value = bytes.fromhex(value.split("/")[1]).decode("latin-1")
                    elif arg in ("runPos", "runRest"):
                        value = int(value)
                    self.cases.setdefault(name, []).append((arg, op, value, outcome))
                    if outcome.startswith("@"):
                        self.parent[outcome[1:]] = name

    def default(self, name):
        while self.defaults[name] == "inherit":
            name = self.parent[name]
        return None if self.defaults[name] == "none" else self.defaults[name]

    def label(self, number, context):
        name = self.lists[number]
        while True:
            for arg, op, value, outcome in self.cases[name]:
                given = context[arg]
                if (given == value) if op == "eq" else (given <= value) if op == "le" else (given > value):
                    if outcome.startswith("@"):
                        name = outcome[1:]
                        break
                    return outcome
            else:
                return self.default(name)


# --- the sentence ---------------------------------------------------------------
class Eojeol:
    def __init__(self, word):
        self.word = word              # bytes
        self.graph = b""
        self.pron = b""
        self.plu = ""
        self.pos_tag = b""
        self.g2p_tags = ""
        self.break_level = -1


def is_digit(c):
    return 0x30 <= c <= 0x39


def fold_full_width(text):
    """Full-width digits and letters (row 0xA3) as ASCII, and a full-width
    , . : / - ~ between two digits likewise."""
    def full_width(at):
        return at + 1 < len(text) and text[at] == 0xA3 and 0xA1 <= text[at + 1] <= 0xFE

    def digit_at(at):
        return at < len(text) and (is_digit(text[at]) or (full_width(at) and is_digit(text[at + 1] - 0x80)))
    out, i = bytearray(), 0
    while i < len(text):
        if full_width(i):
            c = text[i + 1] - 0x80
            alnum = is_digit(c) or 0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A
            if alnum or (c in b",.:/-~" and out and is_digit(out[-1]) and digit_at(i + 2)):
                out.append(c)
                i += 2
                continue
        width = 2 if text[i] >= 0x82 and i + 1 < len(text) else 1
        out += text[i:i + width]
        i += width
    return bytes(out)


CORPORATIONS = {k.encode("euc_kr"): v.encode("euc_kr")
                for k, v in (("주", "주식회사"), ("유", "유한회사"), ("재", "재단법인"), ("사", "사단법인"))}


def filter_text(src, hanja, particles):
    src = fold_full_width(src)
    out = bytearray()
    count = 0

    def take_back(i):
        if i > 0 and src[i - 1] == 0x20 and out:
            out.pop()

    def between_digits(i, width):
        return i > 0 and i + width < len(src) and is_digit(src[i - 1]) and is_digit(src[i + width])

    def closes_date(i):
        start = i
        while start > 0 and (is_digit(src[start - 1]) or src[start - 1] == 0x2E):
            start -= 1
        if is_date(src[start:i], b".", 4):
            return True
        # the stop after the day of a date with blanks (2024. 12. 28.)
        return any(i >= back and src[i - back + 1] == 0x20 and spaced_date_stop(src, i - back)
                   and not spaced_date_stop(src, i) for back in (3, 4))

    def closes_word(i, width):
        # a closing quotation mark or bracket right before a particle
        return i > 0 and src[i - 1] != 0x20 and i + width + 1 < len(src) and 0xB0 <= src[i + width] <= 0xC8

    def closes_tag(i, width):
        # a tag's bracket only before a particle that ends the word
        if not closes_word(i, width):
            return False
        rest = src[i + width:]
        return any(rest.startswith(p) and (len(rest) == len(p) or rest[len(p)] < 0x80) for p in particles)

    def corporation(i):
        # "(주)": the kind of corporation it stands for, or None
        if src[i] != 0x28 or i + 3 >= len(src) or src[i + 3] != 0x29:
            return None
        return CORPORATIONS.get(src[i + 1:i + 3])

    i = 0
    while i < len(src):
        c = src[i]
        if c >= 0x82:
            if i + 1 >= len(src):
                out += b" "
                i += 1
                continue
            t = src[i + 1]
            # ℃ ° ℉ 도 (with the C or F after °), ①-⑮ ⑴-⒂ their numbers, ㈜
            if (c == 0xA1 and t in (0xC9, 0xC6)) or (c == 0xA2 and t == 0xB5):
                out += "도".encode("euc_kr")
                count += 1
                i += 2
                if t == 0xC6 and i < len(src) and src[i] in b"CF":
                    i += 1
                continue
            if c in (0xA8, 0xA9) and 0xE7 <= t <= 0xF5:
                out += str(t - 0xE6).encode()
                count += 1
                i += 2
                # ①②③ are three numbers
                if i < len(src) and (is_digit(src[i]) or (i + 1 < len(src) and src[i] in (0xA8, 0xA9)
                                                          and 0xE7 <= src[i + 1] <= 0xF5)):
                    out += b" "
                continue
            if c == 0xA2 and t == 0xDF:
                out += b" " + CORPORATIONS["주".encode("euc_kr")] + b" "
                count += 1
                i += 2
                continue
            if 0xB0 <= c <= 0xC8 or (c == 0xA4 and t != 0xFD):
                out += bytes([c, t])
                count += 1
            elif 0xCA <= c <= 0xFD and 0xA1 <= t <= 0xFE:
                out += hanja[94 * (c - 0xCA) + (t - 0xA1)]
                count += 1
            elif c == 0xA1 and t == 0xAD and between_digits(i, 2):
                out += bytes([c, t])
            elif c == 0xA1 and 0xAF <= t <= 0xBD and t % 2 == 1 and (
                    closes_tag(i, 2) if t in (0xB3, 0xBD) else closes_word(i, 2)):
                pass  # ’ ” 〉 》 」 』 before the word's particle or ending, 〕 】 before its particle
            elif c == 0xA4 or (c == 0xA1 and t > 0xA1) or (c == 0xA2 and 0xA1 <= t <= 0xE5):
                take_back(i)
                out += b", "
            else:
                out += b"  "
            i += 2
            continue
        if c == 0x24 and i + 1 < len(src) and is_digit(src[i + 1]):
            # $100 reads 100달러
            i += 1
            while i < len(src) and (is_digit(src[i]) or (src[i] in b",." and between_digits(i, 1))):
                out.append(src[i])
                i += 1
            out += "달러".encode("euc_kr")
            count += 1
            continue
        reading = corporation(i)
        if reading is not None:
            after_name = i > 0 and (src[i - 1] >= 0x80 or is_digit(src[i - 1]) or 0x41 <= src[i - 1] <= 0x5A
                                    or 0x61 <= src[i - 1] <= 0x7A)
            out += b" " + reading
            i += 4
            if not after_name or i >= len(src) or not 0xB0 <= src[i] <= 0xC8:
                out += b" "
            count += 1
            continue
        if is_digit(c) or 0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A:
            out.append(c)
            count += 1
        elif c in b".,?!":
            if between_digits(i, 1):
                out.append(c)
            elif c == 0x2E and closes_date(i):
                pass  # the date goes on to what follows
            else:
                take_back(i)
                out += bytes([c, 0x20])
        elif c == 0x2F and between_digits(i, 1):
            out.append(c)
        elif (c in b"'\"" and closes_word(i, 1)) or (c in b">]" and closes_tag(i, 1)):
            pass
        elif c in b"'\"<>[]/":
            take_back(i)
            out += b", "
        elif 0x01 <= c <= 0x1F or c in (0x7F, 0x80):
            out += b" "
        else:
            out.append(c)
        i += 1
    return bytes(out), count


def is_gloss(text, at, close, hanja):
    """Whether the group text[at + 1:close] repeats the Hangul just before
    text[at] (its Hanja read as Hangul)."""
    group = text[at + 1:close]
    if not group or len(group) % 2 or len(group) > at:
        return False
    reading = b""
    for k in range(0, len(group), 2):
        lead, trail = group[k], group[k + 1]
        if 0xCA <= lead <= 0xFD and 0xA1 <= trail <= 0xFE:
            reading += hanja[94 * (lead - 0xCA) + (trail - 0xA1)]
        elif 0xB0 <= lead <= 0xC8:
            reading += group[k:k + 2]
        else:
            return False
    return reading == text[at - len(group):at]


def fill_sentence(text, hanja):
    # a closed group is read, its parentheses ", " (one comma where groups
    # meet), but the ")" of a group inside a word (after its Hangul or
    # letters, before Hangul) goes; a gloss of the word before it goes
    def inside_word(at, close):
        before = text[at - 1] if at > 0 else 0
        after = text[close + 1] if close + 1 < len(text) else 0
        return (before >= 0x80 or 0x41 <= before <= 0x5A or 0x61 <= before <= 0x7A) and 0xB0 <= after <= 0xC8

    stack, marks = [], [""] * len(text)
    for i, c in enumerate(text):
        if c == 0x29 and stack:
            at = stack.pop()
            if is_gloss(text, at, i, hanja):
                marks[at:i + 1] = ["drop"] * (i + 1 - at)
            else:
                marks[at] = "off"
                marks[i] = "drop" if inside_word(at, i) else "off"
        elif c == 0x28 and len(stack) < 6:
            stack.append(i)
    out = bytearray()
    for i, c in enumerate(text):
        if marks[i] == "drop":
            continue
        if marks[i] == "off":
            while out.endswith(b" "):
                del out[-1:]
            if out and not out.endswith(b","):
                out += b","
            out += b" "
            continue
        out.append(c)
    out = out[:10239]
    collapsed = bytearray()
    i = 0
    while i < len(out):
        if out[i] in b" \t\n\r":
            line_end = False
            while i < len(out) and out[i] in b" \t\n\r":
                line_end = line_end or out[i] in b"\n\r"
                i += 1
            collapsed += b"\n" if line_end else b" "
        else:
            collapsed.append(out[i])
            i += 1
    collapsed = bytes(collapsed[:10239]).rstrip(b"\r\n")
    words = [t for t in collapsed.split(b" ") if t and t not in (b"[sp0]", b"[sp1]", b"[sp2]")][:2048]
    return [Eojeol(char_prefix(w, 1279)) for w in words]


def char_prefix(text, limit):
    at = 0
    while at < len(text):
        step = 2 if text[at] >= 0x80 and at + 1 < len(text) else 1
        if at + step > limit:
            break
        at += step
    return text[:at]


# --- tagging ------------------------------------------------------------------------
def tag_run(run, out):
    def emit(text, tag):
        out.append(text + "/" + tag + " ")

    if len(run) == 1:
        if run in ".?!":
            return emit(run, "SF")
        if run in ",:":
            return emit(run, "SP")
        if run in "\"'()":
            return emit(run, "SS")
    n = 0
    while n < len(run) and (run[n].isdigit() or run[n] in ",."):
        n += 1
    has_digit = any(c.isdigit() for c in run[:n])
    if n == len(run) and has_digit:
        return emit(run, "SN")
    if 0 < n < len(run):
        emit(run[:n], "SN")
        return tag_run(run[n:][:256], out)
    opening = run[0] in "\"('"
    letters = False
    for i, c in enumerate(run):
        if c.isascii() and c.isalpha():
            letters = True
            continue
        if c == "-" or (i == 0 and opening):
            continue
        if c in ".,:\"'()" and i == len(run) - 1 and letters and c != "(":
            start = 1 if opening else 0
            if opening:
                emit(run[0], "SS")
            emit(run[start:i], "SL")
            return emit(c, "SF" if c == "." else "SP" if c in ",:" else "SS")
        return emit(run, "SW")
    if not letters:
        emit(run, "SW")
    elif opening:
        emit(run[0], "SS")
        emit(run[1:], "SL")
    else:
        emit(run, "SL")


def predict_pos(joined, model):
    """The tagged text of the joined words (latin-1 text: one character a byte)."""
    units, other = [], []   # units: two-character strings; other: runs
    run = None
    i = 0
    while i < len(joined):
        c = joined[i]
        if ord(c) >= 0x80:
            if i + 1 >= len(joined):
                break
            run = None
            units.append(joined[i:i + 2])
            i += 2
        elif c == " ":
            run = None
            units.append("##")
            i += 1
        else:
            if run is None:
                units.append("%%")
                other.append("")
                run = len(other) - 1
            other[run] += c
            i += 1

    def is_mark(k):
        return units[k][0] in "#%"

    def unit(k):
        return "NULL" if k < 0 or k >= len(units) or is_mark(k) else units[k]

    labels = []
    prev_label, last_tag = "NULL", "NULL"
    for k in range(len(units)):
        if is_mark(k):
            prev_label = "NULL"
            continue
        run_pos = 0
        while k - run_pos - 1 >= 0 and not is_mark(k - run_pos - 1):
            run_pos += 1
        run_rest = 0
        while k + run_rest + 1 < len(units) and not is_mark(k + run_rest + 1):
            run_rest += 1
        context = {"lastTag": last_tag, "prevLabel": prev_label, "prevSyl": unit(k - 1), "curSyl": units[k],
                   "nextSyl1": unit(k + 1), "nextSyl2": unit(k + 2), "nextSyl3": unit(k + 3),
                   "runPos": run_pos, "runRest": run_rest}
        label = model.label(1, context) or model.label(2, context) or model.label(3, context)
        prev_label = label
        if label.startswith("E"):
            last_tag = label[2:].split("+")[-1][:5]
        labels.append(label)

    tagged = []
    runs = iter(other)
    tag = "NN"

    def text():
        return "".join(tagged)

    def handle_marks(k):
        while k < len(units) and is_mark(k):
            if units[k] == "##":
                tagged.append("#/S " if text().endswith(" ") else "/" + tag + " #/S ")
            else:
                if text() and not text().endswith(" "):
                    tagged.append("/" + tag + " ")
                tag_run(next(runs), tagged)
            k += 1
        return k

    k = handle_marks(0)
    if not labels:
        return text()
    for label in labels:
        tag = label[2:]
        tagged.append(units[k])
        if label.startswith("E"):
            tagged.append("/" + tag + " ")
        k = handle_marks(k + 1)
    if not text().endswith(" "):
        tagged.append("/" + tag + " ")
    return text()


def tag_sentence(eojeols, model):
    joined = b" ".join(e.word for e in eojeols).decode("latin-1")
    lines = [line for line in predict_pos(joined, model).split(" #/S ") if line]
    if len(lines) > len(eojeols):
        return False
    for eojeol, line in zip(eojeols, lines):
        data = line.encode("latin-1")
        if not data.endswith(b" "):
            data += b" "
        if len(data) > 1279:
            cut = data[:1279]
            keep = cut.rfind(b" ") + 1
            data = cut[:keep] if keep > 0 else char_prefix(data, 1278) + b" "
        eojeol.pos_tag = data
    return True


def hangul_prefix(word):
    """The Hangul a word begins with (its leading pairs of high bytes)."""
    n = 0
    while n + 1 < len(word) and word[n] >= 0x80 and word[n + 1] >= 0x80:
        n += 2
    return word[:n]


class VerbEndings:
    """Eojeols that the decision lists tag as nouns (and the particles they
    cut off) although they are a verb stem and its ending, retagged as the
    stem and the ending (verb_endings.txt; its head describes the lists)."""

    EUL, REUL = "을".encode("euc_kr"), "를".encode("euc_kr")

    def __init__(self, path, particles, native):
        self.particles, self.native = particles, native
        lists = {}
        with open(path, encoding="utf-8") as source:
            for line in source:
                words = line.split()
                if not words or words[0].startswith("#"):
                    continue
                if words[0] in ("endings", "lendings"):
                    lists.setdefault(words[0], []).extend((w.encode("euc_kr"), words[1].encode()) for w in words[2:])
                elif words[0] == "open":
                    # the open syllable with ㄹ as its final (하 할)
                    lists.setdefault("open", []).extend(chr(ord(w) + 8).encode("euc_kr") for w in words[1:])
                else:
                    lists.setdefault(words[0], []).extend(w.encode("euc_kr") for w in words[1:])
        self.stems, self.istems = lists.get("stems", []), lists.get("istems", [])
        self.endings, self.lendings = lists.get("endings", []), lists.get("lendings", [])
        self.nouns, self.open = set(lists.get("nouns", [])), set(lists.get("open", []))
        self.bound, self.light = lists.get("bound", []), set(lists.get("light", []))
        self.before, self.adnominals = set(lists.get("before", [])), set(lists.get("adnominals", []))
        self.unsplit = set(lists.get("unsplit", []))

    @staticmethod
    def nouns_and_particles(pos_tag):
        """(the Hangul, the byte offsets where a particle begins, the tokens
        after it) of the leading tokens of Hangul when each is a noun or a
        particle; None otherwise."""
        text, particles, at = b"", set(), 0
        while at < len(pos_tag) and pos_tag[at] >= 0x80:
            end = pos_tag.find(b" ", at)
            if end < 0:
                return None
            morpheme, slash, tag = pos_tag[at:end].rpartition(b"/")
            if not slash or tag not in (b"NN", b"JK", b"JX") or len(morpheme) % 2 or min(morpheme) < 0x80:
                return None
            if tag != b"NN":
                particles.add(len(text))
            text += morpheme
            at = end + 1
        return (text, particles, pos_tag[at:]) if text else None

    def tagged(self, text, particles, previous, following):
        """The tokens of the Hangul as a verb, or None."""
        def with_rieul(at):
            # the syllable before at ends a stem with the ㄹ of its ending:
            # an open stem's syllable with ㄹ, or 을 not cut off as a particle
            syllable = text[at - 2:at] if at >= 2 else b""
            if syllable == self.EUL:
                return at > 2 and at - 2 not in particles
            return syllable in self.open

        def adnominal_rieul():
            # a syllable in ㄹ that is no particle's, unless the Hangul is a
            # native noun of several syllables (오늘 거)
            letters = ks_to_letters(text[-2:]) if len(text) >= 2 else ""
            if len(letters) != 3 or letters[2] != "9" or len(text) - 2 in particles:
                return False
            return len(text) == 2 or text not in self.native

        if text in self.unsplit:
            return None
        object_before = previous is not None and hangul_prefix(previous)[-2:] in (self.EUL, self.REUL)
        verb_after = following is not None and hangul_prefix(following)[:2] in self.before
        for stems in (self.stems, self.istems):
            for stem in stems:
                if len(stem) >= len(text) or not text.startswith(stem):
                    continue
                tag = next((t for e, t in self.endings if e == text[len(stem):]), None)
                if tag is None:
                    continue
                # a spelling that is a noun as well is the verb after an
                # object or before a verb that -고 goes with
                noun = text in self.nouns
                if noun and not object_before and not verb_after:
                    return None
                if noun and following is not None and hangul_prefix(following)[:2] in self.light:
                    return None
                return stem + b"/VV " + text[len(stem):] + b"/" + tag + b" "
        for ending, tag in self.lendings:
            stem = len(text) - len(ending)
            if stem > 0 and text.endswith(ending) and with_rieul(stem):
                return text[:stem] + b"/VV+" + tag + b" " + ending + b"/" + tag + b" "
        if following is not None and text in self.adnominals:
            return text + b"/VV+ETM "
        if following is not None and (with_rieul(len(text)) or adnominal_rieul()):
            word = hangul_prefix(following)
            if any(word.startswith(b) and (word == b or word[len(b):] in self.particles) for b in self.bound):
                return text + b"/VV+ETM "
        return None

    HAL, DOEL = "할".encode("euc_kr"), "될".encode("euc_kr")

    def adnominal(self, eojeol):
        """The posTag of an eojeol of three syllables or more whose Hangul
        ends in 할 or 될, its last syllable the morpheme ?/VV+ETM cut from
        the last token of Hangul; None for any other."""
        word = hangul_prefix(eojeol.word)
        if len(word) < 6 or word[-2:] not in (self.HAL, self.DOEL):
            return None
        tokens = eojeol.pos_tag.split(b" ")[:-1] if eojeol.pos_tag.endswith(b" ") else None
        if not tokens:
            return None
        last = max((k for k, t in enumerate(tokens) if t[:1] and t[0] >= 0x80), default=None)
        if last is None:
            return None
        text, slash, tag = tokens[last].rpartition(b"/")
        if not slash or len(text) < 2 or text[-2:] != word[-2:]:
            return None
        cut = ([text[:-2] + b"/" + tag] if len(text) > 2 else []) + [text[-2:] + b"/VV+ETM"]
        line = b"".join(t + b" " for t in tokens[:last] + cut + tokens[last + 1:])
        return line if len(line) < 1279 else None

    def split(self, eojeols):
        for j, eojeol in enumerate(eojeols):
            retagged = self.adnominal(eojeol) if j + 1 < len(eojeols) else None
            if retagged is not None:
                eojeol.pos_tag = retagged
                continue
            found = self.nouns_and_particles(eojeol.pos_tag)
            if found is None:
                continue
            text, particles, rest = found
            previous = eojeols[j - 1].word if j > 0 else None
            following = eojeols[j + 1].word if j + 1 < len(eojeols) else None
            tokens = self.tagged(text, particles, previous, following)
            # a line that no longer fits the field keeps the tagger's morphemes
            if tokens is not None and len(tokens + rest) < 1279:
                eojeol.pos_tag = tokens + rest


# --- pronunciation --------------------------------------------------------------------
def characters(data):
    i = 0
    while i < len(data):
        if data[i] >= 0x80:
            if i + 1 < len(data):
                yield data[i:i + 2]
            i += 2
        else:
            yield data[i:i + 1]
            i += 1


def tag_eojeol(eojeol, stretch):
    text = b"".join(b"\t" if c == b"\x0c" else c for c in characters(eojeol.pron))
    letters = ks_to_letters(text)
    cells = ["?"] * len(letters)
    for p, c in enumerate(letters):
        if c == "\t":
            stretch[0] = not stretch[0]
        elif stretch[0]:
            cells[p] = "SW0"
    tokens = [t for t in eojeol.pos_tag.split(b" ") if t]
    if not tokens:
        return None
    b = 0
    for token in tokens:
        slash = token.rfind(b"/")
        if slash < 0:
            continue
        tag = token[slash + 1:].decode("latin-1")
        morpheme = ks_to_letters(token[:slash])
        found = False
        if morpheme:
            for p in range(len(letters) - len(morpheme) + 1):
                if cells[p].startswith("?") and letters[p:p + len(morpheme)] == morpheme:
                    for q in range(p, p + len(morpheme)):
                        cells[q] = ("%s%d" % (tag, b))[:9]
                    found = True
                    break
        if found:
            b = (b + 1) % 10
            continue
        opened = False
        for p, c in enumerate(letters):
            if cells[p] != "?":
                continue
            if not opened:
                if c == "\t":
                    cells[p], opened = "\t", True
            elif c == "\t":
                cells[p] = "\t"
                b = (b + 1) % 10
                break
            else:
                cells[p] = ("%s%d" % (tag, b))[:9]
    for p in range(len(cells)):
        if cells[p] == "?":
            cells[p] = "?NN%d" % b
            b = (b + 1) % 10
    line = []
    for p, c in enumerate(letters):
        if c in "\t ":
            continue
        cell = cells[p][1:] if cells[p].startswith("?") else cells[p]
        kept, q = "", 0
        while q < len(cell):
            if cell[q] == "\t":
                q += 2
                continue
            kept += cell[q]
            q += 1
        if len(" ".join(line + [kept])) > 5119:
            break
        line.append(kept)
    return " ".join(line)


def conversion_g2p(eojeols, rules):
    letters, tagged, overrides = [], [], []
    for e in eojeols:
        e.graph = char_prefix(b"".join(c for c in characters(e.pron) if len(c) == 2), 1279)
        letters.append(ks_to_letters(e.graph))
        overrides.append({})
    stretch = [False]
    for e in eojeols:
        line = tag_eojeol(e, stretch)
        if line is not None:
            e.g2p_tags = line
        tagged.append(line is not None)
    # the junctions of the lexicon: the silent ㅇ tagged JN or JM, the
    # letters on either side NN; a tense junction's onset JT, its coda NN
    for i in range(len(eojeols)):
        found = rules.compound(eojeols[i].graph)
        if not found:
            at = rules.noun_junction(eojeols[i].graph, eojeols[i].pos_tag)
            found = (at, "N") if at is not None else None
        if found:
            at, kind = found
            overrides[i].update({at - 1: "NN", at: "J" + kind, at + 1: "NN"})
        for at in rules.tense(eojeols[i].graph, eojeols[i].g2p_tags.split()):
            overrides[i].update({at - 1: "NN", at: "JT"})
        kind = rules.phrase(eojeols[i].graph, eojeols[i + 1].graph) if i + 1 < len(eojeols) and letters[i] else None
        if kind:
            overrides[i][len(letters[i]) - 1] = "NN"
            overrides[i + 1].update({0: "J" + kind, 1: "NN"})
    # each stretch between pauses by itself
    first = 0
    while first < len(eojeols):
        last = first
        while last + 1 < len(eojeols) and eojeols[last].break_level not in (1, 2):
            last += 1
        tag_text = ""
        for i in range(first, last + 1):
            if not tagged[i]:
                continue
            tokens = [overrides[i].get(p, "".join(c for c in t if not c.isdigit()))
                      for p, t in enumerate(eojeols[i].g2p_tags.split())]
            tag_text += "".join(t + " " for t in tokens) + "S "
        if len(tag_text) > 1:
            tag_text = tag_text[:-2]
        if tag_text.endswith(" "):
            tag_text = tag_text[:-1]
        pronounced = rules.pronounce(tag_text, " ".join(letters[first:last + 1])).split(" ")
        for index in range(first, last + 1):
            k = index - first
            eojeols[index].pron = pronounced[k].encode("latin-1")[:1279] if k < len(pronounced) else b""
        first = last + 1
    for e in eojeols:
        form = phone_form(ks_to_letters(e.pron))
        jamo = letters_to_ks("".join(s + "_" for s in form)).replace(b"_", b"")
        e.pron = char_prefix(jamo, 1279)
    for e in eojeols:
        form = phone_form(ks_to_letters(e.pron))
        e.plu = " ".join(u for u in (unit_at(form, j) for j in range(len(form))) if u)


VOWEL_UNITS = dict(zip(VOWELS, ["aa", "eh", "ja", "jh", "ax", "ey", "jx", "jh", "ow", "wa", "we", "wh", "jo", "uw",
                                "wx", "we", "ui", "ju", "ww", "wi", "iy"]))
PLAIN_UNITS = {"2": "kk", "8": "tt", "L": "s", "M": "ss", "N": "nx", "P": "zz", "Q": "ch", "R": "kh", "S": "th",
               "T": "ph"}


def unit_at(form, j):
    c = form[j]
    slot = j % 3 + 1
    before = form[j - 1] if j > 0 else ""
    sonorant = j > 0 and before in "_49HN"
    if c in "17I":
        return {"1": "gkkq", "7": "dttq", "I": "bppq"}[c][0] if sonorant else \
            ({"1": "k", "7": "t", "I": "p"}[c] if slot == 1 else {"1": "kq", "7": "tq", "I": "pq"}[c])
    if c in "4H":
        return ({"4": "n", "H": "m"} if slot == 1 else {"4": "nn", "H": "mx"})[c]
    if c == "9":
        return "l" if slot == 1 or before == "_" else "lx"
    if c in "OU":
        return ({"O": "zh", "U": "hi"} if sonorant else {"O": "z", "U": "hh"})[c]
    if c == "J":
        return "p" if form[j + 1:j + 5] == "i99r" else "pp"
    return PLAIN_UNITS.get(c) or VOWEL_UNITS.get(c)


# --- labels ------------------------------------------------------------------------
POS_TAGS = ["EC", "EC+EF", "EC+ETM", "EF", "ETM", "ETN", "IC", "JK", "JK+JX", "JKG", "JKV", "JX", "MA", "MM",
            "NN", "NN+JK", "NN+JKG", "NN+JX", "NN+VX", "NN+VX+EC", "NN+VX+EF", "VV", "VV+EC", "VV+EF", "VV+ETM",
            "VV+ETN", "VX", "VX+EC", "VX+EF", "VX+ETM", "VX+ETN", "SF", "SP", "SS", "SN", "SL", "SW"]


def pos_index(slot_tag):
    text = slot_tag[:16]
    if not text or len(text) >= 16:
        return 0
    tag = text[:-1]
    return POS_TAGS.index(tag) + 1 if tag in POS_TAGS else 0


class Form:
    def __init__(self, e):
        graph = graph_form(ks_to_letters(e.graph))
        tokens = e.g2p_tags.split()
        syllable_tags, t = [], 0
        for s in range(len(graph) // 3):
            if t < len(tokens):
                tag = "NN*" if tokens[t].startswith("?") else tokens[t][:15]
                t += sum(1 for c in graph[3 * s:3 * s + 3] if c != "_")
            else:
                tag = syllable_tags[-1] if syllable_tags else "NN*"
            syllable_tags.append(tag)
        self.phones = phone_form(ks_to_letters(e.pron))
        self.tags = []
        for k in range(len(self.phones)):
            s = k // 3
            if s < len(syllable_tags):
                self.tags.append(syllable_tags[s])
            else:
                self.tags.append(self.tags[-1] if self.tags else "NN*")
        self.slots = len(self.phones)
        self.morphemes = 1 + sum(1 for m in range(1, self.slots) if self.tags[m] != self.tags[m - 1])
        self.syllables = sum(1 for c in characters(e.graph) if len(c) == 2)
        self.break_level = e.break_level

    def start(self, k):
        while k > 0 and self.tags[k] == self.tags[k - 1]:
            k -= 1
        return k

    def end(self, k):
        while k + 1 < self.slots and self.tags[k + 1] == self.tags[k]:
            k += 1
        return k + 1


def store_result(eojeols, mode):
    names = [n for e in eojeols for n in e.plu.split()]
    forms = [Form(e) for e in eojeols]
    count = len(eojeols)
    last_word = eojeols[-1].word
    end = {ord("."): 1, ord("?"): 2, ord("!"): 3, ord("~"): 4}.get(last_word[-1] if last_word else 0)
    if end is None:
        last_tag = forms[-1].tags[-1] if forms[-1].slots else ""
        end = 1 if ("EF" in last_tag or "EC" in last_tag) else 0
    phrase, major = [0] * count, [0] * count
    for e in range(1, count):
        level = forms[e - 1].break_level
        phrase[e] = phrase[e - 1] + (level in (1, 2))
        major[e] = major[e - 1] + (level == 2)
    items = []
    names = iter(names)
    for e, f in enumerate(forms):
        open_prev = e > 0 and forms[e - 1].break_level in (0, 1)
        open_next = e < count - 1 and f.break_level in (0, 1)
        phones = [k for k in range(f.slots) if f.phones[k] != "_"]
        for k in phones:
            name = next(names, "x")
            if mode == 1 and k == phones[-1]:
                name += ":"
            s, ms, me = k // 3, f.start(k), f.end(k)
            prev = next_ = None
            if ms > 0:
                ps = f.start(ms - 1)
                prev = (f.tags[ps], (ms - ps) // 3)
            elif open_prev and forms[e - 1].slots:
                p = forms[e - 1]
                ps = p.start(p.slots - 1)
                prev = (p.tags[ps], (p.slots - ps) // 3)
            if me < f.slots:
                next_ = (f.tags[me], (f.end(me) - me) // 3)
            elif open_next and forms[e + 1].slots:
                q = forms[e + 1]
                next_ = (q.tags[0], q.end(0) // 3)
            items.append({
                "phone": name[:3],
                "sylInEojeolFwd": s + 1, "sylInEojeolBwd": f.syllables - s, "eojeolSylCount": f.syllables,
                "eojeolInSentenceFwd": e + 1, "eojeolInSentenceBwd": count - e, "sentenceEojeolCount": count,
                "sylPhoneCount": sum(1 for j in range(3 * s, min(3 * s + 3, f.slots)) if f.phones[j] != "_"),
                "prevPosIndex": pos_index(prev[0]) if prev else 0, "posIndex": pos_index(f.tags[k]),
                "nextPosIndex": pos_index(next_[0]) if next_ else 0,
                "prevMorphSylCount": prev[1] if prev else 0, "morphSylCount": (me - ms) // 3,
                "nextMorphSylCount": next_[1] if next_ else 0,
                "sylInMorphFwd": (k - ms) // 3 + 1, "sylInMorphBwd": (me - k - 1) // 3 + 1,
                "prevEojeolMorphCount": forms[e - 1].morphemes if open_prev else 0,
                "eojeolMorphCount": f.morphemes,
                "nextEojeolMorphCount": forms[e + 1].morphemes if open_next else 0,
                "prevEojeolSylCount": forms[e - 1].syllables if open_prev else 0,
                "nextEojeolSylCount": forms[e + 1].syllables if open_next else 0,
                "sentenceEnd": end, "eojeolBreak": f.break_level + 1,
                "sylBreak": f.break_level + 1 if k + 3 >= f.slots else 0,
                "phraseEojeolCount": phrase.count(phrase[e]),
            })
        if e < count - 1 and phones and f.break_level in (1, 2):
            items.append({"phone": "#s" if f.break_level == 1 else "#l", "sentenceEojeolCount": 0})
    while items and items[-1]["sentenceEojeolCount"] == 0:
        items.pop()
    n = len(items)
    for l, item in enumerate(items):
        item["pp"] = "x" if l == 0 else "#" if l == 1 else items[l - 2]["phone"]
        item["p"] = "#" if l == 0 else items[l - 1]["phone"]
        item["n"] = items[l + 1]["phone"] if l + 1 < n else "#e"
        item["nn"] = items[l + 2]["phone"] if l + 2 < n else "#e" if l + 2 == n else "x"
    return items


def label_lines(items, mode, sentence_type):
    suffix = "|x-x" if mode == 2 else "|x"
    placeholder = "%s^%s-%s+%s=%s/S:x@x_x/U:x_x" + suffix
    lines = [placeholder % ("x", items[0]["pp"], items[0]["p"], items[0]["phone"], items[0]["n"])]
    for item in items:
        names = (item["pp"], item["p"], item["phone"], item["n"], item["nn"])
        if item["sentenceEojeolCount"] == 0:
            lines.append(placeholder % names)
            continue
        last = "1" if item["eojeolInSentenceBwd"] == 1 else "0"
        tail = last + ("-1" if sentence_type == "B" else "-0") if mode == 2 else last
        lines.append("%s^%s-%s+%s=%s" % names + "/S:%d@%d_%d/U:%d_%d|" % (
            item["sylInEojeolFwd"], item["sylInEojeolBwd"], item["eojeolSylCount"], item["eojeolInSentenceFwd"],
            item["sentenceEojeolCount"]) + tail)
    last = items[-1]
    lines.append(placeholder % (last["p"], last["phone"], last["n"], last["nn"], "x"))
    return [line[:LINE_SIZE - 1] for line in lines]


# --- the object -----------------------------------------------------------------------
def split_sentences(text):
    """Yields (sentence, inputDone) in the order TextAnalyze hands them out."""
    start = 0
    while True:
        p, boundary, remainder = start, start, None
        while p < len(text):
            rest = len(text) - p
            c = text[p]
            if rest >= 3 and c in b".!?" and text[p + 1] in b" \n\r\t" and not spaced_date_stop(text[start:], p - start):
                sentence, remainder = text[start:p + 1], p + 2
            elif rest >= 4 and c in b".!?" and text[p + 1] == 0x22 and text[p + 2] in b" \n\r\t":
                sentence, remainder = text[start:p + 2], p + 3
            elif rest >= 3 and c in b"\n\r" and text[p + 1] in b"\n\r":
                sentence, remainder = text[start:p], p + 2
            elif p - start >= 150 and c == 0x20:
                sentence, remainder = text[start:p], p + 1
            elif p == boundary:
                length = 2 if c >= 0x82 and p + 1 < len(text) else 1
                if p - start + length > MAX_SENTENCE:
                    sentence, remainder = text[start:p], p
                boundary = p + length
            if remainder is not None:
                break
            p += 1
        if remainder is None:
            yield text[start:], True
            return
        yield sentence, False
        start = remainder


def analyse(text, model, rules, hanja, settings, max_sentences):
    out = []
    taken = 0
    for sentence, done in split_sentences(text.split(b"\0")[0]):
        filtered, count = filter_text(sentence, hanja, rules.particles)
        if count == 0:
            if done:
                break
            continue
        sentence_type = "B" if len(sentence) >= 2 and b"?" in sentence[-2:] else "A"
        items = pipeline(filtered, model, rules, settings)
        if items:
            lines = label_lines(items, settings.mode, sentence_type)
            out.append("sentence %s %d %d" % (sentence_type, 1 if done else 0, len(lines)))
            out.extend(lines)
            taken += 1
        if done or taken == max_sentences:
            break
    return out


class PhraseBreaks:
    """The phrase-break CRF as its one-position evaluation needs it, in
    32-bit floats as the engine computes."""

    def __init__(self, path):
        self.usable = False
        try:
            data = open(path, "rb").read() if path else b""
        except OSError:
            return
        if data[:11] != b"#binary,crf":
            return
        at = 11

        def u32():
            nonlocal at
            at += 4
            return struct.unpack_from("<I", data, at - 4)[0]

        def texts(n):
            nonlocal at
            out = []
            for _ in range(n):
                out.append(data[at + 1:at + 1 + data[at]])
                at += 1 + data[at]
            return out
        features = texts(u32())
        self.labels = texts(u32())
        lists, w = [], 0
        for _ in range(u32()):
            m = data[at]
            lists.append([(label, w + j) for j, label in enumerate(data[at + 1:at + 1 + m])])
            w += m
            at += 1 + m
        weights = numpy.frombuffer(data, "<f4", u32(), at)
        self.pairs = {}
        for text, pairs in zip(features, lists):
            self.pairs.setdefault(text, [(label, weights[i]) for label, i in pairs])
        if b"O" not in self.labels:
            self.labels.append(b"O")
        self.start = self.labels.index(b"O")
        self.usable = True

    def label(self, features, factors, syllable_factor):
        K = len(self.labels)
        one = numpy.float32(1.0)
        S = [one] * K
        M = [one] * K
        for f in features:
            for label, weight in self.pairs.get(f, []):
                S[label] = numpy.float32(S[label] * numpy.float32(numpy.exp(numpy.float64(one * weight))))
        for label, weight in self.pairs.get(b"@@@edge=O", []):
            M[label] = numpy.float32(M[label] * numpy.float32(numpy.exp(numpy.float64(weight))))
        a = [numpy.float32(S[l] * M[l]) for l in range(K)]
        z = numpy.float32(0)
        for value in a:
            z = numpy.float32(z + value)
        best, winner = numpy.float32(-10000.0), 0
        for p in range(K):
            factor = numpy.float32(syllable_factor * factors[1]) if p == 1 else factors[p]
            value = numpy.float32(numpy.float32(a[p] / z) * factor)
            if value > best:
                best, winner = value, p
        return self.labels[winner]


def tags_of(pos_tag):
    line = pos_tag[:255]
    if line.endswith(b" "):
        line = line[:-1]
    tags, inside = bytearray(), False
    for c in line:
        if not inside:
            inside = c == 0x2F
            continue
        tags.append(c)
        if c == 0x20:
            inside = False
    pieces = [t for t in bytes(tags).split(b" ") if t]
    return (pieces[0], pieces[-1]) if pieces else (b"", b"")


def break_features(eojeols, i):
    n = len(eojeols)
    tags = [tags_of(e.pos_tag) for e in eojeols]
    out = []

    def add(prefix, value):
        if value:
            out.append(prefix + value)
    for back, name in ((2, b"p2"), (1, b"p1")):
        if i >= back:
            add(name + b"f", tags[i - back][0])
            add(name + b"l", tags[i - back][1])
    add(b"cf", tags[i][0])
    add(b"cl", tags[i][1])
    for ahead in (1, 2, 3):
        if i + ahead < n:
            add(b"n%df" % ahead, tags[i + ahead][0])
            add(b"n%dl" % ahead, tags[i + ahead][1])
    if i <= 9:
        out.append(b"ef%d" % i)
    if i >= n - 10:
        out.append(b"el%d" % (n - 1 - i))
    line = eojeols[i].pos_tag[:255]
    if line.endswith(b" "):
        line = line[:-1]
    tokens = [t for t in line.split(b" ") if t]
    if tokens:
        add(b"lf", tokens[0][:2])
        last = tokens[-1].split(b"/")[0]
        if len(last) >= 2:
            out.append(b"ll" + last[-2:])
    return out


def predict_breaks(eojeols, crf, weights, table):
    factors = [numpy.float32(w) for w in weights] + [numpy.float32(1.0)] * 254
    syllables = 0
    for i, e in enumerate(eojeols):
        last = tags_of(e.pos_tag)[1]
        if last in (b"SP", b"SF"):
            e.break_level, syllables = 2, 0
            continue
        e.break_level = 0
        if crf.usable:
            label = crf.label(break_features(eojeols, i), factors, numpy.float32(table[min(syllables, 99)]))
            e.break_level = {b"sp0": 0, b"sp1": 1}.get(label, 2)
        syllables += len(e.graph) // 2


def split_at_reading_blanks(text):
    """A blank inside a conversion becomes a split mark (a reading of several
    words splits its eojeol); blanks at its ends and doubled ones go."""
    out, opened = bytearray(), False
    for c in text:
        if c == 0x0C:
            opened = not opened
            if not opened and out.endswith(b"\x1b"):
                del out[-1:]
        elif opened and c == 0x20:
            if out[-1:] not in (b"\x0c", b"\x1b"):
                out.append(0x1B)
            continue
        out.append(c)
    return bytes(out)


def do_preprocess(eojeols, normaliser):
    joined = b" ".join(e.word for e in eojeols)[:10239]
    normalised = split_at_reading_blanks(normaliser.preprocess(joined))
    eojeols.extend(Eojeol(b"") for _ in range(normalised.count(b"\x1b")))
    index, current = 0, eojeols[0]
    pron, trail, drop = bytearray(), False, False
    opened = skip = False

    def store():
        current.pron = bytes(pron)
    for c in normalised:
        if current is None:
            if index >= len(eojeols):
                return None
            current, pron, trail = eojeols[index], bytearray(), False
        if c == 0x20:
            store()
            index += 1
            current = None
            continue
        if c == 0x1B:
            store()
            eojeols[index + 1:] = [copy.copy(eojeols[index])] + eojeols[index + 1:-1]
            index += 1
            current, pron, trail = eojeols[index], bytearray(), False
            continue
        if c == 0x0C:
            opened = not opened
            if opened:
                skip = len(pron) + 2 > 1279
                if skip:
                    continue
            elif skip:
                skip = False
                continue
        elif skip:
            continue
        elif trail:
            trail = False
            if drop:
                continue
        else:
            lead = 0x81 <= c <= 0xC8
            trail, drop = lead, len(pron) + (2 if lead else 1) + (1 if opened else 0) > 1279
            if drop:
                continue
        pron.append(c)
    if current is not None:
        store()
    return [e for e in eojeols if any(b >= 0x80 for b in e.pron)]


def pipeline(filtered, model, rules, settings):
    text = remove_xml(filtered.replace(b"\n", b" ").replace(b"\r", b" "))
    eojeols = fill_sentence(text, rules.hanja)
    if not eojeols:
        return []
    if not tag_sentence(eojeols, model):
        return []
    settings.verb_endings.split(eojeols)
    for e in eojeols:
        e.pron = b""
    eojeols = do_preprocess(eojeols, settings.normaliser)
    if eojeols is None:
        return []
    normalised = {id(e): e.pron for e in eojeols}
    if eojeols:
        conversion_g2p(eojeols, rules)
    eojeols = [e for e in eojeols if any(b >= 0x80 for b in e.pron)]
    if not eojeols:
        return []
    predict_breaks(eojeols, settings.crf, settings.weights, settings.table)
    # a pause stops every rule that joins two eojeols: a sentence with
    # pauses is pronounced again, stretch by stretch
    if any(e.break_level in (1, 2) for e in eojeols[:-1]):
        for e in eojeols:
            e.pron = normalised[id(e)]
        conversion_g2p(eojeols, rules)
        eojeols = [e for e in eojeols if any(b >= 0x80 for b in e.pron)]
        if not eojeols:
            return []
    return store_result(eojeols, settings.mode)


def ini_lines(path):
    with open(path, "rb") as source:
        for line in source:
            key, tab, value = line.lstrip(b"\t").partition(b"\t")
            if tab:
                yield key, value


def leading_integer(text):
    digits = text.lstrip(b" \t\n\r\f\v")
    sign = digits[:1] if digits[:1] in (b"-", b"+") else b""
    number = digits[len(sign):]
    number = number[:len(number) - len(number.lstrip(b"0123456789"))]
    return int(sign + number) if number else None


class Settings:
    """What model.ini and config.ini say, and the models they name."""

    def __init__(self, model_ini, config_ini, english, loanwords, verb_endings):
        self.mode, paths = 1, {}
        self.verb_endings = verb_endings
        for key, value in ini_lines(model_ini):
            value = value.split(b"\t")[0].rstrip(b"\n")
            if not value:
                continue
            if key == b"CI":
                number = leading_integer(value)
                self.mode = number if number is not None else 0
            elif key in (b"SB", b"PB", b"MA"):
                paths[key] = value[:1279].decode("latin-1")
        self.weights, self.table = [1.0, 1.0, 1.0], [1.0] * 100
        for key, value in ini_lines(config_ini):
            numbers = value.split()
            if key == b"PBWeight":
                for i, number in enumerate(numbers[:3]):
                    self.weights[i] = float(number)
            elif key == b"PBSyllCnt" and len(numbers) >= 2:
                index = leading_integer(numbers[0])
                if index is not None and 0 <= index <= 99:
                    self.table[index:] = [float(numbers[1])] * (100 - index)
        self.crf = PhraseBreaks(paths.get(b"PB", ""))
        transliterator = Transliterator(paths.get(b"MA", ""), graph_form, letters_to_ks)
        self.normaliser = Normaliser(Dictionary(paths.get(b"SB", "")), transliterator, read_english(english),
                                     loanwords)


class Loanwords:
    """The English words read from their pronunciation, as the table that
    the loanword generator (rules) makes, each word's reading made when it
    is first asked for."""

    def __init__(self, rules, phones, forms, english, word_list):
        sys.path.insert(0, os.path.dirname(os.path.abspath(rules)))
        spec = importlib.util.spec_from_file_location("loanword_rules", rules)
        self.generator = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(self.generator)
        self.phones, self.forms = self.generator.read_phones(phones), self.generator.read_forms(forms)
        self.listed = self.generator.read_listed(english)
        self.common = self.generator.read_common(word_list, self.phones)

    def get(self, word):
        """The EUC-KR Hangul of a word of small letters (bytes), or None."""
        found = self.generator.entry(word.decode("ascii"), self.phones, self.forms, self.common,
                                     self.listed)
        return found[1] if found is not None else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pos-model", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--hanja", required=True)
    parser.add_argument("--verb-endings", required=True, help="the tagger's verb stems and endings")
    parser.add_argument("--english", required=True, help="the English word list")
    parser.add_argument("--english-phones", required=True, help="cmulex_phones' output")
    parser.add_argument("--loanword-forms", required=True, help="established forms of English words")
    parser.add_argument("--loanword-rules", required=True, help="the loanword generator")
    parser.add_argument("--word-list", required=True, help="the word list cmulex_phones read")
    parser.add_argument("--model", required=True, help="model.ini")
    parser.add_argument("--config", required=True, help="config.ini")
    parser.add_argument("--sentences", type=int, default=-1)
    args = parser.parse_args()
    hanja = []
    with open(args.hanja, encoding="ascii") as source:
        for line in source:
            if not line.startswith("#"):
                hanja.append(bytes.fromhex(line.split("\t")[1].strip()))
    rules = Rules(args.rules, hanja)
    loanwords = Loanwords(args.loanword_rules, args.english_phones, args.loanword_forms, args.english,
                          args.word_list)
    settings = Settings(args.model, args.config, args.english, loanwords,
                        VerbEndings(args.verb_endings, rules.particles, rules.native))
    lines = analyse(sys.stdin.buffer.read(), PosModel(args.pos_model), rules, hanja, settings, args.sentences)
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A reference model of the Korean front end's normalisation, written from
its specification: the reading tables and word lists (transcribed here, not
read from the library's sources), the pre-processing dictionary, the
transliteration model, the three conversions and the driver that cuts a
sentence into runs. korean_front_model.py uses it; it imports nothing of the
library or its tools.

Text is EUC-KR bytes throughout. Beyond the letter of the specification the
library bounds what outside text can do, and this model does the same: a run
stops at 40 bytes and goes on as a new run of its kind; a conversion result
stays within 255 bytes and is dropped from a normalised text of 10,239 bytes
when it does not fit whole; a number of more than 16 digits is read digit by
digit wherever it is read; a period read digit by digit is 쩜; a lead byte of
the final filter pairs only with a byte from 0x41 up.

As a program it reads one number a line on standard input and prints its
quantity reading in UTF-8 (for the random-number check).
"""

import re
import struct
import sys

MARK = b"\x0c"
SPLIT = b"\x1b"
MAX_RUN = 40
RESULT = 255
OUT = 10239


def k(text):
    return text.encode("cp949")


ALPHABET = [k(w) for w in "에이 비 씨 디 이 에프 지 에이치 아이 제이 케이 엘 엠 엔 오 피 큐 알 에스 티 유 브이 더블유 "
            "엑쓰 와이 지".split()]
PNUMBER = [k(w) for w in "공 일 이 삼 사 오 육 칠 팔 구".split()]
CNUMBER = [k(w) for w in "영 일 이 삼 사 오 육 칠 팔 구".split()]
KNUMBER1 = [k(w) for w in "영 한 두 세 네 다섯 여섯 일곱 여덟 아홉".split()]
KNUMBER10 = [b""] + [k(w) for w in "열 스물 서른 마흔 쉰 예순 일흔 여든 아흔".split()]
UNITS = [b"", k("십"), k("백"), k("천")]
GROUPS = [b"", k("만"), k("억"), k("조")]

PNUM = [(p, 3) for p in "010 011 012 015 016 017 018 114 119".split()]
PNUM += [(p, 10) for p in "010 011 012 015 016 017 018".split()]
PNUM += [(p, 11) for p in "010 011 012 015 016 017 018".split()]
PNUM += [(p, 8) for p in "1544 1577 1588".split()] + [("02", 9)]
AREA = "031 032 033 041 042 043 051 052 053 054 055 070".split()
PNUM += [(p, 10) for p in AREA] + [("02", 10)] + [(p, 11) for p in AREA]
PNUM += [(p, 11) for p in "0130 0502 0505".split()] + [(p, 12) for p in "0130 0502 0505".split()]
PNUM = [(p.encode(), n) for p, n in PNUM]
NMD = [k(w) for w in "개 명 살 척 마리 권 시간 가마 되 말 배 득점 살짜리 차례 시 곳 번째 건 대를 대가 대의 대와 대이고 "
       "대에서 대까지 대로".split()]
PMD = [k("개월"), k("개국")]
SYMBOLS = [(a.encode(), k(b)) for a, b in [
    ("%", "퍼센트"), ("F-16", "에프십육"), ("Y2K", "와이투케이"), ("Baa3", "비에이에이쓰리"), ("BB+", "비비플러스"),
    ("Baa2", "비에이에이투"), ("E-mail", "이메일"), ("S-oil", "에스오일"), ("O-157", "오일오칠"), ("UH-60", "유에이치육십"),
    ("G7", "지세븐"), ("ZR5", "제트알파이브"), ("B-2", "비투"), ("BK21", "비케이이십일"), ("S&P", "에스앤피"),
    ("IMT-2000", "아이엠티이천"), ("M-16", "엠십육"), ("AT&T", "에이티앤티"), ("IMT2000", "아이엠티이천")]]
SYMBOLS.append((k("ㅋㅋ"), k("크크")))
ABBREVIATION = [(a.encode(), k(b)) for a, b in [
    ("t", "톤"), ("kg", "킬로그램"), ("g", "그램"), ("km", "킬로미터"), ("m", "미터"), ("cm", "센티미터"), ("mm", "밀리미터"),
    ("ha", "헥타아르"), ("kw", "킬로와트"), ("cc", "씨씨"), ("l", "리터"), ("ml", "밀리리터"), ("ppm", "피피엠"),
    ("Dr", "닥터"), ("Mr", "미스터"), ("Mrs", "미세스")]]
ACRONYM = [(a.encode(), k(b)) for a, b in [
    ("AIDS", "에이즈"), ("APEC", "에이펙"), ("ASEM", "아셈"), ("FIFA", "피파"), ("JAL", "잘"), ("KAL", "칼"),
    ("NATO", "나토"), ("OPEC", "오펙"), ("SOFA", "소파"), ("UNESCO", "유네스코")]]
INITIALISM = [w.encode() for w in (
    "ADB CIA DPRK EU FBI FDA IMF IOC JSA KDI LPGA NGO OECD PGA ROTC UN US WTO YMCA YWCA ARS CD CIH DDR ISDN LP "
    "LPG MMF PC PCB PCS TV UFO VTR XG XP DSLR ABB ADL BC GM IBCA ICBA LG OB QDX SK TGV KTF ABC AP BBC CBS CBS CNN "
    "DPA EBS KBS NBC NHK MBC SBS A AB B B BB BBB C D DJ DJP DJT F HOT O PD PHD UFO").split()]


def is_digit(c):
    return 0x30 <= c <= 0x39


def is_letter(c):
    return 0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A


def same(a, b):
    def upper(text):
        return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in text)
    return upper(a) == upper(b)


def bounded(text, limit):
    """The longest prefix of at most limit bytes that ends on a character."""
    at = 0
    while at < len(text):
        step = 2 if text[at] >= 0x80 and at + 1 < len(text) else 1
        if at + step > limit:
            break
        at += step
    return text[:at]


# --- readers -----------------------------------------------------------------
def pnumber(digits):
    return b"".join(PNUMBER[c - 48] if is_digit(c) else k("쩜") if c == 0x2E else b"" for c in digits)


def knumber(number):
    digits = bytes(c for c in number if is_digit(c)).lstrip(b"0") or (b"0" if any(is_digit(c) for c in number) else b"")
    if not digits:
        return b""
    out = b""
    if len(digits) >= 2 and digits[-2] != 0x30:
        out += KNUMBER10[digits[-2] - 48]
    if len(digits) == 1 or digits[-1] != 0x30:
        out += KNUMBER1[digits[-1] - 48]
    return out


def cnumber(number):
    integer, period, decimal = number.partition(b".")
    digits = bytes(c for c in integer if is_digit(c)).lstrip(b"0")
    if not digits and any(is_digit(c) for c in integer):
        digits = b"0"
    if len(digits) > 16:
        return pnumber(number)
    out = b""
    value = [c - 48 for c in reversed(digits)]     # value[p]: the digit at position p
    for group in range(3, -1, -1):
        positions = [p for p in range(4 * group, 4 * group + 4) if 1 <= p < len(value)]
        nonzero = [p for p in positions if value[p]]
        for p in sorted(nonzero, reverse=True):
            unit = UNITS[p % 4] + (GROUPS[group] if p == min(nonzero) else b"")
            d = value[p]
            if d == 1:
                out += (CNUMBER[1] if p % 4 == 0 and p != len(value) - 1 else b"") + unit
            else:
                out += CNUMBER[d] + unit
    if value:
        if value[0]:
            out += CNUMBER[value[0]]
        elif len(value) == 1:
            out += CNUMBER[0]
    if period and decimal:
        out += k("쩜") + b"".join(CNUMBER[c - 48] for c in decimal if is_digit(c))
    if out[:2] in (k("조"), k("억")):
        out = CNUMBER[1] + out
    return out


def leading_value(number):
    """The value the number's text begins with, its commas left out (as
    strtod reads it: 2.1.1 is 2.1)."""
    return float(re.match(rb"[0-9]*(\.[0-9]*)?", number.replace(b",", b"")).group(0) or b"0")


def sino_or_digits(number):
    bare = number.replace(b",", b"")
    return pnumber(bare) if len(bare) > 16 else cnumber(number)


def is_date(text, separator, min_year_digits):
    """Three numbers joined by separator that make a date: a year of
    min_year_digits to four digits, a month 1-12, a day 1-31 of one or two
    digits each."""
    groups = text.split(separator)
    if len(groups) != 3 or not all(g.isdigit() for g in groups):
        return False
    year, month, day = groups
    return (min_year_digits <= len(year) <= 4 and 1 <= len(month) <= 2 and 1 <= int(month) <= 12 and
            1 <= len(day) <= 2 and 1 <= int(day) <= 31)


JOINED_WORDS = re.compile(
    rb"-*((?:[A-Za-z]+[0-9]*|[0-9]+(?:\.[0-9]+)*)(?:[-&@:](?:[A-Za-z]+[0-9]*|[0-9]+(?:\.[0-9]+)*))*)-*[:;]?")
SPACED_DATE = re.compile(rb"([0-9]{4})\. ([0-9]{1,2})\. ([0-9]{1,2})(?![0-9])")


def spaced_date_stop(text, at):
    """Whether the full stop at text[at] ends the year or the month of a
    date written "YYYY. M. D" (2024. 12. 28.)."""
    for start in (at - 4, at - 7, at - 8):
        if start < 0 or (start > 0 and text[start - 1:start].isdigit()):
            continue
        m = SPACED_DATE.match(text, start)
        if m and is_date(b".".join(m.groups()), b".", 4) and at in (m.end(1), m.end(2)):
            return True
    return False


def date(groups):
    month = cnumber(groups[1])
    month = {k("육"): k("유"), k("십"): k("시")}.get(month, month)
    return cnumber(groups[0]) + k("년") + SPLIT + month + k("월") + SPLIT + cnumber(groups[2]) + k("일")


def alphabet(word):
    return b"".join(ALPHABET[(c & 0xDF) - 65] for c in word if is_letter(c))


# --- dictionary and transliteration ------------------------------------------
class Dictionary:
    HEADERS = [b"[pNUM]", b"[nMD]", b"[pMD]", b"[symbols]", b"[abbreviation]", b"[initialism]", b"[acronym]"]

    def __init__(self, path):
        self.sections = {h: [] for h in self.HEADERS}
        try:
            data = open(path, "rb").read() if path else None
        except OSError:
            data = None
        if data is None:
            return
        pieces, line = [], b""
        for b in data:
            line += bytes([b])
            if b == 0x0A or len(line) == 127:
                pieces.append(line)
                line = b""
        if line:
            pieces.append(line)
        current = None
        for piece in pieces:
            if piece[:1] in (b" ", b"\n"):
                continue
            if piece[:1] == b"[":
                for h in self.HEADERS:
                    if piece.startswith(h):
                        current = h
                continue
            if current is None:
                continue
            text = piece[:-1] if piece.endswith(b"\n") else piece
            if current in (b"[pNUM]", b"[symbols]", b"[abbreviation]", b"[acronym]"):
                first, blank, second = text.partition(b" ")
                if not blank or not second:
                    continue
            else:
                first, second = text, b""
            if len(first) > 63 or len(second) > 63 or b"\x0c" in text or b"\x1b" in text:
                continue
            if current == b"[pNUM]":
                length = self.read_length(second)
                if length > 8 and len(first) > length - 4:
                    continue
                self.sections[current].append((first, length))
            elif second:
                self.sections[current].append((first, second))
            else:
                self.sections[current].append(first)

    @staticmethod
    def read_length(text):
        text = text.lstrip(b" \t\n\r\f\v")
        sign = -1 if text[:1] == b"-" else 1
        text = text[1:] if text[:1] in (b"-", b"+") else text
        digits = text[:len(text) - len(text.lstrip(b"0123456789"))]
        value = sign * int(digits) if digits else 0
        return (value + 0x8000) % 0x10000 - 0x8000

    def __getitem__(self, name):
        return self.sections[b"[" + name.encode() + b"]"]


class Transliterator:
    FEATURES = ["Prev*", "Prev3", "Prev2", "Prev1", "Curr0", "Next1", "Next2", "Next3", "Next*"]

    def __init__(self, path, graph_form, letters_to_ks):
        self.graph_form, self.letters_to_ks = graph_form, letters_to_ks
        self.loaded = False
        try:
            data = open(path, "rb").read() if path else None
        except OSError:
            data = None
        if data is None:
            return
        counts = struct.unpack_from("<4i", data)
        at, tables = 16, []
        for n in counts[:3]:
            table = []
            for _ in range(max(n, 0)):
                end = data.index(b"\0", at)
                table.append(data[at:end].decode("latin-1"))
                at = end + 1
            tables.append(table)
        self.names, self.values, self.outputs = tables
        nodes = counts[3]
        self.starts = list(struct.unpack_from("<%di" % (nodes + 1), data, at))
        at += 4 * (nodes + 1)
        self.rules = list(struct.unpack_from("<%di" % self.starts[-1], data, at))
        self.loaded = True

    @staticmethod
    def sonority(c):
        return 5 if c in "aeiouy" else 4 if c == "w" else 3 if c in "rl" else 2 if c in "mn" else 1

    def syllables(self, word):
        letters = [chr(c | 0x20) for c in word if is_letter(c)][:255]
        number, syllable = [], 1
        for i, c in enumerate(letters):
            if i and self.sonority(c) < 5 and self.sonority(letters[i - 1]) == 5:
                syllable += 1
            number.append(syllable)
        coda, remembered = True, 5
        for i in range(len(letters) - 1, -1, -1):
            cls = self.sonority(letters[i])
            if cls == 5:
                remembered, coda = 5, False
            elif coda:
                number[i] -= 1
            elif cls <= remembered:
                remembered = cls
            else:
                number[i] -= 1
                coda = True
        out = []
        for i, c in enumerate(letters):
            if i and number[i] != number[i - 1]:
                out.append([])
            if not out:
                out.append([])
            out[-1].append(c)
        return ["".join(s) for s in out]

    @staticmethod
    def features(syllables, i):
        prev = syllables[i - 1] if i else None
        nxt = syllables[i + 1] if i + 1 < len(syllables) else None
        values = [prev or "["]
        values += [prev[-n:] if prev and len(prev) >= n else "[" for n in (3, 2, 1)]
        values.append(syllables[i])
        values += [nxt[:n] if nxt and len(nxt) >= n else "]" for n in (1, 2, 3)]
        values.append(nxt or "]")
        return values

    def node_index(self, node):
        """The node's rules by (feature, value), first position each, and
        the positions of its else rules: the walk's first applying rule is
        the earliest position among the syllable's values."""
        cache = self.__dict__.setdefault("indexes", {})
        if node not in cache:
            first, elses = {}, []
            for r in range(self.starts[node], self.starts[node + 1], 3):
                name, value = self.names[self.rules[r]], self.values[self.rules[r + 1]]
                if name == "else":
                    elses.append(r)
                elif name in self.FEATURES:
                    first.setdefault((name, value), r)
            cache[node] = (first, elses)
        return cache[node]

    def answer(self, values):
        node, else_node, nodes = 0, None, len(self.starts) - 1
        for _ in range(4 * nodes + 16):
            default, child = None, None
            first, elses = self.node_index(node)
            hits = [first[(name, values[k])] for k, name in enumerate(self.FEATURES) if (name, values[k]) in first]
            applying = min(hits) if hits else None
            for r in elses:
                if applying is not None and r > applying:
                    break
                target = self.rules[r + 2]
                if target >= 0:
                    default = target
                else:
                    else_node = -target
            if applying is not None:
                target = self.rules[applying + 2]
                if target >= 0:
                    return self.outputs[target]
                child = -target
            if child is not None:
                node = child
            elif default is not None:
                return self.outputs[default]
            elif else_node is not None:
                node = else_node
            else:
                return "FAIL"
        return "FAIL"

    def process(self, word):
        if not self.loaded:
            return None
        syllables = self.syllables(word)
        codes = ""
        for i in range(len(syllables)):
            a = self.answer(self.features(syllables, i))
            if a == "FAIL":
                return None
            if a != "NULL":
                codes += a
        codes = codes[:4000]
        if not codes:
            return None
        while "999" in codes:
            codes = codes.replace("999", "99", 1)
        if codes.startswith("99"):
            codes = codes[1:]
        form, filled, slot = self.graph_form(codes), "", 1
        for c in form:
            if c == " ":
                filled += c
                continue
            filled += ("N" if slot == 1 else "s" if slot == 2 else "") if c == "_" else c
            slot = slot % 3 + 1
        return bounded(self.letters_to_ks(filled), 10239)


# --- conversions ---------------------------------------------------------------
class Normaliser:
    def __init__(self, dictionary, transliterator, english, loanwords=None):
        self.d, self.t, self.english = dictionary, transliterator, english
        self.loanwords = loanwords or {}   # .get(small English word) -> its Hangul

    def enclose(self, reading):
        return MARK + bounded(reading, RESULT - 2) + MARK

    def phone_entry(self, n, table):
        for prefix, length in table:
            if n.startswith(prefix) and len(n) == length:
                return prefix
        return None

    def number(self, number, following):
        n = number.replace(b",", b"")
        builtin = self.phone_entry(n, PNUM)
        from_dictionary = self.phone_entry(n, self.d["pNUM"])
        prefix = from_dictionary if from_dictionary is not None else builtin
        counted = any(following.startswith(w) for w in NMD + self.d["nMD"])
        # a date written with full stops has a year of four digits
        if is_date(number, b".", 4):
            return self.enclose(date(number.split(b".")))
        if prefix is not None and not counted:
            if len(n) < 8:
                reading = pnumber(n)
            else:
                cut = 4 if len(n) == 8 else len(prefix)
                groups = [n[:cut], n[cut:len(n) - 4], n[len(n) - 4:]]
                reading = SPLIT.join(pnumber(g) for g in groups if g)
        elif len(n) > 16:
            reading = pnumber(n)
        elif (counted and len(number) <= 2 and not any(following.startswith(w) for w in PMD + self.d["pMD"])
              and not self.later_hour(number, following)):
            reading = knumber(number)
        else:
            reading = cnumber(number)
            if following.startswith(k("월")):
                reading = {k("육"): k("유"), k("십"): k("시")}.get(reading, reading)
        return self.enclose(reading)

    @staticmethod
    def later_hour(number, following):
        """13 and later before the clock's 시 (not 시간) read Sino-Korean."""
        return (following.startswith(k("시")) and not following.startswith(k("시간")) and 0 < len(number) <= 2
                and number.isdigit() and int(number) > 12)

    def find(self, pairs, key):
        for a, b in pairs:
            if same(a, key):
                return b
        return None

    def word(self, word, after_number):
        # a letter alone names a unit only after a number (5m, but M 사이즈)
        reading = None
        if after_number or len(word) > 1:
            reading = self.find(ABBREVIATION + self.d["abbreviation"], word)
        if reading is None:
            reading = self.find(ACRONYM + self.d["acronym"], word)
        capitals = len(word) >= 1 and all(0x41 <= c <= 0x5A for c in word)
        english = self.find(self.english, word)
        # a letter by itself is its name (S, X, m), not the word a; an
        # initialism of three letters or more in small letters is the
        # English word, where the lists or the lexicon hold one (hot)
        listed = any(same(w, word) for w in INITIALISM + self.d["initialism"])
        known = english is not None or (word.isalpha() and self.loanwords.get(word.lower()) is not None)
        if reading is None and (len(word) == 1 or (listed and (capitals or len(word) < 3 or not known))):
            reading = alphabet(word)
        if reading is None:
            reading = english
        # a run of capitals that no list reads is spelled (USB, DVD), and so
        # are letters without a vowel (www, http)
        if reading is None and (capitals or not any(c in b"aeiouyAEIOUY" for c in word)):
            reading = alphabet(word)
        # then the words of the pronunciation lexicon, in any case
        if reading is None and word.isalpha():
            reading = self.loanwords.get(word.lower())
        if reading is None:
            reading = self.t.process(word) if self.t else None
            if reading is None:
                reading = alphabet(word)
        return self.enclose(reading)

    @staticmethod
    def classify(run):
        def chars(text):
            return {bytes([c]) for c in text}
        digits = chars(b"0123456789")
        letters = chars(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
        joiners = {b"-", b"~", b"\xa1\xad"}
        table = {0: [(chars(b"-"), 1), (digits, 3)], 1: [(digits, 2)], 2: [(digits | chars(b",."), 2)],
                 3: [(digits | chars(b",."), 3), (letters, 8), (joiners, 4), (chars(b":"), 5), (chars(b"/"), 6)],
                 4: [(digits, 4), (joiners, 7)], 5: [(digits, 5)], 6: [(digits, 6), (chars(b"/"), 9)],
                 7: [(digits | chars(b"-"), 7)], 8: [(letters, 8)], 9: [(digits | chars(b"/"), 9)]}
        state, i = 0, 0
        while i < len(run):
            width = 2 if run[i] >= 0x80 else 1
            if i + width > len(run):
                return -1
            char = run[i:i + width]
            nxt = next((target for members, target in table[state] if char in members), -1)
            if nxt < 0:
                return -1
            state = nxt
            i += width
        return state

    @staticmethod
    def default(run):
        kept = bytes(c for c in run if is_digit(c) or is_letter(c) or c == 0x2E)
        return b"".join(PNUMBER[c - 48] if is_digit(c) else ALPHABET[(c & 0xDF) - 65] if is_letter(c) else b""
                        for c in kept)

    def symbols(self, run):
        reading = self.find(SYMBOLS + self.d["symbols"], run)
        if reading is not None:
            return self.enclose(reading)
        # words joined by hyphens, ampersands, colons or an e-mail address's
        # @ (doc-debian, Q&A, 32-bit, libc6, -request, debian-, ways:,
        # user@lists, org:ddp-team): a word of letters as a word and its
        # digits one by one, a number Sino-Korean, a hyphen or a colon a
        # split, & 앤, @ 앳 as a word of its own
        m = JOINED_WORDS.fullmatch(run)
        if m and len(run) - len(run.lstrip(b"-")) + len(m.group(1)) < RESULT and re.search(rb"[A-Za-z]", run):
            out = b""
            for part in re.findall(rb"[A-Za-z]+[0-9]*|[0-9]+(?:\.[0-9]+)*|&|-|@|:", m.group(1)):
                if part in (b"-", b":"):
                    out += SPLIT
                elif part == b"&":
                    out += k("앤")
                elif part == b"@":
                    out += SPLIT + k("앳") + SPLIT
                elif part[:1].isdigit():
                    out += sino_or_digits(part)
                else:
                    # letters before digits are spelled unless the lists or
                    # the lexicon read them as a word
                    word = part.rstrip(b"0123456789")
                    known = self.find(self.english, word) is not None or self.loanwords.get(word.lower()) is not None
                    spelled = len(word) < len(part) and not known
                    out += (alphabet(word) if spelled else self.word(word, False)[1:-1]) + pnumber(part[len(word):])
            return self.enclose(out)
        # a colon or semicolon after a run ends the phrase (2014-02-11:)
        if len(run) > 1 and run[-1:] in (b":", b";"):
            run = run[:-1]
        state = self.classify(run) if run else -1
        if state == 2:
            reading = k("마이너스") + sino_or_digits(run[1:])
        elif state == 4:
            for joiner in (b"-", b"~", b"\xa1\xad"):
                if joiner in run:
                    a, _, b = run.partition(joiner)
                    break
            phone = any(a.startswith(p) and n == len(a) + len(b) for p, n in PNUM + self.d["pNUM"])
            # a range runs upwards; a second number below the first is a
            # number of its own (FIPS 151-2)
            downwards = leading_value(b) < leading_value(a)
            reading = (pnumber(a) + SPLIT + pnumber(b)) if phone else \
                sino_or_digits(a) + (SPLIT if downwards else k("에서")) + sino_or_digits(b)
        elif state == 5:
            h, _, m = run.partition(b":")
            time = len(h) <= 2 and len(m) == 2 and int(h) <= 24 and int(m) <= 59
            if time:
                reading = (knumber(h) if 1 <= int(h) <= 12 else cnumber(h)) + k("시")
                if m != b"00":
                    reading += cnumber(m) + k("분")
            else:
                reading = sino_or_digits(h) + k("대") + sino_or_digits(m)
        elif state == 6:
            a, _, b = run.partition(b"/")
            reading = sino_or_digits(b) + k("분의") + sino_or_digits(a)
        elif state == 7 and is_date(run, b"-", 4):
            reading = date(run.split(b"-"))
        elif state == 7:
            reading, i = b"", 0
            while i < len(run):
                c = run[i]
                if c >= 0x80:
                    reading += SPLIT
                    i += 2
                    continue
                reading += PNUMBER[c - 48] if is_digit(c) else SPLIT if c in b"-~" else b""
                i += 1
        elif state == 9:
            groups = run.split(b"/")
            if is_date(run, b"/", 1):
                reading = date(groups)
            else:
                reading = SPLIT.join(sino_or_digits(g) for g in groups)
        elif state == 8:
            cut = next(i for i, c in enumerate(run) if is_letter(c))
            number, word = self.number(run[:cut], run[cut:]), self.word(run[cut:], True)
            return number + word if len(number) + len(word) <= RESULT else number
        else:
            reading = self.default(run)
        return self.enclose(reading)

    # --- the driver ------------------------------------------------------------
    def preprocess(self, text):
        out = bytearray()
        state, run, pending, saved = "SEP", b"", None, b""

        def append_whole(result):
            if len(out) + len(result) <= OUT:
                out.extend(result)

        def append_text(t):
            out.extend(bounded(t, OUT - len(out)))

        # the run that comes next follows a number directly or after blanks
        blanks_after_number = False

        def convert(kind, r, after_number):
            if kind == "text":
                append_text(r)
            elif kind == "words":
                append_whole(self.word(r, after_number))
            elif kind == "symbols":
                append_whole(self.symbols(r))
            else:
                append_whole(self.number(r, b""))

        def finish(kind):
            nonlocal pending, saved, blanks_after_number
            after_number = pending is not None or blanks_after_number
            blanks_after_number = pending is not None and kind == "text" and run != b"" and run.strip(b" ") == b""
            if pending is not None:
                append_whole(self.number(pending, run))
                if state == "HANGUL":
                    append_text(saved)
                    saved = b""
                pending = None
            convert(kind, run, after_number)

        def kind_of(s):
            return {"LETTERS": "words", "NUMBER": "number", "SYMBOLS": "symbols"}.get(s, "text")

        def cls_of(i):
            a = text[i]
            b = text[i + 1] if i + 1 < len(text) else 0
            if a < 0x80:
                return "ascii"
            if 0xB0 <= a <= 0xC8 and 0xA1 <= b <= 0xFE:
                return "hangul"
            if (0xA1 <= a <= 0xAC or 0xCA <= a <= 0xFD) and 0xA1 <= b <= 0xFE:
                return "symbol"
            if 0x81 <= a <= 0xC8 and 0x41 <= b <= 0xFE:
                return "hangul"
            return "other"

        def continues(cls, c):
            if state == "SEP":
                return cls == "ascii" and c in b" '\"."
            if state == "LETTERS":
                return cls == "ascii" and is_letter(c)
            if state == "NUMBER":
                return cls == "ascii" and (c in b",." or is_digit(c))
            if state == "SYMBOLS":
                return not (cls == "hangul" or (cls == "ascii" and c in b" ,"))
            if state == "HANGUL":
                return cls == "hangul"
            return False

        def ends_word(i):
            # Full stops, question and exclamation marks up to a blank or
            # the end belong to no symbol run.
            if text[i] not in b".?!":
                return False
            while i < len(text) and text[i] in b".?!":
                i += 1
            return i == len(text) or text[i] == 0x20

        i = 0
        while i < len(text):
            c = text[i]
            if c == 0x0A:
                i += 1
                continue
            cls = cls_of(i)
            width = 2 if cls == "symbol" else 1
            char = text[i:i + width]
            if state != "TRAIL" and len(run) + (2 if cls == "hangul" else width) > MAX_RUN and continues(cls, c):
                finish(kind_of(state))
                run = b""
            ascii_ = cls == "ascii"
            ends_mark = run[-1:] in (b",", b".")
            action, nxt = None, None
            if state == "SEP":
                if ascii_ and c in b" '\".":
                    action, nxt = "add", "SEP"
                elif ascii_ and is_letter(c):
                    action, nxt = "text", "LETTERS"
                elif ascii_ and is_digit(c):
                    action, nxt = "text", "NUMBER"
                elif cls == "hangul":
                    # a comma or a quotation mark between a number and the
                    # word after it: the word is no counter of it
                    if pending is not None and run.strip(b" ") != b"":
                        append_whole(self.number(pending, b""))
                        pending = None
                    if pending is not None:
                        saved = run
                    else:
                        finish("text")
                    action, nxt = "start", "TRAIL"
                else:
                    action, nxt = "text", "SYMBOLS"
            elif state == "LETTERS":
                if ascii_ and is_letter(c):
                    action, nxt = "add", "LETTERS"
                elif ascii_ and c in b" ,.?!\"":
                    action, nxt = "words", "SEP"
                elif ascii_ and is_digit(c):
                    action, nxt = "add", "SYMBOLS"
                elif cls == "hangul":
                    action, nxt = "words", "TRAIL"
                elif cls == "symbol":
                    action, nxt = "words", "SYMBOLS"
                else:
                    action, nxt = "add", "SYMBOLS"
            elif state == "NUMBER":
                if ascii_ and (c in b",." or is_digit(c)):
                    action, nxt = "add", "NUMBER"
                elif c == 0x20 and ends_mark and spaced_date_stop(text, i - 1):
                    # the blanks of a date (2024. 12. 28.) are part of its number
                    i += 1
                    continue
                elif ascii_ and c in b" '\"":
                    action, nxt = "pend", "SEP"
                elif ascii_ and is_letter(c):
                    action, nxt = ("pend", "SEP") if ends_mark else ("add", "SYMBOLS")
                elif cls == "hangul":
                    action, nxt = "pend", "SEP" if ends_mark else "TRAIL"
                elif ascii_ and c == 0x25:
                    action, nxt = "pend", "SYMBOLS"
                else:
                    action, nxt = "add", "SYMBOLS"
            elif state == "SYMBOLS":
                if ascii_ and (c in b" ," or ends_word(i)):
                    action, nxt = "symbols", "SEP"
                elif cls == "hangul":
                    action, nxt = "symbols", "TRAIL"
                else:
                    action, nxt = "add", "SYMBOLS"
            elif state == "TRAIL":
                run += text[i:i + 1]
                state = "HANGUL"
                i += 1
                continue
            else:
                if cls == "hangul":
                    action, nxt = "add", "TRAIL"
                elif ascii_ and c in b" .,":
                    action, nxt = "text", "SEP"
                elif c == 0x2D and i + 1 < len(text) and is_digit(text[i + 1]):
                    # a hyphen right after a word joins a number to it, which
                    # becomes a word of its own (코로나-19)
                    finish("text")
                    append_text(b"\x1b")
                    run, state = b"", "SEP"
                    i += 1
                    continue
                elif ascii_ and is_letter(c):
                    action, nxt = "text", "LETTERS"
                elif ascii_ and is_digit(c):
                    action, nxt = "text", "NUMBER"
                else:
                    action, nxt = "text", "SYMBOLS"
            if action == "add":
                run += char
            elif action == "start":
                run = char
            elif action == "pend":
                if ends_mark:
                    pending, run, state = run[:-1], run[-1:], nxt
                    continue
                pending, run = run, char
            else:
                finish(action)
                run = char
            state = nxt
            i += width
        after_number = pending is not None or blanks_after_number
        if pending is not None:
            append_whole(self.number(pending, run))
            append_text(saved)
        if run:
            convert(kind_of(state), run, after_number)
        filtered, i = bytearray(), 0
        while i < len(out):
            c = out[i]
            if 0x81 <= c <= 0xC8:
                if i + 1 < len(out) and out[i + 1] >= 0x41:
                    filtered += out[i:i + 2]
                    i += 2
                else:
                    i += 1
                continue
            if c in (0x0C, 0x1B, 0x20):
                filtered.append(c)
            i += 1
        return bytes(filtered)


ENTITIES = [(b"&nbsp;", b" "), (b"&lt;", b"<"), (b"&gt;", b">"), (b"&amp;", b"&"), (b"&apos;", b"'"),
            (b"&quot;", b'"')] + [(b"&#%d;" % n, bytes([n])) for n in (33, 34, 35, 36, 37, 38, 39, 40, 41, 44, 45, 46)]


def remove_xml(text):
    while True:
        for entity, char in ENTITIES:
            if entity in text:
                text = text.replace(entity, char, 1)
                break
        else:
            return text


def read_english(path):
    rows = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.startswith("#") or not line.strip():
                continue
            word, _, reading = line.rstrip("\n").partition("\t")
            rows.append((word.encode(), reading.encode("cp949")))
    return rows


def main():
    normaliser = Normaliser(Dictionary(""), None, [])
    for line in sys.stdin.buffer:
        number = line.strip()
        reading = normaliser.number(number, b"")
        sys.stdout.write(reading.strip(MARK).decode("cp949") + "\n")


if __name__ == "__main__":
    main()

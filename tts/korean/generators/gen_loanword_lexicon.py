#!/usr/bin/env python3
"""Writes the Korean front end's table of English words read from their
pronunciation: the phones that flite's English lexicon gives each word of a
word list (cmulex_phones writes them) turned into Hangul by the loanword
orthography's rules for English, and the established forms of a few words
whose usual spelling is not what the rules give (data/loanword_forms.tsv).

The rules, as the orthography gives them for English sounds:
  - p t k: a final after a short vowel at the end of a word or before a
    consonant other than l r m n (gap 갭, act 액트); else they take ㅡ
    (cape 케이프, desk 데스크, apple 애플); ts and dz read 츠 and 즈;
  - b d g, f v th dh s z: ㅡ before a consonant and at the end;
  - sh: 시 at the end, 슈 before a consonant, 샤 섀 셔 셰 쇼 슈 시 before a
    vowel; zh, ch and jh: 지 치 지 before a consonant and at the end;
  - m n ng: finals; l: a final, and ㄹㄹ before a vowel or a nasal inside a
    word except after m and n (slide 슬라이드, film 필름, Hamlet 햄릿);
  - r: only before a vowel; after ɛ ɪ ʊ and the diphthongs ending in them
    a vowel 어 stands for it (share 셰어, fire 파이어);
  - the vowels by the orthography's table, u after t d n spelled u or ew
    with its j (new 뉴, student 스튜던트), which American English drops,
    glides joined with their vowel (wa 와, we 웨, wi 위, wo 워, ya 야 ...),
    and after a consonant kw gw hw make one syllable (쿼 궈 훠), others two
    (swing 스윙); a consonant before y joins it (computer 컴퓨터).
The spelling settles what the phones leave open: ɑ spelled o is 오 (top
톱, jogging 조깅), an unstressed vowel spelled i is 이 (muffin 머핀) and one
spelled a at the end of the word 아 (mocha 모카, safari 사파리), and one
spelled e before a final t or m 에 (helmet 헬멧, modem 모뎀) and before a
final s 이 (sickness 시크니스).
A compound of two words that stand alone is written as its elements are
written alone (backup 백업, headlight 헤드라이트), where the phones of the
two are the compound's own (see compound_parts).

Output: LoanwordTables.cpp (declared in LoanwordLexicon.h), the words (small letters, ascending) and their
readings in EUC-KR as one text of NUL-ended pairs with an index.

Usage: gen_loanword_lexicon.py <phones> <forms> <English words> <word list> <output .cpp>
(the normaliser's English words, data/english_words.tsv, and the word list
cmulex_phones read, whose words in small letters may be the elements of
compounds)
"""
import sys

from gen_normalisation import c_string

VOWELS = {"aa": "ㅏ", "ae": "ㅐ", "ah": "ㅓ", "ao": "ㅗ", "aw": "ㅏㅜ", "ax": "ㅓ", "ay": "ㅏㅣ", "eh": "ㅔ",
          "er": "ㅓ", "ey": "ㅔㅣ", "ih": "ㅣ", "iy": "ㅣ", "ow": "ㅗ", "oy": "ㅗㅣ", "uh": "ㅜ", "uw": "ㅜ"}
SHORT = {"ae", "eh", "ih", "uh", "ah", "ax", "aa"}
# the vowel after w, and after y, as one letter
W_VOWEL = {"aa": "ㅘ", "ay": "ㅘ", "aw": "ㅘ", "ae": "ㅙ", "ah": "ㅝ", "ax": "ㅝ", "ao": "ㅝ", "er": "ㅝ", "ow": "ㅝ", "eh": "ㅞ",
           "ey": "ㅞ", "ih": "ㅟ", "iy": "ㅟ", "uh": "ㅜ", "uw": "ㅜ"}
Y_VOWEL = {"aa": "ㅑ", "ae": "ㅒ", "ah": "ㅕ", "ax": "ㅕ", "er": "ㅕ", "eh": "ㅖ", "ey": "ㅖ", "ao": "ㅛ",
           "ow": "ㅛ", "uh": "ㅠ", "uw": "ㅠ", "ih": "ㅣ", "iy": "ㅣ"}
# the vowel after sh (샤 섀 셔 셰 쇼 슈)
SH_VOWEL = dict(zip("ㅏㅐㅓㅔㅗㅜ", "ㅑㅒㅕㅖㅛㅠ"))
ONSET = {"p": "ㅍ", "t": "ㅌ", "k": "ㅋ", "b": "ㅂ", "d": "ㄷ", "g": "ㄱ", "f": "ㅍ", "v": "ㅂ", "th": "ㅅ",
         "dh": "ㄷ", "s": "ㅅ", "z": "ㅈ", "sh": "ㅅ", "zh": "ㅈ", "ch": "ㅊ", "jh": "ㅈ", "m": "ㅁ", "n": "ㄴ",
         "ng": "ㅇ", "l": "ㄹ", "r": "ㄹ", "hh": "ㅎ"}
CODA = {"p": "ㅂ", "t": "ㅅ", "k": "ㄱ", "m": "ㅁ", "n": "ㄴ", "ng": "ㅇ", "l": "ㄹ"}
# the vowel a consonant takes where no vowel follows it
ALONE = {"sh": "ㅣ", "ch": "ㅣ", "jh": "ㅣ", "zh": "ㅣ"}
R_VOWEL = {"eh", "ih", "uh", "ay", "aw"}

INITIALS = "ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ"
MEDIALS = "ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ"
FINALS = " ㄱㄲㄳㄴㄵㄶㄷㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅄㅅㅆㅇㅈㅊㅋㅌㅍㅎ"


class Syllable:
    def __init__(self, onset, vowel):
        self.onset, self.vowel, self.coda, self.short = onset, vowel, "", False

    def text(self):
        return chr(0xAC00 + (INITIALS.index(self.onset) * 21 + MEDIALS.index(self.vowel)) * 28 +
                   FINALS.index(self.coda or " "))


def vowel_letters(word):
    """The runs of vowel letters of the spelling; ew where no vowel follows
    is one (new, news)."""
    runs, run = [], ""
    for k, c in enumerate(word):
        if c in "aeiouy" or (c == "w" and run.endswith("e") and word[k + 1:k + 2] not in tuple("aeiouy")):
            run += c
        elif run:
            runs.append(run)
            run = ""
    if run:
        runs.append(run)
    return runs


def hangul(word, phones):
    """The Hangul of a word's phones; None when the phones are none."""
    base = [p.rstrip("012") for p in phones]
    is_vowel = [p in VOWELS for p in base]
    vowel_count = sum(is_vowel)
    runs = vowel_letters(word)
    if len(runs) == vowel_count + 1 and word.endswith("e") and runs[-1] == "e":
        runs.pop()  # a silent e (olive)
    spelled = runs if len(runs) == vowel_count else None
    out = []
    n = len(base)
    k = 0
    vowel_index = 0
    last_run = ""

    def followed_by_vowel(j):
        if j < n and is_vowel[j]:
            return True
        return j + 1 < n and base[j] in ("w", "y") and is_vowel[j + 1]

    def open_last():
        return out and not out[-1].coda

    def vowel(j):
        """The letters of the vowel phone at j, as its spelling reads it."""
        nonlocal vowel_index, last_run
        p = base[j]
        letters = VOWELS[p]
        run = spelled[vowel_index] if spelled else ""
        last_run = run
        vowel_index += 1
        if p == "aa" and "o" in run and "a" not in run:
            return "ㅗ"
        if p == "ax" and run == "i":
            return "ㅣ"
        if p == "ax" and run == "a" and j == n - 1 and word.endswith("a"):
            return "ㅏ"
        if p in ("ax", "ih") and run == "e" and j == n - 2 and base[n - 1] in ("t", "m"):
            return "ㅔ"
        if p in ("ax", "ih") and run == "e" and j == n - 2 and base[n - 1] == "s":
            return "ㅣ"  # -ness -less -ress (sickness 시크니스)
        return letters

    while k < n:
        p = base[k]
        if is_vowel[k]:
            v = vowel(k)
            out.append(Syllable("ㅇ", v[0]))
            # a vowel right after another is no short one (diet 다이어트)
            out[-1].short = p in SHORT and not (k > 0 and is_vowel[k - 1])
            if len(v) > 1:
                out.append(Syllable("ㅇ", v[1]))
            k += 1
            continue
        nxt = base[k + 1] if k + 1 < n else None
        # ts dz where no vowel follows
        if p in ("t", "d") and nxt in ("s", "z") and not followed_by_vowel(k + 2):
            out.append(Syllable("ㅊ" if p == "t" else "ㅈ", "ㅡ"))
            k += 2
            continue
        # glides
        if p in ("w", "y") and followed_by_vowel(k + 1):
            v = base[k + 1]
            table = W_VOWEL if p == "w" else Y_VOWEL
            letter = table.get(v)
            if letter is None:
                out.append(Syllable("ㅇ", "ㅜ" if p == "w" else "ㅣ"))
                k += 1
                continue
            rest = VOWELS[v][1:]
            onset = "ㅇ"
            joins = out and out[-1].vowel == "ㅡ" and not out[-1].coda and (
                p == "y" or (p == "w" and out[-1].onset in "ㅋㄱㅎ"))
            if joins:
                onset = out.pop().onset
            if p == "y" and onset == "ㅅ":
                letter = {"ㅑ": "ㅑ"}.get(letter, letter)
            out.append(Syllable(onset, letter))
            out[-1].short = v in SHORT
            if rest:
                out.append(Syllable("ㅇ", rest))
            vowel(k + 1)
            k += 2
            continue
        if p in ("w", "y"):
            out.append(Syllable("ㅇ", "ㅜ" if p == "w" else "ㅣ"))
            k += 1
            continue
        if followed_by_vowel(k + 1):
            # an onset
            if p == "l" and out and k > 0 and base[k - 1] not in ("m", "n") and open_last():
                out[-1].coda = "ㄹ"
            if p == "ng":
                if open_last():
                    out[-1].coda = "ㅇ"
                k += 1
                continue
            onset = ONSET[p]
            j = k + 1
            if j < n and is_vowel[j]:
                v = base[j]
                letter = vowel(j)
                if p == "sh":
                    letter = SH_VOWEL.get(letter[0], letter[0]) + letter[1:]
                elif p in ("t", "d", "n") and v == "uw" and ("u" in last_run or "ew" in last_run) and \
                        "oo" not in last_run and "ou" not in last_run:
                    letter = "ㅠ"  # the orthography's ju after t d n (new 뉴, tube 튜브)
                out.append(Syllable(onset, letter[0]))
                out[-1].short = v in SHORT
                if len(letter) > 1:
                    out.append(Syllable("ㅇ", letter[1]))
                k += 2
            else:
                out.append(Syllable(onset, "ㅡ"))
                k += 1
            continue
        # no vowel follows
        if p == "r":
            prev = base[k - 1] if k > 0 else None
            if prev in R_VOWEL:
                out.append(Syllable("ㅇ", "ㅓ"))
            k += 1
            continue
        if p == "hh":
            out.append(Syllable("ㅎ", "ㅡ"))
            k += 1
            continue
        after_vowel = k > 0 and (is_vowel[k - 1] or base[k - 1] in ("w", "y")) and open_last()
        if p in ("p", "t", "k"):
            if after_vowel and out[-1].short and nxt not in ("l", "r", "m", "n"):
                out[-1].coda = CODA[p]
            else:
                out.append(Syllable(ONSET[p], "ㅡ"))
        elif p in ("m", "n", "ng"):
            if open_last() and not (out[-1].vowel == "ㅡ" and out[-1].onset == "ㅇ"):
                out[-1].coda = CODA[p]
            else:
                out.append(Syllable(ONSET[p] if p != "ng" else "ㅇ", "ㅡ"))
                if p == "ng":
                    out[-1].coda = "ㅇ"
                    out[-1].onset = "ㅇ"
        elif p == "l":
            if open_last():
                out[-1].coda = "ㄹ"
                if nxt in ("m", "n") and not followed_by_vowel(k + 2):
                    out.append(Syllable("ㄹ", "ㅡ"))
            else:
                out.append(Syllable("ㄹ", "ㅡ"))
        else:
            out.append(Syllable(ONSET[p], ALONE.get(p, "ㅡ")))
        k += 1
    if not out:
        return None
    return "".join(s.text() for s in out)


def syllabic_l(phones, word):
    """A schwa between a consonant and an l that no vowel follows, spelled
    le, is no syllable of its own (apple 애플, table 테이블)."""
    if not word.endswith("le"):
        return phones
    base = [p.rstrip("012") for p in phones]
    out = []
    for k, p in enumerate(phones):
        if (base[k] == "ax" and 0 < k and base[k - 1] not in VOWELS and k + 1 < len(base) and
                base[k + 1] == "l" and (k + 2 == len(base) or base[k + 2] not in VOWELS)):
            continue
        out.append(p)
    return out


def r_before_vowel(phones):
    """An r-coloured vowel before another vowel is the vowel and an r that
    begins the next syllable (gallery 갤러리, directory 디렉터리)."""
    out = []
    for k, p in enumerate(phones):
        following = phones[k + 1].rstrip("012") if k + 1 < len(phones) else None
        if p.rstrip("012") == "er" and following in VOWELS:
            out += ["ah" + p[2:], "r"]
        else:
            out.append(p)
    return out


def reading(phones, word):
    return hangul(word, r_before_vowel(syllabic_l(phones, word)))


def ks_x_1001(text):
    """The text in EUC-KR, or None when a syllable lies outside KS X 1001
    (Python's codec writes those as eight-byte letter sequences)."""
    try:
        encoded = text.encode("euc_kr")
    except UnicodeEncodeError:
        return None
    return encoded if len(encoded) == 2 * len(text) else None


def read_phones(path):
    """The phones cmulex_phones wrote, by word."""
    phones = {}
    with open(path, encoding="ascii") as source:
        for line in source:
            word, _, text = line.rstrip("\n").split("\t")
            phones[word] = text.split()
    return phones


def read_forms(path):
    """The established forms, by word."""
    forms = {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            if line.startswith("#") or not line.strip():
                continue
            word, _, text = line.rstrip("\n").partition("\t")
            if not word.isalpha() or not word.islower() or not text:
                sys.exit("%s:%d: a word of small letters, a tab and its Hangul" % (path, number))
            forms[word] = text
    return forms


def bare(phones):
    return [p.rstrip("012") for p in phones]


def stressed(phones, marks):
    """Whether the phones hold a vowel of a stress among marks ("1" primary,
    "2" secondary)."""
    return any(p[-1:] in marks and p[:-1] in VOWELS for p in phones)


# Prefixes and suffixes of English derivation that the word list also holds
# as words or abbreviations: a word made with them is no compound of two
# words that stand alone (unable, socialism, ulcerate).
PREFIXES = {"an", "co", "con", "de", "dis", "ex", "in", "mis", "non", "pre", "pro", "re", "sub", "un"}
SUFFIXES = {"ability", "able", "al", "ally", "ant", "ants", "at", "ate", "ates", "ed", "er", "ers", "ess", "ic",
            "ics", "ing", "ism", "isms", "ist", "ists", "ity", "ly", "on", "tic", "tics"}
# The second elements that begin with a vowel: the particles of compounds
# made from phrasal verbs (backup, takeover, runaway). Other words that
# begin with a vowel join a word before them as endings more often than
# as compounds (refuse, solaced).
PARTICLES = {"about", "around", "away", "in", "off", "offs", "on", "out", "outs", "over", "overs", "up", "upon",
             "ups"}


def compound_parts(word, phones, common):
    """The two words a compound is made of (backup: back, up), or None: a
    split of the spelling into two words of the list, each of two letters or
    more and written in small letters in the word list (common), whose phones together are the word's own, vowel for vowel, the
    first with the compound's main stress and the second with a stress of
    its own (which a prefix such as un- or dis-, or a suffix such as -ing or
    -er, lacks where the lexicon marks it), neither of them a prefix or a
    suffix, and the second a particle where it begins with a vowel."""
    whole = phones[word]
    for k in range(2, len(word) - 1):
        head, tail = word[:k], word[k:]
        if head not in common or tail not in common or head in PREFIXES or tail in SUFFIXES or \
                (tail[0] in "aeiou" and tail not in PARTICLES):
            continue
        cut = len(phones[head])
        if bare(phones[head]) + bare(phones[tail]) == bare(whole) and stressed(whole[:cut], "1") and \
                stressed(whole[cut:], "12"):
            return head, tail
    return None


def word_reading(word, phones, forms, common, listed=None):
    """The Hangul of a word of the list: its established form; a compound's
    elements each as they are written alone (backup 백업, headlight
    헤드라이트), an element that the normaliser's English word list holds
    (listed) as that list reads it (database 데이터베이스); else the reading
    of its phones."""
    if word in forms:
        return forms[word]
    # A plural of a word the list holds is no compound of other words
    # (networks: network, not net and works).
    plural_of_listed = listed and any(word.endswith(end) and word[:-len(end)] in listed for end in ("s", "es"))
    parts = None if plural_of_listed else compound_parts(word, phones, common)
    if parts:
        readings = [(listed or {}).get(part) or word_reading(part, phones, forms, common, listed) for part in parts]
        if all(readings):
            return "".join(readings)
    return reading(phones[word], word)


def entry(word, phones, forms, common, listed=None):
    """(the Hangul, the Hangul in EUC-KR) that the table gives a word of
    small letters, or None when it leaves the word out."""
    if len(word) > 40 or (word not in forms and word not in phones):
        return None
    text = word_reading(word, phones, forms, common, listed)
    if not text:
        return None
    encoded = ks_x_1001(text)
    if encoded is None:
        return None  # a syllable outside KS X 1001: the word is left to the letter rules
    return text, encoded


def read_listed(path):
    """The readings of the normaliser's English word list, by word (a
    repeated word's first)."""
    listed = {}
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.startswith("#") or "\t" not in line:
                continue
            word, _, text = line.rstrip("\n").partition("\t")
            listed.setdefault(word, text)
    return listed


def read_common(path, phones):
    """The words of the word list written in small letters (no names, no
    abbreviations) that have phones."""
    with open(path, encoding="utf-8") as source:
        return {line.rstrip("\n") for line in source} & set(phones)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    phones, forms = read_phones(sys.argv[1]), read_forms(sys.argv[2])
    listed, common = read_listed(sys.argv[3]), read_common(sys.argv[4], phones)
    entries = []
    for word in sorted(set(phones) | set(forms)):
        found = entry(word, phones, forms, common, listed)
        if found is not None:
            entries.append((word,) + found)
    out = ["// Made by generators/gen_loanword_lexicon.py from flite's English lexicon.",
           '#include "LoanwordLexicon.h"', "",
           "// word NUL reading NUL, by ascending word.",
           "const char loanword_text_kr[] ="]
    offsets, at = [], 0
    for word, text, encoded in entries:
        offsets.append(at)
        out.append("    %s \"\\0\" %s \"\\0\"" % (c_string(word), c_string(text)))
        at += len(word) + len(encoded) + 2
    out[-1] += ";"
    out.append("const unsigned loanword_index_kr[] = {")
    for k in range(0, len(offsets), 12):
        out.append("    " + ", ".join(str(o) for o in offsets[k:k + 12]) + ",")
    out.append("};")
    out.append("const unsigned kLoanwordCount = %d;" % len(offsets))
    with open(sys.argv[5], "w", encoding="ascii") as target:
        target.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

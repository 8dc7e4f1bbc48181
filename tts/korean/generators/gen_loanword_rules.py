#!/usr/bin/env python3
"""Writes the transliteration rules of English words from the loanword
orthography: how the syllables of a Latin-letter word that no word list
knows are read in Hangul.

The front end divides a word into syllables by sonority and asks a decision
list for each syllable, by its letters and those of its neighbours. These
rules are general: every syllable that the division makes of the words of a
word list (wamerican) is read by English spelling (onsets, vowel letters
and digraphs, magic e, r after a vowel, silent letters) as the sounds of the
orthography's table for English, and the sounds are written as its rules
for English say:
  - p t k: a final after a short vowel, or before a consonant other than
    l r m n after a short vowel, is a final consonant (gap 갭, napkin
    냅킨); elsewhere it takes ㅡ (make 메이크, desk 데스크);
  - a vowel is short in a syllable that consonants close, its own or those
    at the head of the next syllable that begin no English word (lap.top
    랩톱, up.date 업데이트);
  - b d g, f v th s z: ㅡ before a consonant and at the end (land 랜드);
  - sh: 시 at the end, 슈 before a consonant; ch 치, j 지;
  - m n ng: finals; l: final ㄹ, and ㄹㄹ before a vowel inside a word
    (melon 멜론, play 플레이); r after a vowel is not written;
  - diphthongs by their parts (ai 아이, ei 에이, au 아우, oi 오이), ou 오;
  - w and y glides with the vowel (wa 와, we 웨, wi 위, wo 워, ya 야 ...);
    kw gw hw one syllable (quarter 쿼터), sw tw two (swing 스윙).
What a syllable reads can depend on its neighbours; those cases become
nodes that look at the next syllable (a final one, a silent e after it, a
liquid or nasal onset) and at the last letter of the previous one.

Output: the rule source that gen_translit_model.py compiles.

Usage: gen_loanword_rules.py <word list> <output rules>
"""
import re
import sys

VOWEL_LETTERS = "aeiouy"
CONSONANT_JAMO = "ㄱㄲㄳㄴㄵㄶㄷㄸㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅃㅄㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ"
VOWEL_JAMO = "ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ"
CODES = dict(zip(CONSONANT_JAMO + VOWEL_JAMO, "123456789ABCDEFGHIJKLMNOPQRSTU" + "abcdefghijklmnopqrstu"))

# --- the division of the front end --------------------------------------------


def sonority(c):
    if c in VOWEL_LETTERS:
        return 5
    if c == "w":
        return 4
    if c in "rl":
        return 3
    if c in "mn":
        return 2
    return 1


def syllables(word):
    """The syllables the front end divides a word into (its sonority rule)."""
    w = [c for c in word.lower() if "a" <= c <= "z"][:255]
    if not w:
        return []
    numbers, n = [], 1
    for k, c in enumerate(w):
        if k > 0 and sonority(c) < 5 and sonority(w[k - 1]) == 5:
            n += 1
        numbers.append(n)
    state, remembered = "coda", 5
    for k in range(len(w) - 1, -1, -1):
        c = sonority(w[k])
        if state == "coda":
            if c == 5:
                remembered, state = 5, "onset"
            else:
                numbers[k] -= 1
        elif c == 5:
            remembered = 5
        elif c <= remembered:
            remembered = c
        else:
            numbers[k] -= 1
            state = "coda"
    out, current = [], ""
    for k, c in enumerate(w):
        if k > 0 and numbers[k] != numbers[k - 1]:
            out.append(current)
            current = ""
        current += c
    out.append(current)
    return out


# --- English spelling to sounds -----------------------------------------------
# Consonant sounds: p b t d k g f v th dh s z sh zh ch j m n ng l r h w y.
# Vowel sounds: i e ae a o u uh er ei ai oi au ou ju.
SHORT = {"i", "e", "ae", "o", "uh", "u"}
ONSET_GRAPHS = [
    ("sch", ["s", "k"]), ("chr", ["k", "r"]), ("tch", ["ch"]), ("ch", ["ch"]), ("sh", ["sh"]),
    ("th", ["th"]), ("ph", ["f"]), ("wh", ["h", "w"]), ("wr", ["r"]), ("kn", ["n"]), ("gn", ["n"]),
    ("gh", ["g"]), ("qu", ["k", "w"]), ("ck", ["k"]), ("ps", ["s"]), ("x", ["z"]),
]
CODA_GRAPHS = [
    ("tch", ["ch"]), ("ght", ["t"]), ("gh", []), ("ck", ["k"]), ("ch", ["ch"]), ("sh", ["sh"]),
    ("th", ["th"]), ("ph", ["f"]), ("ng", ["ng"]), ("nk", ["ng", "k"]), ("mb", ["m"]), ("mn", ["m"]),
    ("x", ["k", "s"]), ("q", ["k"]), ("c", ["k"]), ("j", ["j"]),
]
SINGLE = {"b": "b", "c": "k", "d": "d", "f": "f", "g": "g", "h": "h", "j": "j", "k": "k", "l": "l", "m": "m",
          "n": "n", "p": "p", "q": "k", "r": "r", "s": "s", "t": "t", "v": "v", "w": "w", "x": "s", "z": "z"}
# Final syllables of a silent e ("ke" in ma.ke): the consonants close the
# syllable before, whose vowel is long.
SILENT_E = re.compile(r"^[b-df-hj-np-tv-xz]+e$")
SYLLABIC_L = re.compile(r"^([b-df-hj-np-tv-xz])\1?le$")
COMMON_SILENT_E = re.compile(r"^([bcdfgklmnpstvz]|[bcdfgkptz]l|th|ch|dg|ng)e$")


def read_letters(letters, graphs, vowel_after):
    """Consonant letters as sounds; doubled letters are one sound."""
    sounds, i = [], 0
    while i < len(letters):
        for graph, sound in graphs:
            if letters.startswith(graph, i):
                sounds += sound
                i += len(graph)
                break
        else:
            c = letters[i]
            if i + 1 < len(letters) and letters[i + 1] == c:
                i += 1
            following = letters[i + 1] if i + 1 < len(letters) else vowel_after
            if c == "c":
                sounds.append("s" if following and following in "eiy" else "k")
            elif c == "g":
                sounds.append("j" if following and following in "ei" and i == len(letters) - 1 else "g")
            else:
                sounds.append(SINGLE.get(c, c))
            i += 1
    return sounds


def split_syllable(s):
    i = 0
    while i < len(s) and s[i] not in VOWEL_LETTERS:
        i += 1
    onset = s[:i]
    # y before another vowel letter at the start of a syllable is a glide
    if i < len(s) - 1 and s[i] == "y" and s[i + 1] in "aeiou":
        onset += "y"
        i += 1
    if onset.endswith("q") and s[i:i + 1] == "u":
        onset += "u"
        i += 1
    j = i
    while j < len(s) and s[j] in VOWEL_LETTERS:
        j += 1
    nucleus, coda = s[i:j], s[j:]
    # w after a vowel letter belongs to it (aw ew ow)
    if coda.startswith("w") and nucleus:
        nucleus, coda = nucleus + "w", coda[1:]
    return onset, nucleus, coda


def vowel_units(nucleus, coda, position):
    """The vowel sounds of a syllable's vowel letters, in order. position:
    'final' (an open syllable at the word's end), 'silent-e' (before a
    final silent e), 'open' or 'closed'."""
    r = coda.startswith("r")
    graphs = [
        ("eau", "ou"), ("igh", "ai"), ("augh", "o"), ("ough", "o"), ("ai", "ei"), ("ay", "ei"), ("au", "o"),
        ("aw", "o"), ("ea", "e" if coda.startswith("d") else "ii"), ("ee", "ii"), ("ei", "ei"),
        ("ey", "ii" if position == "final" else "ei"), ("ie", "ai" if position == "final" else "ii"),
        ("oa", "ou"), ("oe", "ou"), ("oi", "oi"), ("oy", "oi"), ("oo", "u" if coda.startswith("k") else "uu"),
        ("ou", "au"), ("ow", "ou" if position == "final" else "au"), ("ue", "uu"), ("ui", "uu"), ("ew", "ju"),
        ("eu", "ju"), ("ya", "ya"),
    ]
    whole = nucleus + ("gh" if coda.startswith("gh") else "")
    units, i = [], 0
    while i < len(nucleus):
        for graph, sound in graphs:
            if whole.startswith(graph, i):
                if r and sound in ("ii", "ei") and i + len(graph) >= len(nucleus):
                    sound = "ie"  # ear, air: 이어, 에어
                units.append(sound)
                i += len(graph)
                break
        else:
            v = nucleus[i]
            alone = len(nucleus) == 1 or (len(nucleus) == 2 and nucleus[1] == "w")
            if alone and v == "w":
                v = "u"
            last = i == len(nucleus) - 1
            if not alone:
                # a vowel letter beside another that makes no digraph with
                # it is read on its own (pi.a.no, ra.di.o)
                units.append({"a": "a", "e": "ii" if not last else "e", "i": "i", "o": "ou", "u": "uu",
                              "y": "i", "w": "uu"}[v])
            elif r and position in ("closed", "final"):
                units.append({"a": "a", "e": "er", "i": "er", "o": "o", "u": "er", "y": "er"}[v])
            elif v == "a" and re.match(r"^l(l|k|t)", coda):
                units.append("o")
            elif position == "closed":
                units.append({"a": "ae", "e": "e", "i": "i", "o": "o", "u": "uh", "y": "i"}[v])
            elif position == "silent-e":
                units.append({"a": "ei", "e": "ii", "i": "ai", "o": "ou", "u": "ju", "y": "ai"}[v])
            elif position == "final":
                units.append({"a": "a", "e": "ii", "i": "ii", "o": "ou", "u": "ju", "y": "ii"}[v])
            else:
                units.append({"a": "a", "e": "e", "i": "i", "o": "ou", "u": "ju", "y": "ai"}[v])
            i += 1
    return units


# --- sounds to Hangul, by the orthography ------------------------------------
ONSET_JAMO = {"p": "ㅍ", "b": "ㅂ", "t": "ㅌ", "d": "ㄷ", "k": "ㅋ", "g": "ㄱ", "f": "ㅍ", "v": "ㅂ", "th": "ㅅ",
              "dh": "ㄷ", "s": "ㅅ", "z": "ㅈ", "sh": "ㅅ", "zh": "ㅈ", "ch": "ㅊ", "j": "ㅈ", "m": "ㅁ", "n": "ㄴ",
              "ng": "ㅇ", "l": "ㄹ", "r": "ㄹ", "h": "ㅎ"}
VOWEL_JAMO_OF = {"i": "ㅣ", "ii": "ㅣ", "e": "ㅔ", "ae": "ㅐ", "a": "ㅏ", "o": "ㅗ", "u": "ㅜ", "uu": "ㅜ",
                 "uh": "ㅓ", "er": "ㅓ", "ou": "ㅗ", "ju": "ㅠ", "ya": "ㅑ"}
GLIDE_W = {"a": "ㅘ", "ae": "ㅙ", "e": "ㅞ", "i": "ㅟ", "ii": "ㅟ", "o": "ㅝ", "uh": "ㅝ", "er": "ㅝ", "u": "ㅜ",
           "uu": "ㅜ", "ou": "ㅝ", "ei": "ㅞ", "ai": "ㅘ"}
GLIDE_Y = {"a": "ㅑ", "ae": "ㅒ", "e": "ㅖ", "o": "ㅛ", "u": "ㅠ", "uu": "ㅠ", "ju": "ㅠ", "uh": "ㅕ", "er": "ㅕ",
           "i": "ㅣ", "ii": "ㅣ", "ou": "ㅛ", "ei": "ㅖ", "ai": "ㅑ"}
SECOND = {"ei": "ㅣ", "ai": "ㅣ", "oi": "ㅣ", "au": "ㅜ", "ie": "ㅓ"}
FIRST = {"ei": "e", "ai": "a", "oi": "o", "au": "a", "ie": "i"}
STOP_FINAL = {"p": "ㅂ", "t": "ㅅ", "k": "ㄱ"}
NASAL_FINAL = {"m": "ㅁ", "n": "ㄴ", "ng": "ㅇ", "l": "ㄹ"}


def free_consonant(sound, final):
    """A consonant without a vowel of its own: its syllable with ㅡ (or 이,
    유 for sh ch j at the end and before a consonant; a glide its vowel)."""
    if sound in ("w", "y"):
        return ["ㅇ", "ㅜ" if sound == "w" else "ㅣ"]
    if sound == "sh":
        return ["ㅅ", "ㅣ"] if final else ["ㅅ", "ㅠ"]
    if sound in ("ch", "j", "zh"):
        return [ONSET_JAMO[sound], "ㅣ"]
    return [ONSET_JAMO[sound], "ㅡ"]


def vowel_jamo(vowel, glide):
    """The jamo of a vowel sound after a glide (or none): the vowel and,
    for a diphthong, the vowel of the syllable that follows it (아이)."""
    if glide == "w":
        return GLIDE_W.get(vowel, "ㅝ"), None
    if glide == "y":
        return GLIDE_Y.get(vowel, "ㅣ"), None
    first = FIRST.get(vowel)
    return VOWEL_JAMO_OF[first if first else vowel], SECOND.get(vowel)


def write_syllable(onset, vowels, coda, final, next_onset, double_l):
    """Jamo of one syllable's sounds. next_onset: the first sound after the
    coda (None at the word's end); double_l: an l onset after a vowel, which
    also closes the syllable before (ㄹㄹ)."""
    out = []
    if double_l and onset[:1] == ["l"]:
        out.append("ㄹ")
    glide = None
    if onset and onset[-1] in ("w", "y"):
        glide = onset[-1]
        onset = onset[:-1]
    initial = "ㅇ"
    if onset:
        # all but the last onset consonant take a vowel of their own; a
        # consonant before l also closes with ㄹ (play 플레이)
        *rest, last = onset
        if glide == "w" and last not in ("k", "g", "h"):
            rest, last = onset, None
        for k, sound in enumerate(rest):
            out += free_consonant(sound, False)
            if (rest[k + 1:] + ([last] if last else []))[:1] == ["l"]:
                out.append("ㄹ")
        if last in ("w", "y"):
            out += free_consonant(last, False)
        elif last:
            initial = ONSET_JAMO[last]
    for k, vowel in enumerate(vowels):
        jamo, second = vowel_jamo(vowel, glide if k == 0 else None)
        out += [initial if k == 0 else "ㅇ", jamo]
        if second:
            out += ["ㅇ", second]
    last_vowel = vowels[-1]
    open_final = True  # the syllable written last can still take a final
    short = last_vowel in SHORT and not (glide and len(vowels) == 1) and last_vowel not in SECOND
    for k, sound in enumerate(coda):
        after = coda[k + 1] if k + 1 < len(coda) else next_onset
        end = k == len(coda) - 1 and final
        before = coda[k - 1] if k > 0 else None
        if sound in ("r", "h", "w", "y"):
            continue
        if sound in NASAL_FINAL and open_final:
            out.append(NASAL_FINAL[sound])
            open_final = False
            continue
        if sound in STOP_FINAL and open_final and short and (after is None or after not in ("l", "r", "m", "n")):
            out.append(STOP_FINAL[sound])
            open_final = False
            continue
        if sound in ("m", "n") and before == "l":
            # a nasal after l that no vowel follows: ㄹㄹ (film 필름)
            out += ["ㄹ", "ㅡ", NASAL_FINAL[sound]]
            continue
        if sound in ("l", "m", "n", "ng"):
            out += [ONSET_JAMO[sound], "ㅡ"]
            continue
        out += free_consonant(sound, end or after is None)
        open_final = False
    return out


def codes(jamo):
    return "".join(CODES[j] for j in jamo)


# Onsets English words begin with; any other run before a vowel (the p of
# na.pkin, the g of si.gnal) closes the syllable before it.
VALID_ONSETS = set("""b bl br c ch chr cl cr d dr dw f fl fr g gl gn gr gu h j k kl kn kr l m n p ph phl phr pl pr
ps qu r s sc sch scr sh shr sk sl sm sn sp sph spl spr squ st str sw t th thr tr ts tw v w wh wr x y z
ck tch dg""".split())


def split_onset(onset_letters, first):
    """(letters that close the syllable before, the onset proper)."""
    if first or not onset_letters:
        return "", onset_letters
    for k in range(len(onset_letters)):
        rest = onset_letters[k:]
        if k > 0 and onset_letters[k - 1:k + 1] in ("ch", "sh", "th", "ph", "ck", "gh", "wh"):
            continue  # a digraph stays whole
        # a doubled letter is one sound, wherever the division put it
        if rest in VALID_ONSETS or (len(rest) >= 2 and rest[0] == rest[1] and rest[1:] in VALID_ONSETS):
            return onset_letters[:k], rest
    return onset_letters[:-1], onset_letters[-1]


def closes_before(following):
    """Whether the next syllable begins with consonants that no English word
    begins with, the first of which close this syllable, whose vowel is then
    short (lap.top 랩톱, up.date 업데이트)."""
    return bool(following) and bool(split_onset(split_syllable(following)[0], False)[0])


def closing_prefix(syllable):
    """The two or three letters that tell a syllable beginning with closing
    consonants apart (pt of ptop, skt of sktop), or None."""
    for length in (2, 3):
        prefix = syllable[:length]
        if len(prefix) == length and not any(c in VOWEL_LETTERS for c in prefix) and closes_before(prefix + "a"):
            return prefix
    return None


def closing_codes(letters, next_sound):
    """Consonants that close the syllable before this one: a stop a final
    (napkin 냅킨) unless l r m n follow, anything else its ㅡ syllable."""
    out = []
    sounds = read_letters(letters, CODA_GRAPHS, None)
    for k, sound in enumerate(sounds):
        after = sounds[k + 1] if k + 1 < len(sounds) else next_sound
        if k == 0 and sound in STOP_FINAL and after not in ("l", "r", "m", "n"):
            out.append(STOP_FINAL[sound])
        elif k == 0 and sound in NASAL_FINAL:
            out.append(NASAL_FINAL[sound])
        elif sound in ONSET_JAMO and sound not in ("r", "h"):
            out += free_consonant(sound, False)
    return out


def read_syllable(s, ctx):
    """The letter codes a syllable reads as in its context, or None."""
    onset_letters, nucleus, coda_letters = split_syllable(s)
    final = ctx.next is None
    if not nucleus:
        # a syllable without a vowel letter (the w of w.hi.stle, nth): its
        # consonants with ㅡ
        sounds = [x for x in read_letters(onset_letters, ONSET_GRAPHS, None) if x in ONSET_JAMO or x in "wy"]
        return codes(sum((free_consonant(x, False) for x in sounds), [])) or None
    if s == "stle" and not ctx.first:
        return codes(["ㅅ", "ㅡ", "ㄹ"])  # the t of -stle is silent (castle 캐슬)
    # the silent e of a final syllable: its consonants close the syllable
    # before (handled there); what is left reads as ㅡ syllables or nothing
    if final and not ctx.first and nucleus == "e" and not coda_letters and SILENT_E.match(s):
        if SYLLABIC_L.match(s):
            return codes(free_consonant(read_letters(onset_letters[:1], [], "l")[0], False) + ["ㄹ"])
        sounds = read_letters(onset_letters, CODA_GRAPHS, None)
        # l m n close the syllable before (time 타임, mile 마일); re after
        # a vowel is 어 (care 케어); ge and dge are 지
        if sounds == ["l"]:
            return codes(["ㄹ"])
        if sounds and sounds[0] in ("m", "n"):
            return codes([ONSET_JAMO[sounds[0]]] + sum((free_consonant(x, True) for x in sounds[1:]), []))
        if sounds == ["r"]:
            return codes(["ㅇ", "ㅓ"])
        if sounds in (["g"], ["d", "g"]):
            sounds = ["j"]
        elif sounds == ["n", "g"]:
            sounds = ["n", "j"]
        sounds = [x for x in sounds if x in ONSET_JAMO and x != "r"]
        return codes(sum((free_consonant(x, k == len(sounds) - 1) for k, x in enumerate(sounds)), []))
    # -tion -sion -shion read 션 (전 after a vowel letter for -sion: vision)
    if s in ("tion", "shion", "cion", "xion", "sion") and not ctx.first:
        return codes(["ㅈ" if s == "sion" and ctx.previous_last in VOWEL_LETTERS else "ㅅ",
                      "ㅓ" if s == "sion" and ctx.previous_last in VOWEL_LETTERS else "ㅕ", "ㄴ"])
    closing, onset_letters = split_onset(onset_letters, ctx.first)
    if ctx.first and onset_letters in ("gn", "kn"):
        onset_letters = "n"
    elif onset_letters in ("gn", "kn"):
        closing, onset_letters = closing + onset_letters[0], "n"
    onset = read_letters(onset_letters.replace("y", "") if onset_letters.endswith("y") and
                         len(onset_letters) > 1 else onset_letters, ONSET_GRAPHS, nucleus[:1])
    if onset_letters.endswith("qu"):
        onset = read_letters(onset_letters[:-2], ONSET_GRAPHS, "q") + ["k", "w"]
    elif onset_letters.endswith("y") and len(onset_letters) > 1:
        onset = onset + ["y"]
    elif onset_letters == "y":
        onset = ["y"]
    if coda_letters or closes_before(ctx.next) or (ctx.next and (ctx.next[:2] in DOUBLED or
                                                                  ctx.next.startswith(("x", "dg")))):
        position = "closed"
    elif final:
        position = "final"
    elif ctx.next and SILENT_E.match(ctx.next) and not (nucleus == "i" and ctx.next == "ve"):
        position = "silent-e"  # (but -ive is short: olive 올리브)
    else:
        position = "open"
    vowels = vowel_units(nucleus, coda_letters, position)
    if vowels[0] == "ya":
        onset, vowels = onset + ["y"], ["a"] + vowels[1:]
    # unstressed endings: -ness -less -ress read 니스 리스, a final -al 얼
    if final and nucleus == "e" and coda_letters == "ss" and not ctx.first:
        vowels = ["i"]
    if final and nucleus == "a" and coda_letters == "l" and not ctx.first:
        vowels = ["uh"]
    # wa and qua before r l n t sh ch read 워 (water, want, quarter)
    if onset[-1:] == ["w"] and nucleus == "a" and coda_letters[:1] in ("r", "l", "n", "t", "s", "c"):
        vowels = ["o"]
    if onset[-1:] == ["w"] and nucleus == "a" and position != "closed" and ctx.next and ctx.next[:1] in "trl":
        vowels = ["o"]
    # o before a w onset reads 아 (tower 타워, power 파워)
    if nucleus == "o" and ctx.next and ctx.next[:1] == "w" and not coda_letters:
        vowels = ["a"]
    # sh before a vowel: 샤 섀 셔 셰 쇼 슈 시
    if onset[-1:] == ["sh"]:
        onset = onset + ["y"]
    coda = read_letters(coda_letters, CODA_GRAPHS, None)
    next_onset = None
    if ctx.next:
        following = read_letters(split_syllable(ctx.next)[0], ONSET_GRAPHS, "a") or [None]
        next_onset = following[0]
    double_l = bool(ctx.previous_last and ctx.previous_last in VOWEL_LETTERS and not ctx.first and not closing)
    # an unstressed com- or con- at the start of a longer word reads 컴 컨
    if ctx.first and not final and s in ("com", "con") and ctx.next:
        vowels = ["uh"]
    return codes(closing_codes(closing, onset[0] if onset else None) +
                 write_syllable(onset, vowels, coda, final, next_onset, double_l))


# --- the decision rules --------------------------------------------------------
# A syllable's reading depends on the next syllable (none at the end, a
# final silent e, an onset that is doubled, or l r m n) and on the letter
# before it (none at the word's start, a vowel letter before an l). The
# rules ask exactly these features, so every context of the model's search
# is one of these representatives.
DOUBLED = ["bb", "cc", "ck", "dd", "ff", "gg", "kk", "ll", "mm", "nn", "pp", "rr", "ss", "tt", "vv", "zz"]
LIQUID_NASAL = ["l", "r", "m", "n"]


class Context:
    def __init__(self, previous_last, next_syllable, first):
        self.previous_last = previous_last  # the last letter of the syllable before, or None
        self.next = next_syllable  # the next syllable, or None at the end
        self.first = first


def next_cases(silent_e, closing):
    """(feature, value, a next syllable that reads as every one with it) in
    the order the rules ask them, then the default's representative: an
    onset's letters matter only as doubled, x, dg, closing consonants, l r m
    n, w or t."""
    cases = [("Next*", "]", None)]
    cases += [("Next2", d, "lla" if d[0] in LIQUID_NASAL else "bba") for d in DOUBLED]
    cases += [("Next1", "x", "xa"), ("Next2", "dg", "dga")]
    cases += [("Next*", e, e) for e in silent_e]
    cases += [("Next%d" % len(c), c, c + "a") for c in closing]
    cases += [("Next1", c, "la") for c in LIQUID_NASAL]
    cases += [("Next1", "w", "wa"), ("Next1", "t", "ta")]
    return cases, "ba"


def emitted(cases, readings, default, base_of):
    """The rules of the cases, in order: those that read otherwise than
    the default, and a prefix case (Next1, Next2) that reads as the default
    where a later whole-syllable rule it covers would answer otherwise."""
    rules = []
    for k, (feature, value, _) in enumerate(cases):
        reading = readings[k]
        if reading is None:
            continue
        base = base_of(feature, value)
        if reading != base:
            rules.append((feature, value, "=" + reading))
        elif feature in ("Next1", "Next2", "Next3") and any(
                f == "Next*" and v.startswith(value) and readings[j] is not None and readings[j] != base_of(f, v)
                for j, (f, v, _) in enumerate(cases[k + 1:], start=k + 1)):
            rules.append((feature, value, "=" + reading))
    return rules


def node_rules(s, previous_last, first, cases, other, seen, plain=None):
    """The rules of one node: each case whose reading differs from the
    node's default (the reading before another consonant), or, for a node
    under the plain one, from what the plain node answers. Only the cases
    that the words show after the syllable get a rule of their own (a case
    the word list never has is read as the default)."""
    default = read_syllable(s, Context(previous_last, other, first))
    memo, readings = {}, []
    shown = {("Next*", "]" if n is None else n) for n in seen}
    shown |= {("Next%d" % k, n[:k]) for n in seen if n is not None for k in (1, 2, 3) if len(n) >= k}
    for feature, value, following in cases:
        if (feature, value) not in shown:
            readings.append(None)
            continue
        if following not in memo:
            memo[following] = read_syllable(s, Context(previous_last, following, first)) or None
        readings.append(memo[following])

    def base_of(feature, value):
        return plain.get((feature, value), plain["else"]) if plain else default

    return emitted(cases, readings, default, base_of), default


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8", errors="replace") as source:
        words = sorted({w.strip().lower() for w in source if re.fullmatch(r"[A-Za-z]+", w.strip())})
    inventory = sorted({part for word in words for part in syllables(word)})
    # The final silent e syllables the rules name: one consonant or a
    # consonant and l (ta.ble), th ch dg ng; longer ones are rare.
    silent_e = [x for x in inventory if COMMON_SILENT_E.match(x)]
    closing = sorted({c for c in map(closing_prefix, inventory) if c}, key=lambda c: (-len(c), c))
    cases, other = next_cases(silent_e, closing)
    following = {}
    for word in words:
        parts = syllables(word)
        for k, part in enumerate(parts):
            following.setdefault(part, set()).add(parts[k + 1] if k + 1 < len(parts) else None)
    root, nodes = [], []
    for s in inventory:
        seen = following[s]
        plain_rules, default = node_rules(s, "b", False, cases, other, seen)
        if not default:
            continue
        plain = {(f, v): t[1:] for f, v, t in plain_rules}
        plain["else"] = default
        special = []
        # The letter before matters to a word's first syllable and to an l
        # after a vowel letter (which reads alike after every one).
        after_vowel = (node_rules(s, "a", False, cases, other, seen, plain) if s.startswith("l") or s == "sion"
                       else ([], default))
        for name, previous_last, first in (("first", None, True),) + tuple(("after_" + v, v, False)
                                                                          for v in VOWEL_LETTERS):
            rules, own_default = node_rules(s, None, True, cases, other, seen, plain) if first else after_vowel
            rules = list(rules)
            if own_default and own_default != default:
                rules.append(("else", "=" + own_default))
            if rules:
                special.append((name, "Prev*" if first else "Prev1", "[" if first else previous_last, rules))
        name = "s_" + s
        if not plain_rules and not special:
            root.append(("Curr0", s, "=" + default))
            continue
        root.append(("Curr0", s, "@" + name))
        if special:
            # A special node answers what differs; the rest falls back to
            # the plain node, which the else before them remembers.
            nodes.append((name, [("else", "@" + name + "_plain")] +
                          [(feature, value, "@%s_%s" % (name, n)) for n, feature, value, _ in special]))
            nodes.append((name + "_plain", plain_rules + [("else", "=" + default)]))
            for n, _, _, rules in special:
                nodes.append(("%s_%s" % (name, n), rules))
        else:
            nodes.append((name, plain_rules + [("else", "=" + default)]))
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write("# Generated by gen_loanword_rules.py from %s: do not edit.\n" % sys.argv[1])
        out.write("node root\n")
        for rule in root:
            out.write("\t".join(rule) + "\n")
        out.write("else\tFAIL\n")
        for name, rules in nodes:
            out.write("\nnode %s\n" % name)
            for rule in rules:
                out.write("\t".join(rule) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Checks the values of our full-template labels field by field.

    compare_labels.py <g2p_app> <flite_features> <text file>...

Our side: `g2p_app -tts -O dorv.phrasal_pauses:1`, whose label lines hold
the full template's values in its order (with phrasal pauses the segments
are flite's). Flite's side: flite_features, a program of Debian's flite
alone, gives each segment's values of flite's standard features and the
utterance's phrases, words and syllables. The fields made of flite's
features must equal flite's values; the pack's own features (distances to
stress, accent and content words, content-word counts, words after, the
phrase counts and the sentence totals) must equal this script's reference,
computed from flite's relations.

A long file is sampled (every line when ZV_LONG_TESTS=1). Exits 1 with the
first differences.
"""
import os
import sys

from flite_texts import finish, label_utterances, lines_of, run

SYL = "R:SylStructure.parent.R:Syllable."
WORD = "R:SylStructure.parent.parent.R:Word."
END_TONE = "R:SylStructure.parent.parent.R:Phrase.parent.daughtern.R:SylStructure.daughtern.endtone"
NAMES = ["p.p.name", "p.name", "name", "n.name", "n.n.name"]
# flite's features the labels read, as paths from the segment.
PATHS = NAMES + [
    "R:SylStructure.pos_in_syl",
    SYL + "syl_numphones", SYL + "p.stress", SYL + "p.accented", SYL + "p.syl_numphones",
    SYL + "stress", SYL + "accented", SYL + "pos_in_word", WORD + "word_numsyls",
    SYL + "syl_in", SYL + "syl_out", SYL + "ssyl_in", SYL + "ssyl_out", SYL + "asyl_in", SYL + "asyl_out",
    SYL + "syl_vowel", SYL + "n.stress", SYL + "n.accented", SYL + "n.syl_numphones",
    WORD + "p.gpos", WORD + "p.word_numsyls", WORD + "gpos", WORD + "pos_in_phrase",
    WORD + "n.gpos", WORD + "n.word_numsyls", SYL + "sub_phrases", END_TONE,
    "p." + SYL + "stress", "p." + SYL + "accented", "p." + SYL + "syl_numphones",
    "n." + SYL + "stress", "n." + SYL + "accented", "n." + SYL + "syl_numphones",
    "p." + WORD + "gpos", "p." + WORD + "word_numsyls", "n." + WORD + "gpos", "n." + WORD + "word_numsyls",
]
CAP = 19  # flite's small values stop at 19


class Utterance:
    def __init__(self):
        self.phrases = []
        self.words = []      # (phrase, gpos)
        self.syllables = []  # (word, stress, accented)
        self.segments = []   # (name, syllable, word, phrase, {path: value})


def flite_utterances(oracle, text):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    utterances = [Utterance()]
    for line in run([oracle] + PATHS, text, env).split("\n"):
        f = line.split("\t")
        u = utterances[-1]
        if f[0] == "P":
            u.phrases.append(int(f[1]))
        elif f[0] == "W":
            u.words.append((int(f[2]), f[3]))
        elif f[0] == "Y":
            u.syllables.append((int(f[2]), f[3], f[4]))
        elif f[0] == "S":
            u.segments.append((f[1], int(f[2]), int(f[3]), int(f[4]), dict(zip(PATHS, f[5:]))))
        elif f[0] == "E":
            utterances.append(Utterance())
    return utterances[:-1]


class Reference:
    """The pack's own features, from flite's relations."""

    def __init__(self, u):
        self.u = u

    def syllables_of_phrase(self, phrase):
        return [i for i, (w, _, _) in enumerate(self.u.syllables) if self.u.words[w][0] == phrase]

    def words_of_phrase(self, phrase):
        return [i for i, (p, _) in enumerate(self.u.words) if p == phrase]

    def syllable_distance(self, syllable, step, test):
        phrase = self.u.words[self.u.syllables[syllable][0]][0]
        d, s = 0, syllable
        while True:
            s += step
            d += 1
            if not 0 <= s < len(self.u.syllables) or self.u.words[self.u.syllables[s][0]][0] != phrase:
                return 0
            if test(self.u.syllables[s]):
                return d

    def content_count(self, word, step):
        words = self.words_of_phrase(self.u.words[word][0])
        at = words.index(word)
        side = words[:at] if step < 0 else words[at + 1:]
        return min(CAP, sum(1 for w in side if self.u.words[w][1] == "content"))

    def content_distance(self, word, step):
        words = self.words_of_phrase(self.u.words[word][0])
        at = words.index(word)
        side = reversed(words[:at]) if step < 0 else words[at + 1:]
        for d, w in enumerate(side, 1):
            if self.u.words[w][1] == "content":
                return min(CAP, d)
        return 0

    def phrase_counts(self, phrase):
        if phrase is None or not 0 <= phrase < len(self.u.phrases):
            return 0, 0
        return len(self.syllables_of_phrase(phrase)), len(self.words_of_phrase(phrase))

    def totals(self):
        return len(self.u.syllables), len(self.u.words), len(self.u.phrases)


def expected_fields(u, ref, i):
    """The label line of segment i as flite's values and the reference give
    it, as strings, "x" where the line holds "x"."""
    seg_name, syllable, word, phrase, f = u.segments[i]
    # Names keep 7 characters; a missing neighbour ("0") is "x".
    names = [f[p][:7] for p in NAMES]
    names = [("x" if n == "0" and k != 2 else n) for k, n in enumerate(names)]
    total_syls, total_words, total_phrases = ref.totals()
    if seg_name == "pau":
        neighbour = u.segments[i + 1] if i + 1 < len(u.segments) else u.segments[i - 1]
        prev = u.segments[i - 1] if i > 0 else None
        nxt = u.segments[i + 1] if i + 1 < len(u.segments) else None
        p_counts = ref.phrase_counts(prev[3]) if prev and prev[3] >= 0 else (0, 0)
        n_counts = ref.phrase_counts(nxt[3]) if nxt and nxt[3] >= 0 else (0, 0)
        totals = (total_syls, total_words, total_phrases) if neighbour[3] >= 0 else (0, 0, 0)
        values = [f["p." + SYL + "stress"], f["p." + SYL + "accented"], f["p." + SYL + "syl_numphones"],
                  f["n." + SYL + "stress"], f["n." + SYL + "accented"], f["n." + SYL + "syl_numphones"],
                  f["p." + WORD + "gpos"], f["p." + WORD + "word_numsyls"],
                  f["n." + WORD + "gpos"], f["n." + WORD + "word_numsyls"],
                  p_counts[0], p_counts[1], f[END_TONE], n_counts[0], n_counts[1]] + list(totals)
        x = "x"
        line = names + [x, x] + values[0:3] + [x] * 16 + values[3:6] + values[6:8] + [x] * 8 + values[8:10] \
            + values[10:12] + [x] * 4 + [values[12]] + values[13:15] + values[15:18]
        return [str(v) for v in line]
    i_ = lambda path: int(f[path])
    pos_in_syl = i_("R:SylStructure.pos_in_syl")
    numphones = i_(SYL + "syl_numphones")
    pos_in_word = i_(SYL + "pos_in_word")
    numsyls = i_(WORD + "word_numsyls")
    sub = i_(SYL + "sub_phrases")
    stressed = lambda s: s[1] == "1"
    accented = lambda s: s[2] == "1"
    words = ref.words_of_phrase(phrase)
    values = [
        pos_in_syl + 1, numphones - pos_in_syl,
        f[SYL + "p.stress"], f[SYL + "p.accented"], f[SYL + "p.syl_numphones"],
        f[SYL + "stress"], f[SYL + "accented"], numphones, pos_in_word + 1, numsyls - pos_in_word,
        i_(SYL + "syl_in") + 1, i_(SYL + "syl_out") + 1, i_(SYL + "ssyl_in") + 1, i_(SYL + "ssyl_out") + 1,
        i_(SYL + "asyl_in") + 1, i_(SYL + "asyl_out") + 1,
        ref.syllable_distance(syllable, -1, stressed), ref.syllable_distance(syllable, +1, stressed),
        ref.syllable_distance(syllable, -1, accented), ref.syllable_distance(syllable, +1, accented),
        f[SYL + "syl_vowel"],
        f[SYL + "n.stress"], f[SYL + "n.accented"], f[SYL + "n.syl_numphones"],
        f[WORD + "p.gpos"], f[WORD + "p.word_numsyls"], f[WORD + "gpos"], numsyls,
        i_(WORD + "pos_in_phrase") + 1, len(words) - 1 - words.index(word),
        ref.content_count(word, -1) + 1, ref.content_count(word, +1) + 1,
        ref.content_distance(word, -1), ref.content_distance(word, +1),
        f[WORD + "n.gpos"], f[WORD + "n.word_numsyls"],
        *ref.phrase_counts(phrase - 1 if phrase > 0 else None), *ref.phrase_counts(phrase),
        sub + 1, total_phrases - sub, f[END_TONE],
        *ref.phrase_counts(phrase + 1), total_syls, total_words, total_phrases,
    ]
    return [str(v) for v in names + values]


def main():
    g2p, oracle = sys.argv[1], sys.argv[2]
    lines = lines_of(sys.argv[3:])
    theirs = flite_utterances(oracle, "".join(line + "\n" for line in lines))
    ours = label_utterances(g2p, lines)
    differences = []
    if len(theirs) != len(lines) or len(ours) != len(lines):
        differences.append(f"{len(lines)} lines, {len(theirs)} utterances of flite, {len(ours)} of ours")
    fields = 0
    for line, u, labels in zip(lines, theirs, ours):
        ref = Reference(u)
        if len(labels) != len(u.segments):
            differences.append(f"{line!r}: {len(labels)} labels, {len(u.segments)} segments of flite")
            continue
        for i, label in enumerate(labels):
            # The label line ends with the token's name and punctuation and
            # the word's place in its token, which the template lacks.
            got = label[:-3]
            want = expected_fields(u, ref, i)
            fields += len(want)
            for k, (a, b) in enumerate(zip(got, want)):
                if a != b:
                    differences.append(f"{line!r} segment {i} ({u.segments[i][0]}) field {k - 4}: ours {a}, "
                                       f"expected {b}\n  {' '.join(label)}")
            if len(got) != len(want):
                differences.append(f"{line!r} segment {i}: {len(got)} fields, expected {len(want)}")
    finish(f"{len(lines)} lines, {fields} fields compared", differences)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The reviewed readings of the Korean Debian FAQ: every sentence that the
engine cuts from the FAQ (package debian-faq-ko), with what the engine
hears of it, kept in tests/data/korean_faq_readings.tsv. A change of any
reading fails the check until the reference is made again on purpose and
the change reviewed in its diff.

  faq_readings.py check  <tts_engine> <model.ini> <config.ini> <reference>
  faq_readings.py update <tts_engine> <model.ini> <config.ini> <reference> [<FAQ folder>]

check hands the engine the reference's sentences (each a text of its own) and
compares the sentences it cuts and their readings with the reference.
update cuts the FAQ anew and writes the reference.

A reading is written as EngineReading (tests/EngineReading.h) writes it:
the phones of the label lines as Hangul, eojeols separated by a blank, a
pause shown as "|".
"""
import os
import subprocess
import sys
import tempfile

HEADER = ("# The Korean Debian FAQ (debian-faq-ko, GPL) as the Korean front end cuts and reads it:\n"
          "# a sentence (\\\\ \\t \\n \\r escaped), a tab, what the engine hears (eojeols by blanks,\n"
          "# a pause as |).\n"
          "# Made by tts/korean/tests/faq_readings.py update; review the diff of every change.\n")

# The units of the label lines, as jamo indexes (EngineReading's tables).
INITIALS = [["k", "g", "kq"], ["kk"], ["n", "nn"], ["t", "d", "tq"], ["tt"], ["l", "lx"], ["m", "mx"],
            ["p", "b", "pq"], ["pp"], ["s"], ["ss"], ["nx"], ["z", "zh"], ["zz"], ["ch"], ["kh"], ["th"], ["ph"],
            ["hh", "hi"]]
CONSONANT = {unit: i for i, units in enumerate(INITIALS) for unit in units}
VOWEL = {unit: i for i, unit in enumerate(["aa", "eh", "ja", "", "ax", "ey", "jx", "jh", "ow", "wa", "", "wh",
                                           "jo", "uw", "wx", "we", "ui", "ju", "ww", "wi", "iy"]) if unit}
FINAL_ONLY = {"kq", "nn", "tq", "lx", "mx", "pq", "nx"}
FINAL_OF = [1, 2, 4, 7, 0, 8, 16, 17, 0, 19, 20, 21, 22, 0, 23, 24, 25, 26, 27]


def syllables(units):
    out, pending = [], []
    for unit in units:
        if unit not in VOWEL:
            pending.append(unit)
            continue
        initial = 11
        if pending and pending[-1] not in FINAL_ONLY:
            initial = CONSONANT[pending.pop()]
        if pending and out:
            out[-1][2] = FINAL_OF[CONSONANT[pending[0]]]
        out.append([initial, VOWEL[unit], 0])
        pending = []
    if pending and out:
        out[-1][2] = FINAL_OF[CONSONANT[pending[0]]]
    return "".join(chr(0xAC00 + (i * 21 + m) * 28 + f) for i, m, f in out)


def reading(names):
    names = names[1:-1] if len(names) >= 2 else names
    out, word = [], []
    for name in names:
        if name in ("#s", "#l"):
            if word:
                out.append(syllables(word))
            word = []
            out.append("|")
            continue
        word.append(name.rstrip(":"))
        if name.endswith(":"):
            out.append(syllables(word))
            word = []
    if word:
        out.append(syllables(word))
    return " ".join(out)


ESCAPES = {"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}


def unescaped(text):
    r"""A sentence as the engine shows it (\\ \t \n \r escaped) as it is."""
    out, k = [], 0
    while k < len(text):
        if text[k] == "\\" and k + 1 < len(text) and text[k + 1] in ESCAPES:
            out.append(ESCAPES[text[k + 1]])
            k += 2
        else:
            out.append(text[k])
            k += 1
    return "".join(out)


def engine_sentences(argv, text):
    """(sentence, reading) for each sentence the engine reads in text."""
    run = subprocess.run(argv + ["--show-text"], input=text, stdout=subprocess.PIPE, timeout=600)
    if run.returncode != 0:
        sys.exit("faq_readings: %s exited with %d" % (argv[0], run.returncode))
    sentences, names = [], None
    for line in run.stdout.split(b"\n"):
        if line.startswith(b"sentence "):
            if names is not None:
                sentences[-1][1] = reading(names)
            sentences.append(["", ""])
            names = []
        elif line.startswith(b"text ") and names == []:
            sentences[-1][0] = line[5:].decode("cp949", errors="replace")
        elif names is not None:
            minus = line.find(b"-")
            plus = line.find(b"+", minus)
            if minus >= 0 and plus >= 0:
                names.append(line[minus + 1:plus].decode())
    if names is not None:
        sentences[-1][1] = reading(names)
    return [tuple(s) for s in sentences]


def read_reference(path):
    rows = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.startswith("#"):
                continue
            text, _, heard = line.rstrip("\n").partition("\t")
            rows.append((text, heard))
    return rows


def check(argv, path):
    expected = read_reference(path)
    text = "\0".join(unescaped(t) for t, _ in expected).encode("utf-8")
    got = engine_sentences(argv, text)
    changed = [(k, e, g) for k, (e, g) in enumerate(zip(expected, got)) if e != g]
    for k, e, g in changed[:20]:
        print("line %d:\n  reviewed %s\t%s\n  now      %s\t%s" % (HEADER.count("\n") + k + 1, e[0], e[1], g[0], g[1]))
    if len(got) != len(expected):
        print("the engine cut %d sentences, the reference holds %d" % (len(got), len(expected)))
    if changed or len(got) != len(expected):
        print("%d of %d readings changed; if every change is meant, run\n  %s update %s %s" %
              (len(changed), len(expected), sys.argv[0], " ".join(sys.argv[2:5]), path))
        return 1
    print("%d sentences read as reviewed" % len(expected))
    return 0


def update(argv, path, folder):
    peers = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "peers")
    with tempfile.TemporaryDirectory() as work:
        corpus = os.path.join(work, "faq.euc")
        made = subprocess.run([sys.executable, os.path.join(peers, "korean_corpus.py"), corpus] +
                              ([folder] if folder else []))
        if made.returncode != 0:
            return 1
        with open(corpus, "rb") as source:
            sentences = engine_sentences(argv + ["--euc-kr"], source.read())
    with open(path, "w", encoding="utf-8") as out:
        out.write(HEADER)
        for text, heard in sentences:
            out.write("%s\t%s\n" % (text, heard))
    print("%d sentences written to %s" % (len(sentences), path))
    return 0


def main():
    if len(sys.argv) not in (6, 7) or sys.argv[1] not in ("check", "update"):
        sys.exit(__doc__)
    engine, model, config, reference = sys.argv[2:6]
    argv = [engine, "--model", model, "--config", config]
    if sys.argv[1] == "check":
        return check(argv, reference)
    return update(argv, reference, sys.argv[6] if len(sys.argv) == 7 else None)


if __name__ == "__main__":
    sys.exit(main())

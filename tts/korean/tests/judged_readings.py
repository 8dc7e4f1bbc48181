#!/usr/bin/python3
"""Judged readings of Korean text: a file of sentences, each with its right
reading by the standard pronunciation rules; a row the engine still reads
wrong is a known fault and carries what the engine reads beside the right
reading. Two such files: the Korean Debian FAQ (every sentence the engine
cuts from debian-faq-ko, tests/data/korean_faq_readings.tsv) and the tables
of the rule families (tts/korean/tests/data/rule_family_readings.tsv). The
check fails when a row that reads right reads otherwise, when a known fault
reads otherwise than recorded (right, or wrong in another way), when the
known faults are not as many as the bound it is given (more have come, or a
mended one has not lowered it), and, before it runs the engine, when the
file contradicts itself (a sentence judged two ways, a known fault that
records its right reading, a row without its reading); it prints how many
known faults there are. Pauses are the phrase-break model's and are not
judged: readings are compared without them.

  judged_readings.py check <tts_engine> <model.ini> <config.ini> <readings> <known faults>
  judged_readings.py mark  <tts_engine> <model.ini> <config.ini> <readings>
  judged_readings.py cut   <tts_engine> <model.ini> <config.ini> <readings> [<FAQ folder>]

mark records the engine's present reading as the known fault of every row
whose right reading it misses, and drops the mark of every row it now reads
right; it never touches a right reading. cut makes the FAQ file anew from
the FAQ, with what the engine reads as each row's reading: every row then
has to be judged again. Lines that begin with # are kept as they are.

A reading is written as EngineReading (tests/EngineReading.h) writes it:
the phones of the label lines as Hangul, eojeols separated by a blank, a
pause shown as "|".
"""
import os
import subprocess
import sys
import tempfile

HEADER = """\
# The Korean Debian FAQ (debian-faq-ko, GPL) as the Korean front end cuts it:
# a sentence (\\\\ \\t \\n \\r escaped), a tab, its right reading (eojeols by
# blanks, a pause as |), and for a known fault a tab and what the engine reads.
# The right reading is judged by the standard pronunciation (표준 발음법:
# liaison, nasalisation, lateralisation, palatalisation, ㅎ, double codas,
# tensification 제23-28항, ㄴ-insertion 제29항), by the readings of numbers,
# units, dates and letters, and by the loanword orthography and the forms in
# common use for names; the pauses are the phrase-break model's, not judged.
# Judged by hand: every distinct word of Latin letters (1,676) and every
# distinct run with a digit (454) in the rows, each read alone and its
# reading set right where it was wrong; every distinct Hangul word whose
# reading differs from its spelling in the rows of Hangul alone (740); and
# the rows each mend changed, word by word. Checked by
# judged_readings.py check; after an engine change, judge every changed row and
# mark what is still wrong with judged_readings.py mark.
"""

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
        sys.exit("judged_readings: %s exited with %d" % (argv[0], run.returncode))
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


class Row:
    def __init__(self, text, right, fault, fields=None):
        self.text, self.right, self.fault = text, right, fault
        # How many fields the file's line held.
        self.fields = fields if fields is not None else 2 + (fault is not None)

    def line(self):
        return "\t".join([self.text, self.right] + ([self.fault] if self.fault is not None else [])) + "\n"


def read_reference(path):
    """The file's lines: a Row for each sentence, the text of each other line."""
    items = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.startswith("#") or not line.strip():
                items.append(line)
                continue
            fields = line.rstrip("\n").split("\t")
            items.append(Row(fields[0], fields[1] if len(fields) > 1 else "", fields[2] if len(fields) > 2 else None,
                             len(fields)))
    return items


def contradictions(items):
    """What makes the file no judgement: a row without its right reading or
    with more than a known fault beside it, a known fault that records its
    right reading, and a sentence judged two ways (two right readings, or
    right in one row and a known fault in another)."""
    problems, first = [], {}
    for line, item in enumerate(items, 1):
        if not isinstance(item, Row):
            continue
        if item.fields not in (2, 3) or not item.right.strip():
            problems.append("line %d: a row holds a sentence, its right reading and at most a known fault" % line)
            continue
        if item.fault is not None and unpaused(item.fault) == unpaused(item.right):
            problems.append("line %d: its known fault is its right reading" % line)
        seen = first.setdefault(item.text, (line, item))
        judged = (unpaused(item.right), item.fault is not None and unpaused(item.fault))
        if seen[1] is not item and judged != (unpaused(seen[1].right),
                                              seen[1].fault is not None and unpaused(seen[1].fault)):
            problems.append("line %d judges the sentence of line %d otherwise" % (line, seen[0]))
    return problems


def rows_of(items):
    return [item for item in items if isinstance(item, Row)]


def write_reference(path, items):
    with open(path, "w", encoding="utf-8") as out:
        out.writelines(item.line() if isinstance(item, Row) else item for item in items)


def unpaused(reading):
    return " ".join(w for w in reading.split(" ") if w != "|")


def heard(argv, rows):
    """What the engine reads of each row's sentence, each a text of its own."""
    text = "\0".join(unescaped(row.text) for row in rows).encode("utf-8")
    got = engine_sentences(argv, text)
    if [g[0] for g in got] != [row.text for row in rows]:
        sys.exit("judged_readings: the engine cut %d sentences, not the reference's %d as they stand" %
                 (len(got), len(rows)))
    return [g[1] for g in got]


def check(argv, path, bound):
    items = read_reference(path)
    unjudged = contradictions(items)
    if unjudged:
        print("\n".join(unjudged[:30]))
        print("%s contradicts itself in %d rows" % (path, len(unjudged)))
        return 1
    rows = rows_of(items)
    now = heard(argv, rows)
    where = {id(item): k + 1 for k, item in enumerate(items)}
    problems = []
    for row, got in zip(rows, now):
        line, right = where[id(row)], unpaused(row.right)
        if row.fault is None and unpaused(got) != right:
            problems.append("line %d reads wrong:\n  right %s\n  now   %s" % (line, row.right, got))
        elif row.fault is not None and unpaused(got) == right:
            problems.append("line %d reads right now: drop its known fault (mark)" % line)
        elif row.fault is not None and unpaused(got) != unpaused(row.fault):
            problems.append("line %d, a known fault, reads otherwise:\n  right %s\n  was   %s\n  now   %s" %
                            (line, row.right, row.fault, got))
    faults = sum(row.fault is not None for row in rows)
    for problem in problems[:30]:
        print(problem)
    print("%d of %d sentences read right, %d known faults (at most %d)" % (len(rows) - faults, len(rows), faults,
                                                                          bound))
    if faults > bound:
        print("more known faults than the bound: mend them, do not mark them")
    elif faults < bound:
        print("fewer known faults than the bound: lower the bound to %d, so that none comes back unseen" % faults)
    if problems:
        print("%d rows differ from the reference: judge each (its right reading by rule), then run\n"
              "  %s mark %s %s" % (len(problems), sys.argv[0], " ".join(sys.argv[2:5]), path))
    return 1 if problems or faults != bound else 0


def mark(argv, path):
    items = read_reference(path)
    rows = rows_of(items)
    for row, got in zip(rows, heard(argv, rows)):
        row.fault = got if unpaused(got) != unpaused(row.right) else None
    write_reference(path, items)
    print("%d known faults marked in %s" % (sum(row.fault is not None for row in rows), path))
    return 0


def cut(argv, path, folder):
    peers = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "peers")
    with tempfile.TemporaryDirectory() as work:
        corpus = os.path.join(work, "faq.euc")
        made = subprocess.run([sys.executable, os.path.join(peers, "korean_corpus.py"), corpus] +
                              ([folder] if folder else []))
        if made.returncode != 0:
            return 1
        with open(corpus, "rb") as source:
            sentences = engine_sentences(argv + ["--euc-kr"], source.read())
    write_reference(path, [HEADER] + [Row(text, reading_, None) for text, reading_ in sentences])
    print("%d sentences written to %s: judge every row" % (len(sentences), path))
    return 0


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    counts = {"check": (7,), "mark": (6,), "cut": (6, 7)}
    if command not in counts or len(sys.argv) not in counts[command]:
        sys.exit(__doc__)
    engine, model, config, reference = sys.argv[2:6]
    argv = [engine, "--model", model, "--config", config]
    if command == "check":
        return check(argv, reference, int(sys.argv[6]))
    if command == "mark":
        return mark(argv, reference)
    return cut(argv, reference, sys.argv[6] if len(sys.argv) == 7 else None)


if __name__ == "__main__":
    sys.exit(main())

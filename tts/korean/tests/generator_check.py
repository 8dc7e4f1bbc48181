#!/usr/bin/python3
"""The build's generators refuse broken input with a message that names
what is wrong, rather than emitting tables that would silently mislabel or
mispronounce.

Usage: generator_check.py <generators folder> <part-of-speech fixture>
"""
import os
import subprocess
import sys
import tempfile

GENERATORS, FIXTURE = sys.argv[1], sys.argv[2]
PYTHON = sys.executable
failures = []


def run(tool, inputs, *options, outputs=2):
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for k, text in enumerate(inputs):
            path = os.path.join(folder, "input%d" % k)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(path)
        targets = [os.path.join(folder, "out%d" % k) for k in range(outputs)]
        return subprocess.run([PYTHON, os.path.join(GENERATORS, tool)] + list(options) + paths + targets,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)


def expect_refusal(name, tool, inputs, message, *options, outputs=2):
    result = run(tool, inputs, *options, outputs=outputs)
    if result.returncode == 0 or message not in result.stderr:
        failures.append("%s: wanted a refusal saying %r, got status %d and %r" % (
            name, message, result.returncode, result.stderr.strip()))


def expect_success(name, tool, inputs, *options, outputs=2):
    result = run(tool, inputs, *options, outputs=outputs)
    if result.returncode != 0:
        failures.append("%s: refused: %s" % (name, result.stderr.strip()))


fixture = open(FIXTURE, encoding="utf-8").read()


def edited(old, new):
    assert old in fixture, old
    return fixture.replace(old, new, 1)


expect_success("the fixture", "gen_pos_model.py", [fixture], "--fixture")
pos_cases = [
    ("an unknown label", edited("prevLabel\teq\tB-EF", "prevLabel\teq\tB-XX"), "unknown label"),
    ("a label no list writes", edited("E-VV\n", "E-XX\n"), "list 1 cannot write E-XX"),
    ("a label list 3 cannot write", edited("case\tC\tprevLabel\teq\tE-ETM\tE-NN", "case\tC\tprevLabel\teq\tE-ETM\tE-ETN"),
     "list 3 cannot write E-ETN"),
    ("an unknown tag", edited("lastTag\teq\tJKG", "lastTag\teq\tJKZ"), "unknown tag"),
    ("a repeated value", edited("case\tA/NULL\tnextSyl1\teq\tㄴ/A4A4\tE-VV",
                                "case\tA/NULL\tnextSyl1\teq\t가/B0A1\tE-VV"), "is tested twice"),
    ("a wrong EUC-KR code", edited("나/B3AA", "나/B3AB"), "is B3AA in EUC-KR"),
    ("a syllable outside Hangul", edited("나/B3AA", "家/CAAB"), "is no Hangul syllable"),
    ("a mixed node not marked ordered", edited("node\tA/B-EF\tB-EF\tordered", "node\tA/B-EF\tB-EF"),
     "must be marked ordered"),
    ("a node without default whose cases leave inputs", edited("case\tB/E-MM\trunPos\tle\t1", "case\tB/E-MM\trunPos\tle\t0"),
     "do not cover every input"),
    ("a list 2 path without a label", edited("node\tB/NULL\tB-NN", "node\tB/NULL\tinherit"),
     "can end without a label"),
    ("list 3 writing nothing", edited("node\tC\tB-NN", "node\tC\tnone"), "always writes a label"),
    ("a node reached twice", edited("case\tC/E-NN\tcurSyl\teq\t는/B4C2\tE-JX", "case\tC/E-NN\tcurSyl\teq\t는/B4C2\t@C/E-NN/도"),
     "reached twice"),
    ("a node reached from no list", fixture + "node\tD\tB-NN\n", "reached from no list"),
    ("a number compared with a syllable", edited("runRest\tle\t2", "runRest\tle\t가/B0A1"), "compares with a number"),
]
for name, text, message in pos_cases:
    expect_refusal(name, "gen_pos_model.py", [text], message, "--fixture")
# Without --fixture the model must have the shape of the front end's lists.
expect_refusal("the fixture as the model", "gen_pos_model.py", [fixture], "dispatches on")

rules_head = "class V = ㅏ ㅣ\n"
coverage = "CC {F} {O} * * -> ~$1 $2\n"
classes = ("class F = ㄱ ㄲ ㄳ ㄴ ㄵ ㄶ ㄷ ㄹ ㄺ ㄻ ㄼ ㄽ ㄾ ㄿ ㅀ ㅁ ㅂ ㅄ ㅅ ㅆ ㅇ ㅈ ㅊ ㅋ ㅌ ㅍ ㅎ\n"
           "class O = ㄱ ㄲ ㄴ ㄷ ㄸ ㄹ ㅁ ㅂ ㅃ ㅅ ㅆ ㅇ ㅈ ㅉ ㅊ ㅋ ㅌ ㅍ ㅎ\n")
expect_success("complete rules", "gen_pron_rules.py", [rules_head + classes + coverage])
expect_success("rules with a lexicon", "gen_pron_rules.py",
               [rules_head + classes + coverage + "particles 이 을\ninsert 꽃+잎\ninsert 한 일\ninsert 옷 입-\n"
                "move 겉+옷\n"])
rule_cases = [
    ("a pair without a CC rule", classes + "CC {F} ㄱ * * -> ~$1 $2\n", "CC_rules find no rule for"),
    ("a cluster in a replacement", classes + "CC ㄱ ㄴ * * -> ㄳ\n" + coverage, "holds a cluster letter"),
    ("a longer replacement", classes + "CV ㄱ ㅏ * * -> ㄱ ㅏ ㅏ\n" + coverage, "longer than what it stands for"),
    ("an unknown tag", classes + "CC ㄱ ㄴ NN XX -> ㅇ ㄴ\n" + coverage, "unknown tag"),
    ("a vowel where a consonant stands", classes + "CC ㄱ ㅏ * * -> ㄱ\n" + coverage, "does not fit"),
    ("a CSC replacement without a blank", classes + "CSC ㄱ _ ㄴ * S * -> ㅇ ㄴ\n" + coverage, "one or two letters and a blank"),
    ("an unknown class", classes + "CC {X} ㄴ * * -> ㅇ ㄴ\n" + coverage, "unknown class"),
    ("an unknown tag set", classes + "CC ㄱ ㄴ {X} NN -> ㅇ ㄴ\n" + coverage, "unknown tag class"),
    ("a wildcard after a tag", classes + "CC ㄱ ㄴ NN * -> ㅇ ㄴ\n" + coverage, "matches no tag"),
    ("a junction after an open syllable", classes + coverage + "insert 나+이불\n", "end in a final consonant"),
    ("a junction before a consonant", classes + coverage + "insert 꽃+잎\ninsert 꽃+바구니\n", "begin with a vowel"),
    ("a junction of three parts", classes + coverage + "insert 꽃+잎+새\n", "a junction is"),
    ("a moving phrase", classes + coverage + "move 옷 안\n", "a junction is"),
    ("an element that begins with a consonant", classes + coverage + "elements 역 꽃\n", "an element must begin with a vowel"),
    ("a particle outside EUC-KR", classes + coverage + "particles 이 똠\n", "not in EUC-KR"),
]
for name, text, message in rule_cases:
    expect_refusal(name, "gen_pron_rules.py", [text], message)

# Unihan without the reading of 家 (the first KS X 1001 Hanja).
unihan = "U+5BB6\tkHangul\t가:0E\nU+4F73\tkHangul\t가:0E\n"
expect_refusal("a Hanja without a reading", "gen_hanja.py", [unihan.replace("U+5BB6\tkHangul\t가:0E\n", "")],
               "no reading for")

# The normaliser's tables: the English list must be sorted small-letter
# words with short readings.
tables = open(os.path.join(GENERATORS, "..", "data", "normalisation.txt"), encoding="utf-8").read()
expect_success("the tables", "gen_normalisation.py", [tables, "a\t어\nab\t압\nab\t앞\n"], outputs=1)
for name, english, message in [
    ("an unsorted list", "b\t비\na\t어\n", "stands before"),
    ("a capital letter", "Tv\t티비\n", "not a small-letter word"),
    ("a long reading", "long\t가나다라마바사아자차카\n", "longer than 20 bytes"),
]:
    expect_refusal(name, "gen_normalisation.py", [tables, english], message, outputs=1)

# Transliteration rules and phrase-break weights.
expect_success("rules", "gen_translit_model.py", ["node root\nCurr0\tab\t@b\nelse\tFAIL\nnode b\nelse\t=1a\n"],
               outputs=1)
for name, rules, message in [
    ("an unknown node", "node root\nCurr0\tab\t@nowhere\n", "no node nowhere"),
    ("the root as a child", "node root\nCurr0\tab\t@root\n", "below the root"),
    ("no Hangul", "node root\nCurr0\tab\tx\n", "is no Hangul letter"),
    ("a rule before any node", "Curr0\tab\t가\n", "before the first node"),
    ("an unknown feature", "node root\nCurr9\tab\t가\n", "want <feature>"),
]:
    expect_refusal(name, "gen_translit_model.py", [rules], message, outputs=1)
expect_success("weights", "gen_crf_model.py", ["labels sp0 sp1\ncfNN\tsp1\t0.5\n"], outputs=1)
for name, weights, message in [
    ("an unknown label", "labels sp0 sp1\ncfNN\tsp9\t0.5\n", "want a feature"),
    ("a label named twice", "labels sp0\ncfNN\tsp0\t1\ncfNN\tsp0\t2\n", "names sp0 twice"),
    ("no labels", "cfNN\tsp0\t1\n", "want a feature"),
]:
    expect_refusal(name, "gen_crf_model.py", [weights], message, outputs=1)

for failure in failures:
    print(failure)
if failures:
    sys.exit("%d of the generators' checks failed" % len(failures))
print("every broken input was refused")

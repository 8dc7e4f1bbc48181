"""What the comparisons with Debian's flite share: the lines they read, the
programs they run and the label lines of our g2p tool."""
import os
import subprocess
import sys

SAMPLE_EVERY = 12
LONG_FILE = 100


def lines_of(paths):
    """Every line of short files; of a long one a fixed sample, or every line
    when ZV_LONG_TESTS=1."""
    lines = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            some = [line.rstrip("\n") for line in f]
        if len(some) > LONG_FILE and os.environ.get("ZV_LONG_TESTS") != "1":
            some = some[::SAMPLE_EVERY]
        lines += some
    return lines


def run(command, text=None, env=None):
    return subprocess.run(command, input=text, capture_output=True, text=True, timeout=600, check=True,
                          env=env).stdout


def label_utterances(g2p, lines):
    """The blank-separated fields of `g2p_app -tts` label lines with phrasal
    pauses, split per input line: each utterance starts with the label of its
    initial pause, the only segment without a previous one."""
    utterances = []
    out = run([g2p, "-tts", "-O", "dorv.phrasal_pauses:1"], "".join(line + "\n" for line in lines))
    for line in out.split("\n"):
        fields = line.split(" ")
        if len(fields) < 5:
            continue
        if fields[:2] == ["x", "x"]:
            utterances.append([])
        utterances[-1].append(fields)
    return utterances


def finish(summary, differences, shown=12):
    print(f"{summary}, {len(differences)} differences")
    for d in differences[:shown]:
        print(d)
    sys.exit(1 if differences else 0)

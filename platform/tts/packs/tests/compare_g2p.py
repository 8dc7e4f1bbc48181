#!/usr/bin/python3
"""Compares our g2p tool with Debian's flite on lines of text.

    compare_g2p.py <g2p_app> <text file>...

For each line (every line of a short file; of a long one a fixed sample, or
every line when ZV_LONG_TESTS=1):
  - `g2p_app -pb` equals `t2p` once t2p's pauses and stress digits are gone;
  - `g2p_app -pb -sm` marks "1" where t2p does (its "0" marks dropped);
  - with `-O dorv.phrasal_pauses:1`, the segments of `g2p_app -tts` equal
    `flite -ps` with the slt voice (the default kal voice has no "ah" and
    says "aa" instead; the other voices keep flite's US English phones).
Exits 1 with the first differences.
"""
import re
import sys

from flite_texts import finish, label_utterances, lines_of, run


def debian(tool_command, line):
    return run(tool_command + [line]).split()


def ours(g2p, flags, lines):
    out = run([g2p] + flags, "".join(line + "\n" for line in lines))
    results = out.split("\n")
    return [r.split() for r in results[: len(lines)]]


def main():
    g2p = sys.argv[1]
    lines = lines_of(sys.argv[2:])
    differences = []
    plain = ours(g2p, ["-pb"], lines)
    stressed = ours(g2p, ["-pb", "-sm"], lines)
    segments = [[fields[2] for fields in u] for u in label_utterances(g2p, lines)]
    if len(segments) != len(lines):
        differences.append(f"{len(segments)} utterances of label lines for {len(lines)} lines")
    for i, line in enumerate(lines):
        t2p = [p for p in debian(["t2p"], line) if p != "pau"]
        bare = [re.sub(r"[01]$", "", p) for p in t2p]
        if plain[i] != bare:
            differences.append(f"-pb {line!r}:\n  ours {' '.join(plain[i])}\n  t2p  {' '.join(bare)}")
        marks = [re.sub(r"0$", "", p) for p in stressed[i]]
        if marks != t2p:
            differences.append(f"-sm {line!r}:\n  ours {' '.join(marks)}\n  t2p  {' '.join(t2p)}")
        flite = debian(["flite", "-voice", "slt", "-ps", "-o", "/dev/null", "-t"], line)
        if i < len(segments) and segments[i] != flite:
            differences.append(f"segments {line!r}:\n  ours  {' '.join(segments[i])}\n  flite {' '.join(flite)}")
    finish(f"{len(lines)} lines compared", differences)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The dynamic symbols libeurofront defines are exactly the global names of
its version script, and none of flite's names it has its own versions of.

    check_exports.py <libeurofront.so> <eurofront.map>
"""
import re
import subprocess
import sys

FLITES_NAMES = {
    "flite_synth_text", "flite_do_synth", "lex_lookup", "in_lex", "val_lexicon", "lexicon_val",
    "default_tokenization", "default_pos_tagger", "default_phrasing", "default_lexical_insertion",
    "default_pause_insertion", "cart_intonation",
}


def main():
    library, script = sys.argv[1], sys.argv[2]
    with open(script, encoding="utf-8") as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    listed = set(re.findall(r"^\s*([A-Za-z_][A-Za-z0-9_]*);", text.split("global:")[1].split("local:")[0], re.M))
    out = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True).stdout
    defined = {line.split()[-1] for line in out.splitlines() if line.strip()}
    problems = []
    if defined != listed:
        problems.append(f"exported but not listed: {sorted(defined - listed)}")
        problems.append(f"listed but not exported: {sorted(listed - defined)}")
    if defined & FLITES_NAMES:
        problems.append(f"flite's names exported: {sorted(defined & FLITES_NAMES)}")
    print(f"{len(defined)} symbols exported, {len(listed)} listed")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

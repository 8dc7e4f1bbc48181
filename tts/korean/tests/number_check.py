#!/usr/bin/python3
"""Random numbers read by the front end's normaliser and by the python
reader of tests/peers (written from the reading tables): integers of 1 to
16 digits, with and without thousands commas and leading zeros, decimals,
numbers before counters and months, negative numbers, ranges, times and
fractions must read the same.

Usage: number_check.py <kofront_norm_probe> <tests/peers folder>
"""
import random
import subprocess
import sys

sys.path.insert(0, sys.argv[2])
from korean_normaliser import Dictionary, Normaliser  # noqa: E402


def main():
    rng = random.Random(1066)
    cases = []

    def integer():
        digits = rng.randint(1, 16)
        return str(rng.randrange(10 ** (digits - 1), 10 ** digits)) if rng.random() < 0.8 else \
            "".join(rng.choice("0000000123456789") for _ in range(digits))
    for _ in range(3000):
        n = integer()
        shape = rng.random()
        if shape < 0.15 and len(n) > 3:
            n = "{:,}".format(int(n))
        elif shape < 0.3:
            n = n + "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 6)))
        following = rng.choice(["", "", "", "개", "명", "월", "개월", "원", "번째"])
        cases.append(("n", n, following))
    for _ in range(1000):
        a, b = integer(), integer()
        cases.append(("s", rng.choice(["-" + a, a + "-" + b, a[:2] + ":" + b[:2], a + "/" + b, a + "~" + b]), ""))
    # dates, some of them impossible, and longer runs of slashes
    for _ in range(500):
        parts = [str(rng.randint(0, 2100)), str(rng.randint(0, 13)).zfill(rng.choice([1, 2])),
                 str(rng.randint(0, 32)).zfill(rng.choice([1, 2]))]
        parts += [integer() for _ in range(rng.choice([0, 0, 0, 1, 2]))]
        cases.append(("s", "/".join(parts), ""))
    normaliser = Normaliser(Dictionary(""), None, [])
    lines = "".join("%s\t%s\t%s\n" % (k, t, f) for k, t, f in cases).encode("cp949")
    run = subprocess.run([sys.argv[1]], input=lines, capture_output=True, timeout=120)
    if run.returncode != 0:
        sys.exit("the probe failed: %s" % run.stderr.decode(errors="replace"))
    got = run.stdout.split(b"\n")
    failures = 0
    for (kind, text, following), answer in zip(cases, got):
        t, f = text.encode("cp949"), following.encode("cp949")
        expected = normaliser.number(t, f) if kind == "n" else normaliser.symbols(t)
        if answer != expected:
            failures += 1
            if failures <= 20:
                print("%s %s %s: library %s, reader %s" % (kind, text, following, answer.decode("cp949", "replace"),
                                                            expected.decode("cp949", "replace")))
    print("%d of %d readings differ" % (failures, len(cases)))
    return 1 if failures or len(got) < len(cases) else 0


if __name__ == "__main__":
    sys.exit(main())

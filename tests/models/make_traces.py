#!/usr/bin/python3
"""Writes the throughput traces of tests/data/traces once; seeded, so a rerun
gives the same files. Each trace is CSV with a header "second,kbps" and one
row per second: the throughput a download would see during that second.

Classes, shaped like the public measurement sets that cannot be fetched here:
  3g-*         bounded random walk 200..6000 kbit/s with outages of 1..8 s
  broadband-*  2000..20000 kbit/s with slow drift and small jitter
  lte-*        1000..40000 kbit/s with bursts and deep short fades
  step-*       fixed steps and on/off patterns, for exact edge checks
"""

import os
import random
import sys

LENGTH = 600


def clamp(x, lo, hi):
    return max(lo, min(hi, x))


def threeg(rng):
    rate, out, rows = rng.uniform(800, 3000), 0, []
    for _ in range(LENGTH):
        if out > 0:
            out -= 1
            rows.append(0)
            continue
        if rng.random() < 0.01:
            out = rng.randint(1, 8)
        rate = clamp(rate * rng.lognormvariate(0, 0.18), 200, 6000)
        rows.append(int(rate))
    return rows


def broadband(rng):
    level, rows = rng.uniform(4000, 16000), []
    for _ in range(LENGTH):
        level = clamp(level + rng.gauss(0, 150), 2000, 20000)
        rows.append(int(clamp(level * rng.uniform(0.93, 1.07), 2000, 20000)))
    return rows


def lte(rng):
    base, burst, rows = rng.uniform(4000, 15000), 0, []
    for _ in range(LENGTH):
        base = clamp(base * rng.lognormvariate(0, 0.12), 1000, 30000)
        if burst == 0 and rng.random() < 0.04:
            burst = rng.randint(2, 10)
        factor = rng.uniform(1.5, 3.0) if burst > 0 else 1.0
        burst = max(burst - 1, 0)
        if rng.random() < 0.02:
            factor = rng.uniform(0.05, 0.3)
        rows.append(int(clamp(base * factor, 1000, 40000)))
    return rows


STEPS = {
    "step-8-1.5-8": [8000] * 120 + [1500] * 120 + [8000] * 360,
    "step-up-1-10": [1000] * 200 + [10000] * 400,
    "step-down-10-1": [10000] * 200 + [1000] * 400,
    "step-onoff-5": ([5000] * 20 + [0] * 5) * 24,
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "traces")
    os.makedirs(folder, exist_ok=True)
    traces = dict(STEPS)
    for kind, make, count in (("3g", threeg, 6), ("broadband", broadband, 5), ("lte", lte, 5)):
        for i in range(count):
            traces["%s-%02d" % (kind, i + 1)] = make(random.Random("%s-%d" % (kind, i)))
    for name, rows in sorted(traces.items()):
        with open(os.path.join(folder, name + ".csv"), "w") as f:
            f.write("second,kbps\n")
            for second, kbps in enumerate(rows):
                f.write("%d,%d\n" % (second, kbps))


if __name__ == "__main__":
    main()

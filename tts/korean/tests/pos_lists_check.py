#!/usr/bin/python3
"""The compiled decision lists answer as the model file's interpreter does.

Draws syllable contexts with a fixed seed, half of them by walking the
model's trees (each step makes one case of a node hold, or none), half at
random over the values the model tests and a few it does not; the probe
answers them with the compiled lists. 10^4 contexts, 10^6 with
ZV_LONG_TESTS=1.

Usage: pos_lists_check.py <model file> <probe>
"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "generators"))
import pos_model  # noqa: E402


def values_by_argument(model):
    values = {arg: set() for arg in pos_model.ARGS}
    for node in model.nodes.values():
        for case in node.cases:
            values[case.arg].add(case.value)
    return values


def random_syllable(rng):
    k = rng.randrange(2350)
    return bytes([0xB0 + k // 94, 0xA1 + k % 94]).decode("latin-1")


def random_context(rng, values):
    context = {}
    for arg in pos_model.ARGS:
        if arg in pos_model.NUMBER_ARGS:
            context[arg] = rng.randrange(8)
        elif arg == "lastTag":
            context[arg] = rng.choice(pos_model.TAGS + ["NULL", "JKX"])
        elif arg == "prevLabel":
            context[arg] = rng.choice(pos_model.LABELS + ["NULL", "B-XX"])
        else:
            pool = sorted(values[arg])
            roll = rng.random()
            context[arg] = ("NULL" if roll < 0.15 else random_syllable(rng) if roll < 0.35 or not pool
                            else rng.choice(pool))
    return context


def walked_context(rng, model, values):
    context = random_context(rng, values)
    name = model.lists[rng.choice([1, 2, 3])]
    for _ in range(12):
        cases = model.nodes[name].cases
        if not cases or rng.random() < 0.15:
            break
        case = rng.choice(cases)
        if case.op == "eq":
            context[case.arg] = case.value
        elif case.op == "le":
            context[case.arg] = case.value - rng.randrange(2) if case.value > 0 else 0
        else:
            context[case.arg] = case.value + 1 + rng.randrange(2)
        if not case.outcome.startswith("@"):
            break
        name = case.outcome[1:]
    return context


def written(arg, value):
    if arg in pos_model.SYLLABLE_ARGS and value != "NULL":
        return value.encode("latin-1").hex().upper()
    return str(value)


def main():
    model = pos_model.read(sys.argv[1])
    count = 10 ** 6 if os.environ.get("ZV_LONG_TESTS") == "1" else 10 ** 4
    rng = random.Random(20240611)
    values = values_by_argument(model)
    contexts = [walked_context(rng, model, values) if k % 2 else random_context(rng, values) for k in range(count)]
    lines = "".join(" ".join(written(a, c[a]) for a in pos_model.ARGS) + "\n" for c in contexts)
    answer = subprocess.run([sys.argv[2]], input=lines.encode(), stdout=subprocess.PIPE, check=True, timeout=600)
    got = answer.stdout.decode().splitlines()
    if len(got) != count:
        sys.exit("the probe answered %d of %d contexts" % (len(got), count))
    wrong = 0
    for context, line in zip(contexts, got):
        expected = " ".join(model.evaluate(n, context) or "-" for n in (1, 2, 3))
        if line != expected:
            wrong += 1
            if wrong <= 10:
                print("context %s: compiled %s, model %s" % (
                    " ".join(written(a, context[a]) for a in pos_model.ARGS), line, expected))
    if wrong:
        sys.exit("%d of %d contexts answered otherwise than the model" % (wrong, count))
    print("%d contexts answered as the model does" % count)


if __name__ == "__main__":
    main()

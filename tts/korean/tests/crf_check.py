#!/usr/bin/python3
"""Checks the front end's CRF engine against a numpy reference written from
its description: random small models and sequences, the forward values, Z,
the Viterbi labels and the score over Z (1e-5 relative).

Usage: crf_check.py <kofront_crf_probe>
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

import numpy


def write_model(path, features, labels):
    out = bytearray(b"#binary,crf")
    out += struct.pack("<I", len(features))
    for text, _ in features:
        out += bytes([len(text)]) + text.encode()
    out += struct.pack("<I", len(labels))
    for label in labels:
        out += bytes([len(label)]) + label.encode()
    out += struct.pack("<I", len(features))
    weights = []
    for _, pairs in features:
        out += bytes([len(pairs)] + [label for label, _ in pairs])
        weights += [w for _, w in pairs]
    out += struct.pack("<I", len(weights)) + struct.pack("<%df" % len(weights), *weights)
    with open(path, "wb") as target:
        target.write(out)


def reference(features, labels, sequence, factors, syllable):
    labels = list(labels)
    if "O" not in labels:
        labels.append("O")
    K, s, n = len(labels), labels.index("O"), len(sequence)
    T = n + 1
    pairs = dict(features)
    S = numpy.ones((T, K))
    M = numpy.ones((T, K, K))
    for t, texts in enumerate(sequence):
        for text in texts:
            for label, w in pairs.get(text, []):
                S[t][label] *= numpy.exp(numpy.float32(w))
        for p in ([s] if t == 0 else range(K)):
            for label, w in pairs.get("@@@edge=" + labels[p], []):
                M[t][p][label] *= numpy.exp(numpy.float32(w))
    previous = numpy.zeros(K)
    previous[s] = 1.0
    alphas, scales = [], []
    for t in range(T):
        a = numpy.array([sum(previous[k] * S[t][l] * M[t][k][l] for k in range(K)) for l in range(K)])
        scales.append(a.sum())
        previous = a / a.sum()
        alphas.append(previous)
    z = alphas[-1][s]
    delta = numpy.zeros((T, K))
    psi = numpy.zeros((T, K), dtype=int)
    delta[0] = S[0] * M[0][s] / scales[0]
    psi[0] = s
    weight = [syllable * factors[1] if p == 1 else factors[p] for p in range(K)]
    for t in range(1, T):
        for l in range(K):
            values = [delta[t - 1][p] * S[t][l] * M[t][p][l] * weight[p] for p in range(K)]
            psi[t][l] = int(numpy.argmax(values))
            delta[t][l] = values[psi[t][l]] / scales[t]
    path, label = [], s
    for t in range(T - 1, 0, -1):
        label = psi[t][label]
        path.append(labels[label])
    return list(reversed(path)), delta[T - 1][s] / z, z, numpy.concatenate(alphas), numpy.array(scales)


def close(a, b):
    return abs(a - b) <= 1e-5 * max(abs(a), abs(b), 1e-30)


def main():
    probe = sys.argv[1]
    rng = random.Random(66)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for case in range(60):
            K = rng.randint(1, 5)
            labels = ["l%d" % i for i in range(K)]
            if rng.random() < 0.5:
                labels[rng.randrange(K)] = "O"
            names = ["f%d" % i for i in range(rng.randint(1, 8))]
            every = len(labels) + (0 if "O" in labels else 1)
            # Each position has a feature that weighs every label, so that
            # no two label sequences tie.
            features = [("p%d" % t, [(label, rng.uniform(-2, 2)) for label in range(K)]) for t in range(6)]
            for text in names + ["@@@edge=" + l for l in labels + ["O"]]:
                if text in dict(features) or rng.random() < 0.2:
                    continue
                chosen = rng.sample(range(K), rng.randint(0, K))
                features.append((text, [(label, rng.uniform(-2, 2)) for label in chosen]))
            path = os.path.join(folder, "m%d.crf" % case)
            write_model(path, features, labels)
            lines, expected = [], []
            for _ in range(5):
                sequence = [rng.sample(names + ["unknown"], rng.randint(0, min(3, len(names) + 1))) + ["p%d" % t]
                            for t in range(rng.randint(1, 6))]
                factors = [round(rng.uniform(0.5, 2.0), 3) for _ in range(every)]
                syllable = round(rng.uniform(0.5, 2.0), 3)
                lines.append("|".join(" ".join(p) for p in sequence) + "#" +
                             " ".join(str(f) for f in factors + [syllable]))
                expected.append(reference(features, labels, sequence, factors, syllable))
            run = subprocess.run([probe, path], input="\n".join(lines) + "\n", capture_output=True, text=True,
                                 timeout=60)
            if run.returncode != 0:
                print("case %d: the probe failed: %s" % (case, run.stderr))
                failures += 1
                continue
            got = run.stdout.splitlines()
            for i, (labels_, score, z, alphas, scales) in enumerate(expected):
                block = {l.split(" ")[0]: l.split(" ")[1:] for l in got[5 * i:5 * i + 5]}
                ok = block["labels"] == labels_ and close(float(block["score"][0]), score) and \
                    close(float(block["z"][0]), z) and \
                    all(close(float(a), b) for a, b in zip(block["alphas"], alphas)) and \
                    all(close(float(a), b) for a, b in zip(block["scales"], scales))
                if not ok:
                    failures += 1
                    print("case %d.%d: %s\n  expected %s %s %s" % (case, i, block, labels_, score, z))
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

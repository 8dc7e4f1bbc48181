#!/usr/bin/env python3
"""Compiles the part-of-speech model (data/pos_model.txt) into the three
decision lists _PredictPosTag1, _PredictPosTag2 and _PredictPosTag3 as
straight-line C++ (PosLists.cpp): one function per node, consecutive
equality cases on one argument as one switch (their values exclude one
another, so the order of the cases is kept).

Besides the checks of the model reader (labels, tags, EUC-KR codes, repeated
values, unmarked nodes whose order decides), the compiler holds the model to
the shape of the lists it is built for: the entries of each list in their
order and the sizes of the third list's tables. --fixture leaves the shape
out, for the small files that test the compiler itself.

Usage: gen_pos_model.py [--fixture] [--stats] <model> <output .cpp>
"""
import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pos_model  # noqa: E402
from pos_model import Refused  # noqa: E402

LIST1_ENTRIES = [
    "B-ETN", "B-EC", "B-EF", "B-VX+ETN", "E-NN+VX+EC", "E-VV", "B-NN+JX", "B-VX", "B-EC+EF", "E-MA", "B-ETM",
    "E-ETN", "B-JK+JX", "B-VX+ETM", "B-VV", "B-JKV", "E-JKV", "E-VX", "E-IC", "E-JX", "E-VX+ETM", "E-JK+JX",
    "E-VX+EF", "B-VV+ETM", "B-JK", "B-VX+EC", "E-JK", "B-NN+VX+EC", "B-EC+ETM", "E-VV+ETM", "B-NN+VX+EF",
    "E-VV+ETN", "B-JX", "E-NN+VX", "E-NN+JKG", "B-VX+EF", "E-EF", "E-VX+ETN", "NULL"]
LIST2_ENTRIES = ["NULL", "E-VV+EC", "B-NN+JK", "B-VV+ETN", "E-VX+EC", "B-VV+EC", "B-IC", "E-MM", "E-EC"]
LIST3_ROOT = ["B-NN", "B-MM", "E-ETM", "B-MA", "B-VV+EF", "E-NN"]
# The root switch after a noun-final syllable: direct labels and the nodes
# grouped by their default ("number" for those opening with a number test).
NOUN_FINAL_DIRECT = {"B-NN": 360, "E-NN": 106, "E-VV": 46, "E-VV+EC": 7, "B-VV+EC": 7, "B-VV+ETM": 6,
                     "E-VV+ETM": 5, "E-VX+EC": 4, "B-VV": 3, "E-JX": 3, "E-MA": 3, "B-MA": 2, "E-VV+ETN": 2,
                     "B-VX+EC": 1, "E-NN+JX": 1, "B-JX": 1, "E-EC": 1, "E-MM": 1, "E-VX": 1}
NOUN_FINAL_NODES = {"B-NN": 54, "E-NN": 31, "E-JX": 4, "E-VV+EC": 4, "B-JK": 3, "B-JX": 3, "E-VV": 3,
                    "E-JK": 2, "B-MA": 1, "B-VV+EC": 1, "B-VV+ETM": 1, "B-VX+EC": 1, "B-VX+EF": 1,
                    "B-VX+ETM": 1, "E-VV+ETN": 1, "E-VX+EF": 1, "E-VX+ETN": 1, "number": 35}
NOUN_INNER_DIRECT = {"B-NN": 483}
NOUN_INNER_NODES = {"B-NN": 114, "E-NN": 75, "tag": 2, "number": 22}


def entries(model, number):
    root = model.nodes[model.lists[number]]
    if any(c.arg != "prevLabel" or c.op != "eq" for c in root.cases):
        raise Refused("list %d: its root dispatches on prevLabel alone" % number)
    return root, [c.value for c in root.cases]


def root_shape(model, name):
    """Direct labels by label, and nodes by default or first test."""
    direct, nodes = collections.Counter(), collections.Counter()
    for case in model.nodes[name].cases:
        if not case.outcome.startswith("@"):
            direct[case.outcome] += 1
            continue
        child = model.nodes[case.outcome[1:]]
        first = child.cases[0].arg if child.cases else None
        if first in pos_model.NUMBER_ARGS:
            nodes["number"] += 1
        elif first == "lastTag":
            nodes["tag"] += 1
        else:
            nodes[child.default] += 1
    return dict(direct), dict(nodes)


def check_shape(model):
    for number, expected in ((1, LIST1_ENTRIES), (2, LIST2_ENTRIES), (3, LIST3_ROOT)):
        _, found = entries(model, number)
        if found != expected:
            raise Refused("list %d dispatches on %s, not %s" % (number, found, expected))
    root, _ = entries(model, 3)
    if root.default != "B-NN":
        raise Refused("list 3 answers %s, not B-NN, for a previous label it does not list" % root.default)
    by_label = {c.value: c.outcome for c in root.cases}
    for label, direct, nodes, default in (("E-NN", NOUN_FINAL_DIRECT, NOUN_FINAL_NODES, "E-JK"),
                                          ("B-NN", NOUN_INNER_DIRECT, NOUN_INNER_NODES, "E-NN")):
        name = by_label[label][1:]
        found = root_shape(model, name)
        if found != (direct, nodes):
            raise Refused("the tree after %s has %s, not %s" % (label, found, (direct, nodes)))
        if model.nodes[name].default != default:
            raise Refused("the tree after %s answers %s, not %s" % (label, model.nodes[name].default, default))
    for label, size in (("B-MM", 18), ("B-MA", 45 + 10)):
        node = model.nodes[by_label[label][1:]]
        listed = sum(1 for c in node.cases if c.arg == "nextSyl1")
        if listed != size:
            raise Refused("the table after %s lists %d syllables, not %d" % (label, listed, size))


# --- code -----------------------------------------------------------------

def c_name(model, name):
    return "n%d" % list(model.nodes).index(name)


def c_string(text):
    return '"%s"' % text


def text_hash(text):
    h = 2166136261
    for b in text.encode("latin-1"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def outcome_code(model, outcome):
    if outcome.startswith("@"):
        return "return %s(c);" % c_name(model, outcome[1:])
    return "return %s;" % c_string(outcome)


def syllable_key(value):
    return 1 if value == "NULL" else (ord(value[0]) << 8) | ord(value[1])


def emit_node(model, node):
    parameter = "const Context& c" if node.cases else "const Context&"
    lines = ["const char* %s(%s) {  // %s" % (c_name(model, node.name), parameter, node.name)]
    cases = node.cases
    i = 0
    while i < len(cases):
        case = cases[i]
        if case.op == "eq" and case.arg in pos_model.SYLLABLE_ARGS + ["lastTag", "prevLabel"]:
            j = i
            while j < len(cases) and cases[j].op == "eq" and cases[j].arg == case.arg:
                j += 1
            run = cases[i:j]
            if case.arg in pos_model.SYLLABLE_ARGS:
                lines.append("    switch (syllableKey(c.%s)) {" % case.arg)
                for r in run:
                    lines.append("        case 0x%04X: %s" % (syllable_key(r.value), outcome_code(model, r.outcome)))
            else:
                hashes = [text_hash(r.value) for r in run]
                if len(set(hashes)) != len(hashes):
                    raise Refused("%s: two values of %s share a hash" % (node.where, case.arg))
                lines.append("    switch (textHash(c.%s)) {" % case.arg)
                for r in run:
                    lines.append("        case 0x%08Xu: if (same(c.%s, %s)) %s break;" % (
                        text_hash(r.value), case.arg, c_string(r.value), outcome_code(model, r.outcome)))
            lines.append("        default: break;")
            lines.append("    }")
            i = j
            continue
        operator = {"eq": "==", "le": "<=", "gt": ">"}[case.op]
        lines.append("    if (c.%s %s %d) %s" % (case.arg, operator, case.value, outcome_code(model, case.outcome)))
        i += 1
    if node.default != "-":
        default = model.effective_default(node.name)
        lines.append("    return %s;" % ("nullptr" if default is None else c_string(default)))
    else:
        lines.append("    return nullptr;  // not reached: the cases cover every input")
    lines.append("}")
    return "\n".join(lines)


PRELUDE = r'''// Generated by gen_pos_model.py from pos_model.txt: do not edit.
#include "PosLists.h"

namespace {

// A syllable argument as a number: its two bytes, 1 for "NULL", 0 for any
// other text (which then equals no case value).
inline unsigned syllableKey(const char* s) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    if (u[0] >= 0x80) return u[1] >= 0x80 && u[2] == 0 ? (u[0] << 8) | u[1] : 0;
    return u[0] == 'N' && u[1] == 'U' && u[2] == 'L' && u[3] == 'L' && u[4] == 0 ? 1 : 0;
}

// Whole-string equality with a constant, reading the argument no further
// than its first difference.
inline bool same(const char* s, const char* constant) {
    for (; *constant != 0; ++s, ++constant)
        if (*s != *constant) return false;
    return *s == 0;
}

// The label, then NULs up to 29 bytes.
inline char* write(char* out, const char* label) {
    int i = 0;
    for (; i < 29 && label[i] != 0; ++i) out[i] = label[i];
    for (; i < 29; ++i) out[i] = 0;
    return out;
}

inline unsigned textHash(const char* s) {
    unsigned h = 2166136261u;
    for (const unsigned char* u = reinterpret_cast<const unsigned char*>(s); *u != 0; ++u) h = (h ^ *u) * 16777619u;
    return h;
}

// The arguments; a node computes the keys of those it tests.
struct Context {
    const char* lastTag;
    const char* prevLabel;
    const char* prevSyl;
    const char* curSyl;
    const char* nextSyl1;
    const char* nextSyl2;
    const char* nextSyl3;
    int runPos, runRest;
};

// Every node is defined before its caller.
'''

ENTRY = '''
char* _PredictPosTag%(n)d(const char* lastTag, const char* prevLabel, const char* prevSyl, const char* curSyl,
                      const char* nextSyl1, const char* nextSyl2, const char* nextSyl3, int runPos, int runRest,
                      char* outLabel) {
    const Context c = {lastTag, prevLabel, prevSyl, curSyl, nextSyl1, nextSyl2, nextSyl3, runPos, runRest};
    const char* label = %(root)s(c);
    return label == nullptr ? outLabel : write(outLabel, label);
}
'''


def write_cpp(model, path):
    order = []

    def visit(name):
        for case in model.nodes[name].cases:
            if case.outcome.startswith("@"):
                visit(case.outcome[1:])
        order.append(name)

    for number in (1, 2, 3):
        visit(model.lists[number])
    body = [PRELUDE] + [emit_node(model, model.nodes[name]) + "\n" for name in order]
    body.append("}  // namespace\n")
    for number in (1, 2, 3):
        body.append(ENTRY % {"n": number, "root": c_name(model, model.lists[number])})
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(body))


def main():
    args = sys.argv[1:]
    fixture = "--fixture" in args
    stats = "--stats" in args
    paths = [a for a in args if not a.startswith("--")]
    try:
        model = pos_model.read(paths[0])
        if not fixture:
            check_shape(model)
        write_cpp(model, paths[1])
    except Refused as refusal:
        sys.exit("gen_pos_model: %s" % refusal)
    if stats:
        for number in (1, 2, 3):
            print("list %d: %d label leaves" % (number, pos_model.leaves(model, number)))


if __name__ == "__main__":
    main()

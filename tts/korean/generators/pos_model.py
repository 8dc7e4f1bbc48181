"""Reads and checks the part-of-speech model file (data/pos_model.txt; its
head describes the form) and evaluates it. Used by the compiler
(gen_pos_model.py) and by tools that need the model's answers without the
library."""

LABELS = [
    "B-ETN", "E-ETN", "B-EC", "E-EC", "B-EF", "E-EF", "B-VX+ETN", "E-VX+ETN", "E-NN+VX+EC", "E-JX", "B-JK",
    "E-JKG", "E-JK", "E-VV", "B-ETM", "E-ETM", "E-VX", "B-VV+EC", "B-EC+ETM", "B-MA", "E-VX+EC", "B-EC+EF",
    "E-NN", "E-EC+ETM", "E-VV+EC", "E-VX+ETM", "B-NN", "E-ETN+JK", "B-VX+ETM", "B-NN+JX", "E-NN+JX", "B-VX",
    "E-EC+EF", "E-MA", "B-VV+EF", "B-VV", "E-VV+ETM", "E-VX+EF", "B-VV+ETM", "B-JX", "E-VV+ETN", "B-MM",
    "B-VX+EC", "E-JK+JX", "B-JK+JX", "B-JKV", "E-JKV", "E-IC", "B-VX+EF", "E-MM", "E-NN+JKG", "B-NN+VX+EC",
    "B-NN+VX+EF", "E-NN+VX+EF", "E-NN+VX", "B-VV+ETN", "B-IC", "B-NN+JK", "E-NN+JK", "E-VV+EF"]
# The labels the third list can write.
LIST3_LABELS = [
    "B-NN", "E-NN", "B-MM", "E-MM", "B-MA", "E-MA", "B-IC", "B-JK", "E-JK", "B-JX", "E-JX", "E-JKG", "B-JKV",
    "E-JKV", "B-JK+JX", "E-JK+JX", "E-NN+JX", "B-VV", "E-VV", "E-VX", "B-VV+EC", "E-VV+EC", "B-VX+EC",
    "E-VX+EC", "B-VV+EF", "E-VV+EF", "B-VX+EF", "E-VX+EF", "B-VV+ETM", "E-VV+ETM", "B-VX+ETM", "E-VX+ETM",
    "B-VV+ETN", "E-VV+ETN", "B-VX+ETN", "E-VX+ETN", "E-EC", "E-EF"]
TAGS = ["NN", "VV", "VX", "EC", "EF", "ETM", "ETN", "JK", "JKG", "JKV", "JX", "MA", "MM", "IC"]
SYLLABLE_ARGS = ["prevSyl", "curSyl", "nextSyl1", "nextSyl2", "nextSyl3"]
NUMBER_ARGS = ["runPos", "runRest"]
ARGS = ["lastTag", "prevLabel"] + SYLLABLE_ARGS + NUMBER_ARGS
assert len(LABELS) == 60 and len(set(LABELS)) == 60
assert len(LIST3_LABELS) == 38 and set(LIST3_LABELS) <= set(LABELS)


class Refused(Exception):
    pass


class Case:
    def __init__(self, arg, op, value, outcome, where):
        self.arg, self.op, self.value, self.outcome, self.where = arg, op, value, outcome, where

    def holds(self, context):
        given = context[self.arg]
        if self.op == "eq":
            return given == self.value
        return given <= self.value if self.op == "le" else given > self.value


class Node:
    def __init__(self, name, default, ordered, where):
        self.name, self.default, self.ordered, self.where = name, default, ordered, where
        self.cases = []
        self.parent = None
        self.list = None


class Model:
    """lists: list number -> root node name; nodes: name -> Node."""

    def __init__(self):
        self.lists = {}
        self.nodes = {}

    def effective_default(self, name):
        node = self.nodes[name]
        while node.default == "inherit":
            node = self.nodes[node.parent]
        return None if node.default == "none" else node.default

    def evaluate(self, number, context):
        """The label list <number> writes for a context (a dict of the ten
        arguments, syllables as two-byte strings or "NULL"), or None."""
        name = self.lists[number]
        while True:
            node = self.nodes[name]
            for case in node.cases:
                if case.holds(context):
                    if case.outcome.startswith("@"):
                        name = case.outcome[1:]
                        break
                    return case.outcome
            else:
                return self.effective_default(name)


def parse_value(arg, text, where):
    if arg in NUMBER_ARGS:
        try:
            return int(text)
        except ValueError:
            raise Refused("%s: %s compares with a number, not %r" % (where, arg, text))
    if arg in SYLLABLE_ARGS:
        if text == "NULL":
            return "NULL"
        syllable, _, code = text.partition("/")
        if len(syllable) != 1 or len(code) != 4:
            raise Refused("%s: a syllable is written as <Hangul>/<EUC-KR hex>, not %r" % (where, text))
        try:
            encoded = syllable.encode("euc_kr")
        except UnicodeEncodeError:
            raise Refused("%s: %s is no KS X 1001 character" % (where, syllable))
        if encoded.hex().upper() != code.upper():
            raise Refused("%s: %s is %s in EUC-KR, not %s" % (where, syllable, encoded.hex().upper(), code))
        if not (0xB0 <= encoded[0] <= 0xC8 or encoded == b"\xa4\xa4"):
            raise Refused("%s: %s is no Hangul syllable" % (where, syllable))
        return encoded.decode("latin-1")  # the two bytes, one character each
    if arg == "lastTag":
        if text != "NULL" and text not in TAGS:
            raise Refused("%s: unknown tag %s" % (where, text))
        return text
    if text != "NULL" and text not in LABELS:
        raise Refused("%s: unknown label %s" % (where, text))
    return text


def read(path):
    model = Model()
    pending = []
    with open(path, encoding="utf-8") as source:
        for number, raw in enumerate(source, start=1):
            line = raw.split("#", 1)[0].rstrip("\n")
            if not line.strip():
                continue
            where = "%s:%d" % (path, number)
            words = line.split()
            if words[0] == "list" and len(words) == 3:
                model.lists[int(words[1])] = words[2]
            elif words[0] == "node" and len(words) in (3, 4):
                if words[1] in model.nodes:
                    raise Refused("%s: node %s given twice" % (where, words[1]))
                if len(words) == 4 and words[3] != "ordered":
                    raise Refused("%s: unknown word %s" % (where, words[3]))
                model.nodes[words[1]] = Node(words[1], words[2], len(words) == 4, where)
            elif words[0] == "case" and len(words) == 6:
                pending.append((where, words[1:]))
            else:
                raise Refused("%s: not a list, node or case line" % where)
    for where, (name, arg, op, value, outcome) in pending:
        if name not in model.nodes:
            raise Refused("%s: no node %s" % (where, name))
        if arg not in ARGS:
            raise Refused("%s: unknown argument %s" % (where, arg))
        if op not in ("eq", "le", "gt") or (op != "eq" and arg not in NUMBER_ARGS):
            raise Refused("%s: %s cannot be compared with %s" % (where, arg, op))
        node = model.nodes[name]
        parsed = parse_value(arg, value, where)
        if any(c.arg == arg and c.op == op and c.value == parsed for c in node.cases):
            raise Refused("%s: %s %s %s is tested twice in node %s" % (where, arg, op, value, name))
        node.cases.append(Case(arg, op, parsed, outcome, where))
    check(model)
    return model


def check(model):
    if sorted(model.lists) != [1, 2, 3]:
        raise Refused("the model has lists %s, not 1, 2 and 3" % sorted(model.lists))
    for number, root in model.lists.items():
        if root not in model.nodes:
            raise Refused("list %d: no node %s" % (number, root))
        mark(model, root, None, number)
    for node in model.nodes.values():
        if node.list is None:
            raise Refused("%s: node %s is reached from no list" % (node.where, node.name))
        written = LIST3_LABELS if node.list == 3 else LABELS
        for case in node.cases:
            if not case.outcome.startswith("@") and case.outcome not in written:
                raise Refused("%s: list %d cannot write %s" % (case.where, node.list, case.outcome))
        args = {c.arg for c in node.cases}
        if len(args) > 1 and not node.ordered:
            raise Refused("%s: node %s tests %s: its order decides, so it must be marked ordered" % (
                node.where, node.name, ", ".join(sorted(args))))
        default = node.default
        if default == "-":
            if not any(a.arg == b.arg and a.op == "le" and b.op == "gt" and a.value == b.value
                       for a in node.cases for b in node.cases):
                raise Refused("%s: node %s has no default and its cases do not cover every input" % (
                    node.where, node.name))
        elif default == "inherit":
            if node.parent is None:
                raise Refused("%s: root %s cannot inherit" % (node.where, node.name))
        elif default == "none":
            if node.list == 3:
                raise Refused("%s: list 3 always writes a label" % node.where)
        elif default not in (LIST3_LABELS if node.list == 3 else LABELS):
            raise Refused("%s: list %d cannot write %s" % (node.where, node.list, default))
    # List 2 labels every syllable whose previous label has an entry.
    for node in model.nodes.values():
        if node.list == 2 and node.parent is not None and node.default != "-" and \
                model.effective_default(node.name) is None:
            raise Refused("%s: node %s of list 2 can end without a label" % (node.where, node.name))


def mark(model, name, parent, number):
    node = model.nodes[name]
    if node.list is not None:
        raise Refused("%s: node %s is reached twice" % (node.where, name))
    node.list, node.parent = number, parent
    for case in node.cases:
        if case.outcome.startswith("@"):
            target = case.outcome[1:]
            if target not in model.nodes:
                raise Refused("%s: no node %s" % (case.where, target))
            mark(model, target, name, number)


def leaves(model, number):
    """The places of a list that write a label: label outcomes and label defaults."""
    count = 0
    for node in model.nodes.values():
        if node.list != number:
            continue
        count += sum(1 for c in node.cases if not c.outcome.startswith("@"))
        count += node.default not in ("-", "none", "inherit")
    return count

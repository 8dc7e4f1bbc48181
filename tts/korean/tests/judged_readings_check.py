#!/usr/bin/python3
"""What the judged readings' check does with each kind of row, on the real
engine and two sentences: a right row passes, a changed reading fails, a
known fault passes while it reads as marked and fails once it reads right
or otherwise, the bound on known faults holds both ways (more known faults
fail, and so do fewer, so that a mended fault lowers it), and a file that
contradicts itself fails: one sentence judged two ways, a known fault that
records its right reading, a row without its reading.

  judged_readings_check.py <tts_engine> <model.ini> <config.ini>
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    engine, model, config = sys.argv[1:4]
    tool = [sys.executable, os.path.join(HERE, "judged_readings.py")]

    def check(rows, bound):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv", encoding="utf-8", delete=False) as out:
            out.write("# a test\n" + "".join("\t".join(r) + "\n" for r in rows))
        run = subprocess.run(tool + ["check", engine, model, config, out.name, str(bound)], stdout=subprocess.PIPE,
                             timeout=120)
        os.unlink(out.name)
        return run.returncode

    right = ("국물을 먹었다.", "궁무를 머걷따")
    wrong = ("국물을 먹었다.", "국무를 머걷따")        # a reading the engine does not give
    other = ("밥을 먹었다.", "바블 머걷따")
    fault = ("밥을 먹었다.", "밥쁠 머걷따", "바블 머걷따")    # marked as the engine reads it
    paused = ("국물을 먹었다.", "궁무를 | 머걷따")       # pauses are not judged
    cases = [
        ([right], 0, 0),
        ([paused], 0, 0),
        ([right, wrong], 0, 1),
        ([right, fault], 1, 0),
        ([right, fault], 0, 1),                                       # more known faults than the bound
        ([("국물을 먹었다.", "궁무를 머걷따", "국무를 머걷따")], 1, 1),  # a known fault that reads right now
        ([("국물을 먹었다.", "국무를 머걷따", "궁물 머거")], 1, 1),      # a known fault that reads otherwise
        ([right, right], 0, 0),                                       # a sentence twice, judged alike
        ([right, fault], 2, 1),                                       # fewer known faults than the bound
        ([right, ("국물을 먹었다.", "궁물 머거", "궁무를 머걷따")], 1, 1),  # right, and a known fault as well
        ([right, other, other], 0, 0),                                # two sentences, one of them twice
        ([right, ("국물을 먹었다.", "궁물 머거")], 0, 1),                # one sentence, two right readings
        ([("국물을 먹었다.", "궁무를 머걷따", "궁무를 | 머걷따")], 1, 1),  # a known fault that is its right reading
        ([("국물을 먹었다.",)], 0, 1),                                   # no reading
        ([("국물을 먹었다.", "")], 0, 1),                                # an empty reading
        ([right + ("궁무를 머걷따", "궁무를")], 0, 1),                   # more fields than a row has
    ]
    failed = 0
    for rows, bound, expected in cases:
        got = check(rows, bound)
        if got != expected:
            print("rows %r, bound %d: check exited %d, not %d" % (rows, bound, got, expected))
            failed += 1
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""Checks how the tests' main (TestMain.cpp) ends a run, on the suites of
probe/TestMainProbe.cpp. ctest takes a run as skipped only when it prints
the "every selected test skipped" marker, so a failed set-up must fail and
print no marker, and every skip must be named with its reason.

    test_main_check.py PROBE
"""
import subprocess
import sys

MARKER = "zv-test-main: every selected test skipped"


def run(probe, suite):
    done = subprocess.run([probe, "--gtest_filter=%s.*" % suite], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


def main():
    probe = sys.argv[1]
    status, out = run(probe, "FailingSetUp")
    assert status != 0 and MARKER not in out, (status, out)

    status, out = run(probe, "AllSkipped")
    assert status == 0 and MARKER in out, (status, out)
    for test in ("First", "Second"):
        assert "zv-test-main: skipped AllSkipped.%s: needs root" % test in out, out

    status, out = run(probe, "PartlySkipped")
    assert status == 0 and MARKER not in out, (status, out)
    assert "zv-test-main: skipped PartlySkipped.Skips: no such device here" in out, out
    assert "skipped PartlySkipped.Runs" not in out, out
    print("test main check: ok")


if __name__ == "__main__":
    main()

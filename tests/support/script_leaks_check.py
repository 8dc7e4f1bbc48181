"""Checks that the leak checker's lists for the script engine leave in a leak
of ours under the engine: probe/ScriptCallbackLeakProbe.cpp loses a buffer
in a callback that page script calls, and the checker must report it,
naming the callback, under the tests' list (gl-leaks.supp) and the engine's
line built into the probe as into every program that runs the engine; the
same program handing its buffers back must end without a report, while the
engine's own allocations, held for the process, are left out by that line.
Run in the AddressSanitizer tree.

    script_leaks_check.py PROBE SUPPRESSIONS
"""
import os
import subprocess
import sys

# The engine's line, as the checker lists the suppressions it used.
ENGINE_LINE = "pas_system_heap_"


def run(probe, suppressions, mode):
    env = dict(os.environ, LSAN_OPTIONS="print_suppressions=1:suppressions=%s" % suppressions)
    done = subprocess.run([probe, mode], env=env, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stderr


def main():
    probe, suppressions = sys.argv[1:3]
    status, err = run(probe, suppressions, "leaking")
    assert status not in (0, 3), (status, err)
    assert "ERROR: LeakSanitizer: detected memory leaks" in err, err
    report = err.split("ERROR: LeakSanitizer", 1)[1]
    # The lost buffers, allocated by the callback, which the engine called:
    # a line for the engine's library as a whole would have left them out.
    assert "copyArgument" in report and "ScriptCallbackLeakProbe.cpp" in report, report
    assert "libjavascriptcoregtk" in report, report
    status, err = run(probe, suppressions, "keeping")
    assert status == 0 and "LeakSanitizer" not in err, (status, err)
    assert ENGINE_LINE in err, err
    print("script leaks check: ok")


if __name__ == "__main__":
    main()

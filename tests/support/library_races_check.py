"""Checks that the race detector's list of library races (library-races.supp)
leaves in a race between a thread of ours and a library:
probe/LibraryRaceProbe.cpp writes a buffer on a thread of its own while the
script engine, Mesa or the software synthesizer reads it, and the detector
must report that, naming our writer and the library; the same program
ordered by a join must run without a report (the list and the tree's test
environment keep the library's own work quiet). It also leaves in a race
between two accesses of ours when one thread was started by the script
engine's thread-start function (as the detector sees such a thread), which
the list names for the engine's own work in it: the report must name that
function in the writer's creation stack. And it leaves in races of ours
beside the C library functions the list names for the libraries' use of
them: an event descriptor's number handed over without order, a pipe's
descriptor written on another thread than the one that made it, and a date
that gmtime_r formatted into our buffer. Run beside an X server, in the
race-detector tree, with the tree's test environment.

    library_races_check.py PROBE SUPPRESSIONS
"""
import os
import subprocess
import sys

# Each case of the probe, with what its report must name: the library's
# module, the engine's thread-start function in the writer's creation
# stack, or the C library function beside our access.
LIBRARIES = {"script": "libjavascriptcoregtk-4.1.so", "gl": "swrast_dri.so", "synth": "libfluidsynth.so",
             "engine-thread": "WTF::Thread::create", "eventfd": "writeEventDescriptorOfThread",
             "pipe": "Location is file descriptor", "date": "gmtime_r"}
# TSan's exit status for a run with reports.
REPORTED = 66


def run(probe, suppressions, library, order):
    env = dict(os.environ, TSAN_OPTIONS="halt_on_error=1:suppressions=%s" % suppressions)
    done = subprocess.run([probe, library, order], env=env, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stderr


def main():
    probe, suppressions = sys.argv[1:3]
    for library, module in LIBRARIES.items():
        status, err = run(probe, suppressions, library, "racing")
        assert status == REPORTED, (library, status, err)
        assert "WARNING: ThreadSanitizer: data race" in err, (library, err)
        assert module in err and "LibraryRaceProbe.cpp" in err, (library, err)
        status, err = run(probe, suppressions, library, "ordered")
        assert status == 0 and "ThreadSanitizer" not in err, (library, status, err)
    print("library races check: ok")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The UI engine's debug-only paths by build type, read from the compile
lines of the sources that hold them: the inspection paths, the test
switches that turn off the network's checks, and console script lines.

  debug_paths_check.py SOURCE BUILD

BUILD is the running tree: a Debug tree has the paths. Each release type
(Release, RelWithDebInfo, MinSizeRel, none) is configured afresh from
SOURCE into a folder of its own, with every former option asking for the
paths, and must leave them out.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCES = ["VelmarApplication.cpp", "DebugFlags.cpp", "VelmarConsole.cpp", "DebuggerBridge.cpp"]
DEBUG = {"ZV_INSPECTION_PATHS"}
RELEASE = {"ZV_NO_TEST_SWITCHES", "ZV_NO_CONSOLE_SCRIPTS"}
ALL = DEBUG | RELEASE
RELEASE_TYPES = ["Release", "RelWithDebInfo", "MinSizeRel", ""]
ASKING = ["-DZV_INSPECTION_PATHS=ON", "-DZV_TEST_SWITCHES=ON", "-DZV_CONSOLE_SCRIPTS=ON"]


def definitions(tree):
    """The debug-path definitions of each source's compile line in the UI
    engine's library."""
    with open(os.path.join(tree, "compile_commands.json")) as commands:
        entries = json.load(commands)
    found = {}
    for entry in entries:
        path = entry["file"]
        if "/zvvelmar.dir/" in entry["command"] and os.path.basename(path) in SOURCES:
            found[os.path.basename(path)] = set(re.findall(r"-D(ZV_[A-Z_]+)", entry["command"])) & ALL
    missing = set(SOURCES) - set(found)
    assert not missing, ("no compile line", tree, missing)
    return found


def expect(tree, label, wanted):
    for source, defined in definitions(tree).items():
        assert defined == wanted, (label, source, sorted(defined), sorted(wanted))
    print("%s: %s" % (label, " ".join(sorted(wanted))))


def build_type(tree):
    with open(os.path.join(tree, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_BUILD_TYPE:"):
                return line.split("=", 1)[1].strip()
    return ""


def main():
    source, build = sys.argv[1], sys.argv[2]
    running = build_type(build)
    expect(build, "this tree (%s)" % (running or "no type"), DEBUG if running == "Debug" else RELEASE)
    work = tempfile.mkdtemp(prefix="debug-paths-")
    try:
        for kind in RELEASE_TYPES:
            tree = os.path.join(work, kind or "none")
            subprocess.run(["cmake", "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=" + kind, *ASKING],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            expect(tree, "a fresh %s tree" % (kind or "untyped"), RELEASE)
    finally:
        shutil.rmtree(work)
    print("ok")


if __name__ == "__main__":
    main()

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
        if "/zvvelmar.dir/" not in entry["command"]:
            continue
        defined = set(re.findall(r"-D(ZV_[A-Z_]+)", entry["command"])) & ALL
        for name in compiled_sources(entry):
            if name in SOURCES:
                found[name] = defined
    missing = set(SOURCES) - set(found)
    assert not missing, ("no compile line", tree, missing)
    return found


def compiled_sources(entry):
    """The names of the sources one compile line compiles: the file itself,
    or the files a batch file (a sanitizer tree's) includes."""
    path = os.path.join(entry["directory"], entry["file"])
    if ".unity" + os.sep not in path:
        return [os.path.basename(path)]
    with open(path) as batch:
        return [os.path.basename(name) for name in re.findall(r'^#include "([^"]+)"', batch.read(), re.M)]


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

"""A tree's build kind follows its type alone: Debug is a debug build, and
every other type, none and one of the project's own included, is a release
build (cmake/ZvDebugPaths.cmake), so a tree configured without a type
refuses what a release tree refuses, and no option changes it. A fresh tree
of no type, of the type "Profile" and of each of CMake's release types is
configured from SOURCE, with every former option that asked for the UI
engine's debug paths; in each, every compile line defines NDEBUG, and every
file that differs by build kind (those release_branches_check finds),
preprocessed with its own compile line, sees the release build:
base::kReleaseBuild true, NDEBUG and the UI engine's release debug-path
definitions given and never taken back. The running tree's own lines are
checked the same way, by its type.

    build_kind_check.py CMAKE GENERATOR MAKE_PROGRAM SOURCE BUILD
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_branches_check  # noqa: E402

# The definitions each kind has (True) and has not (False).
RELEASE = {"NDEBUG": True, "ZV_NO_TEST_SWITCHES": True, "ZV_NO_CONSOLE_SCRIPTS": True,
           "ZV_INSPECTION_PATHS": False}
DEBUG = {"NDEBUG": False, "ZV_NO_TEST_SWITCHES": False, "ZV_NO_CONSOLE_SCRIPTS": False,
         "ZV_INSPECTION_PATHS": True}
# The UI engine's debug paths are defined on its library's files only.
DEBUG_PATHS = ("ZV_NO_TEST_SWITCHES", "ZV_NO_CONSOLE_SCRIPTS", "ZV_INSPECTION_PATHS")
KIND_VALUE = re.compile(r"constexpr bool kReleaseBuild = (true|false);")
RELEASE_TYPES = ["", "Profile", "Release", "RelWithDebInfo", "MinSizeRel"]
# Options that once turned the UI engine's debug paths on: none does now.
ASKING = ["-DZV_INSPECTION_PATHS=ON", "-DZV_TEST_SWITCHES=ON", "-DZV_CONSOLE_SCRIPTS=ON"]


def configure(tools, source, tree, build_type):
    cmake, generator, make_program = tools
    arguments = [cmake, "-S", source, "-B", tree, "-G", generator, "-DCMAKE_BUILD_TYPE=" + build_type, *ASKING]
    if make_program:
        arguments.append("-DCMAKE_MAKE_PROGRAM=" + make_program)
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, (build_type, done.stdout + done.stderr)


def build_type(tree):
    with open(os.path.join(tree, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_BUILD_TYPE:"):
                return line.split("=", 1)[1].strip()
    return ""


def compiled_files(entry):
    """The files one compile line compiles: the file itself, or the files a
    batch file (of a UNITY target or a sanitizer tree) includes."""
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if ".unity" + os.sep not in path:
        return [path]
    with open(path) as batch:
        return [os.path.realpath(os.path.join(os.path.dirname(path), name))
                for name in re.findall(r'^#include "([^"]+)"', batch.read(), re.M)]


def preprocessed(entry):
    """The file of the compile line preprocessed by it, with the
    definitions in place (-dD)."""
    words = shlex.split(entry["command"])
    at = words.index("-o")
    words[at:at + 2] = ["-o", "-"]
    words = [word for word in words if word != "-c"] + ["-E", "-dD"]
    done = subprocess.run(words, cwd=entry["directory"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, (entry["file"], done.stderr[-4000:])
    return done.stdout


def release_targets(tree):
    """The targets compiled as release whatever the tree's type (the release
    tests, cmake/ZvReleaseTests.cmake), as the tree lists them."""
    with open(os.path.join(tree, "zv-release-targets.txt")) as listed:
        return {line.strip() for line in listed if line.strip()}


def check(tree, label, release, kind_files):
    """The compile lines of the tree, and the files that differ by kind,
    preprocessed, give the kind: release when release."""
    wanted = RELEASE if release else DEBUG
    own = release_targets(tree)
    with open(os.path.join(tree, "compile_commands.json")) as commands:
        entries = [entry for entry in json.load(commands)
                   if re.search(r"CMakeFiles/([^/]+)\.dir/", entry["command"]).group(1) not in own]
    faults = []
    lines = [entry["file"] for entry in entries
             if ("NDEBUG" in re.findall(r"(?:^|\s)-D([A-Za-z_][A-Za-z0-9_]*)", entry["command"])) !=
             wanted["NDEBUG"]]
    probed = 0
    for entry in entries:
        files = [path for path in compiled_files(entry) if path in kind_files]
        if not files:
            continue
        text = preprocessed(entry)
        probed += len(files)
        for macro, has in wanted.items():
            if macro in DEBUG_PATHS and "/zvvelmar.dir/" not in entry["command"]:
                continue
            given = re.search(r"^#define %s\b" % macro, text, re.M) is not None
            taken = re.search(r"^#undef %s\b" % macro, text, re.M) is not None
            if given != has or taken:
                faults.append("%s: %s %s" % (", ".join(os.path.basename(path) for path in files), macro,
                                             "taken back" if taken else "defined" if given else "not defined"))
        values = set(KIND_VALUE.findall(text))
        if values and values != {"true" if release else "false"}:
            faults.append("%s: kReleaseBuild is %s" % (", ".join(os.path.basename(path) for path in files),
                                                     " and ".join(sorted(values))))
    assert probed, (label, "no file that differs by build kind was compiled")
    if lines:
        faults.append("%d of %d compile lines %s NDEBUG, such as %s" %
                      (len(lines), len(entries), "lack" if release else "define", ", ".join(lines[:3])))
    assert not faults, "%s, which should be a %s build:\n  %s" % (label, "release" if release else "debug",
                                                                  "\n  ".join(faults))
    print("%s: a %s build (%d compile lines, %d files that differ by kind)" %
          (label, "release" if release else "debug", len(entries), probed))


def main():
    tools, source, build = sys.argv[1:4], os.path.abspath(sys.argv[4]), os.path.abspath(sys.argv[5])
    texts = release_branches_check.sources(source)
    kind_files = {path for path in release_branches_check.conditionals(texts) if path.endswith(".cpp")}
    running = build_type(build)
    check(build, "this tree (%s)" % (running or "no type"), running.lower() != "debug", kind_files)
    with tempfile.TemporaryDirectory(prefix="build-kind-") as work:
        for kind in RELEASE_TYPES:
            tree = os.path.join(work, kind or "none")
            configure(tools, source, tree, kind)
            check(tree, "a fresh tree of %s" % ("type " + kind if kind else "no type"), True, kind_files)
    print("ok")


if __name__ == "__main__":
    main()

"""A tree's build kind follows its type alone (cmake/ZvDebugPaths.cmake):
Debug is a debug build, and every other type, none and one of the
project's own included, is a release build; NDEBUG, assert's own switch,
has no part in it. Checked three ways:

- on a small project of its own, with the shapes a tree may take: each
  type's spelling, the flags that take NDEBUG away or add it, a
  multi-config generator, a file that includes <cassert> first or takes
  NDEBUG back, a target that sets its definitions anew, a target built as
  release; each file of each compile line must see one kind throughout
  (base::kReleaseBuild and the UI engine's debug-path definitions) and the
  kind expected. Flags, targets and folders that name the kind's
  definitions themselves, or lose them, fail the configuration;
- on a fresh tree of the project of no type, whose every compile line and
  every file that differs by build kind (those release_branches_check
  finds), preprocessed with its own compile line, must be a release build;
- on the running tree, the same, by its type (its release-built targets
  as release); and a tree of this project made with a multi-config
  generator fails at once with one line that says why.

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

# The definitions each kind has; a release build has none of DEBUG's, a
# debug build none of RELEASE's.
DEBUG = ("ZV_DEBUG_BUILD", "ZV_INSPECTION_PATHS")
RELEASE = ("ZV_NO_TEST_SWITCHES", "ZV_NO_CONSOLE_SCRIPTS")
KIND_VALUE = re.compile(r"constexpr bool kReleaseBuild = (true|false);")

SMALL_TOP = """cmake_minimum_required(VERSION 3.25)
project(kinds LANGUAGES CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
include(@SOURCE@/cmake/ZvDebugPaths.cmake)
include_directories(@SOURCE@/zoklib/src/base)
add_library(plain STATIC first.cpp asserting.cpp)
add_library(released STATIC first.cpp)
zv_release_build(released)
add_subdirectory(sub)
@TOP@
"""
SMALL_SUB = """add_library(nested STATIC ../first.cpp)
@SUB@
"""
SMALL_FILES = {
    # The standard header first: it reads NDEBUG and defines nothing of ours.
    "first.cpp": '#include <cassert>\n#include "BuildKind.h"\n',
    # A file that keeps its assertions whatever the tree.
    "asserting.cpp": '#undef NDEBUG\n#include <cassert>\n#include "BuildKind.h"\n',
}
# (shape, cache arguments, text added to the top folder, to sub/, and
# either {target: kind} or the fault the configuration fails with).
SMALL_SHAPES = [
    ("no type", [], "", "", {"plain": "release", "released": "release", "nested": "release"}),
    ("Debug", ["-DCMAKE_BUILD_TYPE=Debug"], "", "",
     {"plain": "debug", "released": "release", "nested": "debug"}),
    ("debug in lower case", ["-DCMAKE_BUILD_TYPE=debug"], "", "", {"plain": "debug", "released": "release"}),
    ("DEBUG in capitals", ["-DCMAKE_BUILD_TYPE=DEBUG"], "", "", {"plain": "debug", "released": "release"}),
    ("a type of the project's own", ["-DCMAKE_BUILD_TYPE=Profile"], "", "", {"plain": "release"}),
    ("Debug without assertions", ["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS=-DNDEBUG"], "", "",
     {"plain": "debug", "released": "release"}),
    ("no type with assertions", ["-DCMAKE_CXX_FLAGS=-UNDEBUG"], "", "", {"plain": "release", "nested": "release"}),
    ("Release with assertions", ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -UNDEBUG"], "", "",
     {"plain": "release"}),
    ("Debug, a target's definitions set anew", ["-DCMAKE_BUILD_TYPE=Debug"],
     "set_target_properties(plain PROPERTIES COMPILE_DEFINITIONS OTHER)", "", {"plain": "debug"}),
    ("Release, a target's definitions set anew", ["-DCMAKE_BUILD_TYPE=Release"],
     "set_property(TARGET plain PROPERTY COMPILE_DEFINITIONS OTHER)", "", {"plain": "release"}),
    ("a multi-config generator", ["-G", "Ninja Multi-Config"], "", "",
     {"plain": {"Debug": "debug", "Release": "release", "RelWithDebInfo": "release"},
      "released": {"Debug": "release", "Release": "release", "RelWithDebInfo": "release"}}),
    ("the debug definition in the flags", ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=-DZV_DEBUG_BUILD"], "",
     "", "CMAKE_CXX_FLAGS names ZV_DEBUG_BUILD"),
    ("a release refusal taken back in a type's flags",
     ["-DCMAKE_BUILD_TYPE=MinSizeRel", "-DCMAKE_CXX_FLAGS_MINSIZEREL=-Os -UZV_NO_TEST_SWITCHES"], "", "",
     "CMAKE_CXX_FLAGS_MINSIZEREL names ZV_NO_TEST_SWITCHES"),
    ("a target's definition", [], "target_compile_definitions(plain PRIVATE $<$<CONFIG:Release>:ZV_DEBUG_BUILD>)",
     "", "the target plain names ZV_DEBUG_BUILD in its COMPILE_DEFINITIONS"),
    ("a target's option", [], "target_compile_options(plain PRIVATE -UZV_NO_CONSOLE_SCRIPTS)", "",
     "the target plain names ZV_NO_CONSOLE_SCRIPTS in its COMPILE_OPTIONS"),
    ("a folder's definition", [], "", "add_compile_definitions(ZV_INSPECTION_PATHS)",
     "the folder sub/ names ZV_INSPECTION_PATHS in its compile definitions or options"),
    ("a folder's definitions set anew", [], "", 'set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "")',
     "the folder sub/ lost the build kind's definitions"),
]


def configure(arguments, timeout):
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout + done.stderr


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


def line_kind(entry):
    """The kind one compile line gives, or what is wrong with it."""
    defined = set(re.findall(r"(?:^|\s)-D([A-Za-z_][A-Za-z0-9_]*)", entry["command"]))
    debug, release = defined.issuperset(DEBUG), defined.isdisjoint(DEBUG)
    if debug and defined.isdisjoint(RELEASE):
        return "debug"
    if release and defined.issuperset(RELEASE):
        return "release"
    return "mixed (%s)" % " ".join(sorted(defined & set(DEBUG + RELEASE)))


def file_kind(entry):
    """The kind the file of the compile line sees, preprocessed: from
    kReleaseBuild when it includes BuildKind.h, and from the debug-path
    definitions where they are at the end of it."""
    text = preprocessed(entry)
    kinds = set()
    for value in KIND_VALUE.findall(text):
        kinds.add("release" if value == "true" else "debug")
    state = {}
    for line in text.splitlines():
        match = re.match(r"#(define|undef) ([A-Za-z_][A-Za-z0-9_]*)", line)
        if match and match.group(2) in DEBUG + RELEASE:
            state[match.group(2)] = match.group(1) == "define"
    held = {macro for macro, on in state.items() if on}
    if held.issuperset(DEBUG) and held.isdisjoint(RELEASE):
        kinds.add("debug")
    elif held.isdisjoint(DEBUG) and held.issuperset(RELEASE):
        kinds.add("release")
    else:
        kinds.add("mixed")
    return kinds.pop() if len(kinds) == 1 else "mixed"


def compiled_files(entry):
    """The files one compile line compiles: the file itself, or the files a
    batch file (of a UNITY target or a sanitizer tree) includes."""
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if ".unity" + os.sep not in path:
        return [path]
    with open(path) as batch:
        return [os.path.realpath(os.path.join(os.path.dirname(path), name))
                for name in re.findall(r'^#include "([^"]+)"', batch.read(), re.M)]


def config_of(entry):
    match = re.search(r'-DCMAKE_INTDIR=\\?"([^"\\]+)', entry["command"])
    return match.group(1) if match else ""


def target_of(entry):
    return re.search(r"CMakeFiles/([^/]+)\.dir/", entry["command"]).group(1)


def check_small(cmake, make_program, source, work):
    for number, (shape, arguments, top, sub, wanted) in enumerate(SMALL_SHAPES):
        project = os.path.join(work, "small")
        tree = os.path.join(work, "small-build-%d" % number)
        os.makedirs(os.path.join(project, "sub"), exist_ok=True)
        for name, text in dict(SMALL_FILES, **{
                "CMakeLists.txt": SMALL_TOP.replace("@SOURCE@", source).replace("@TOP@", top),
                "sub/CMakeLists.txt": SMALL_SUB.replace("@SUB@", sub)}).items():
            with open(os.path.join(project, name), "w") as out:
                out.write(text)
        if "-G" not in arguments:
            arguments = ["-G", "Ninja", *arguments]
        if make_program:
            arguments = ["-DCMAKE_MAKE_PROGRAM=" + make_program, *arguments]
        status, text = configure([cmake, "-S", project, "-B", tree, *arguments], 120)
        if isinstance(wanted, str):
            assert status != 0 and wanted in " ".join(text.split()), (shape, text)
            print("%s: refused (%s)" % (shape, wanted))
            continue
        assert status == 0, (shape, text)
        with open(os.path.join(tree, "compile_commands.json")) as commands:
            entries = json.load(commands)
        seen = {}
        for entry in entries:
            target, config = target_of(entry), config_of(entry)
            expected = wanted.get(target)
            if isinstance(expected, dict):
                expected = expected.get(config)
            if expected is None:
                continue
            got = {line_kind(entry), file_kind(entry)}
            assert got == {expected}, (shape, target, config, os.path.basename(entry["file"]), got, expected)
            seen[(target, config)] = expected
        missing = [target for target in wanted if not any(seen_target == target for seen_target, _ in seen)]
        assert not missing, (shape, "no compile line of", missing)
        print("%s: %s" % (shape, ", ".join("%s%s %s" % (target, " (%s)" % config if config else "", kind)
                                           for (target, config), kind in sorted(seen.items()))))


def check_tree(tree, label, kind_files):
    """Every compile line of the tree, and every file that differs by kind
    preprocessed, gives the tree's kind (by its type; by each line's type in
    a multi-config tree), its release-built targets the release kind."""
    with open(os.path.join(tree, "CMakeCache.txt")) as cache:
        found = re.search(r"^CMAKE_BUILD_TYPE:[A-Z]+=(.*)$", cache.read(), re.M)
    tree_type = found.group(1).strip() if found else ""
    with open(os.path.join(tree, "zv-release-targets.txt")) as listed:
        own = {line.strip() for line in listed if line.strip()}
    with open(os.path.join(tree, "compile_commands.json")) as commands:
        entries = json.load(commands)
    faults, probed = [], 0
    for entry in entries:
        line_type = config_of(entry) or tree_type
        wanted = "release" if target_of(entry) in own or line_type.lower() != "debug" else "debug"
        kind = line_kind(entry)
        if kind != wanted:
            faults.append("%s (%s): %s" % (entry["file"], target_of(entry), kind))
            continue
        files = [path for path in compiled_files(entry) if path in kind_files]
        if files:
            probed += len(files)
            kind = file_kind(entry)
            if kind != wanted:
                faults.append("%s (%s): sees %s" % (", ".join(files), target_of(entry), kind))
    assert probed, (label, "no file that differs by build kind was compiled")
    assert not faults, "%s, by its type %r:\n  %s" % (label, tree_type, "\n  ".join(faults[:20]))
    print("%s: every compile line of its kind (%d, %d files that differ by kind)" % (label, len(entries), probed))


def main():
    cmake, generator, make_program = sys.argv[1:4]
    source, build = os.path.abspath(sys.argv[4]), os.path.abspath(sys.argv[5])
    texts = release_branches_check.sources(source)
    kind_files = {path for path in release_branches_check.conditionals(texts) if path.endswith(".cpp")}
    with tempfile.TemporaryDirectory(prefix="build-kind-") as work:
        check_small(cmake, make_program, source, work)
        check_tree(build, "this tree", kind_files)
        tree = os.path.join(work, "none")
        arguments = [cmake, "-S", source, "-B", tree, "-G", generator]
        if make_program:
            arguments.append("-DCMAKE_MAKE_PROGRAM=" + make_program)
        status, text = configure(arguments, 600)
        assert status == 0, text
        check_tree(tree, "a fresh tree of no type", kind_files)
        # The project's generated files are of one configuration: a
        # multi-config generator is refused at once, in one line.
        arguments = [cmake, "-S", source, "-B", os.path.join(work, "multi"), "-G", "Ninja Multi-Config"]
        if make_program:
            arguments.append("-DCMAKE_MAKE_PROGRAM=" + make_program)
        status, text = configure(arguments, 600)
        assert status != 0 and "single-configuration generator" in text, text[-3000:]
        assert text.count("CMake Error") == 1, text[-3000:]
        print("a multi-config generator: refused")
    print("ok")


if __name__ == "__main__":
    main()

"""Fails when code that differs by build kind lies in a file that no target
of this tree compiles as a release build has it. Code differs by build kind
in two forms: a test of NDEBUG or of a debug-path definition of
cmake/ZvDebugPaths.cmake in an #if, #ifdef, #ifndef or #elif; and ordinary
code that reads base::kReleaseBuild (BuildKind.h), directly or through a
macro whose definition reads it (such as a log macro that release builds
leave out). Only a release-built target compiles the release branch of
either form as the release build runs it, so a fault there would fail no
test of this tree; the test tree is a Debug build, and its release-built
targets are the release tests (cmake/ZvReleaseTests.cmake). A test file of
that kind is itself such code: its suites check the release branch only
when compiled as release.

    release_branches_check.py SOURCE BUILD NINJA

A file counts as compiled as release when a compile line gives the release
value of each macro it tests (NDEBUG, ZV_NO_TEST_SWITCHES and
ZV_NO_CONSOLE_SCRIPTS defined, ZV_INSPECTION_PATHS not; NDEBUG for
kReleaseBuild) and compiles it or includes it: the included files are those
the compiler reported to ninja when it built that object, so the check runs
on a built tree.
"""
import json
import os
import re
import shlex
import subprocess
import sys

# Each macro with whether a release build defines it.
RELEASE_VALUE = {"NDEBUG": True, "ZV_NO_TEST_SWITCHES": True, "ZV_NO_CONSOLE_SCRIPTS": True,
                 "ZV_INSPECTION_PATHS": False}
CONDITIONAL = re.compile(r"^\s*#\s*(?:if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)$")
MACRO = re.compile(r"\b(" + "|".join(RELEASE_VALUE) + r")\b")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")


KIND = "kReleaseBuild"
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)((?:[^\n]*\\\n)*[^\n]*)", re.M)


def sources(source):
    """{path: text without comments} of every source file of the source
    folder; build trees (folders holding a CMakeCache.txt) and hidden folders
    are left out."""
    texts = {}
    for folder, folders, files in os.walk(source):
        folders[:] = [name for name in folders if not name.startswith(".") and
                      not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.realpath(os.path.join(folder, name))
                with open(path, errors="replace") as text:
                    # Comments go, their line breaks stay.
                    texts[path] = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text.read())
    return texts


def kind_macros(texts):
    """The macros whose definition reads kReleaseBuild, directly or through
    another such macro."""
    definitions = {}
    for text in texts.values():
        for match in DEFINE.finditer(text):
            definitions.setdefault(match.group(1), []).append(match.group(2))
    found, words = set(), {KIND}
    while True:
        pattern = re.compile(r"\b(" + "|".join(sorted(words)) + r")\b")
        more = {name for name, bodies in definitions.items()
                if name not in found and any(pattern.search(body) for body in bodies)}
        if not more:
            return found
        found |= more
        words |= more


def conditionals(texts):
    """{path: {macro: first line number}} of every file that tests a
    build-kind macro in a preprocessor conditional, or reads kReleaseBuild
    in code (as "kReleaseBuild", also through a macro that reads it)."""
    found = {}
    users = re.compile(r"\b(" + "|".join([KIND] + sorted(kind_macros(texts))) + r")\b")
    for path, text in texts.items():
        # A macro's definition is not a use: its users are.
        code = DEFINE.sub(lambda m: "\n" * m.group(0).count("\n"), text)
        for number, (line, used) in enumerate(zip(text.split("\n"), code.split("\n")), 1):
            match = CONDITIONAL.match(line)
            if match:
                for macro in MACRO.findall(match.group(1)):
                    found.setdefault(path, {}).setdefault(macro, number)
            elif users.search(used):
                found.setdefault(path, {}).setdefault(KIND, number)
    return found


def release_macros(command):
    """The macros whose release value this compile line gives (kReleaseBuild
    is NDEBUG's)."""
    defined = set(re.findall(r"(?:^|\s)-D([A-Za-z_][A-Za-z0-9_]*)", command))
    macros = {macro for macro, release in RELEASE_VALUE.items() if (macro in defined) == release}
    return macros | {KIND} if "NDEBUG" in macros else macros


def object_of(entry):
    words = shlex.split(entry["command"])
    return words[words.index("-o") + 1]


def included(build, ninja, objects):
    """{object: [files]}: what the compiler read for each object, as ninja
    recorded it."""
    if not objects:
        return {}
    out = subprocess.run([ninja, "-C", build, "-t", "deps", *objects], check=True, capture_output=True,
                         text=True).stdout
    files, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith((" ", "\t")):
            current = line.split(":", 1)[0]
            files[current] = []
            if "deps not found" in line:
                sys.exit("release_branches_check: %s has not been built (build the tree first)" % current)
        elif current is not None:
            files[current].append(os.path.realpath(os.path.join(build, line.strip())))
    return files


def target_of(output):
    match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    return match.group(1) if match else output


def main():
    source, build, ninja = sys.argv[1:4]
    with open(os.path.join(build, "compile_commands.json")) as commands:
        entries = json.load(commands)
    # For each macro, the files some compile line compiles with its release
    # value, and which target that is.
    release_lines = [(entry, release_macros(entry["command"])) for entry in entries]
    release_lines = [(entry, macros) for entry, macros in release_lines if macros >= {"NDEBUG"}]
    reads = included(build, ninja, [object_of(entry) for entry, _ in release_lines])
    compiled = {}
    for entry, macros in release_lines:
        output = object_of(entry)
        files = reads.get(output, []) + [os.path.realpath(os.path.join(entry["directory"], entry["file"]))]
        for path in files:
            for macro in macros:
                compiled.setdefault(path, {}).setdefault(macro, target_of(output))

    failures = []
    for path, macros in sorted(conditionals(sources(source)).items()):
        shown = os.path.relpath(path, source)
        for macro, number in sorted(macros.items()):
            target = compiled.get(path, {}).get(macro)
            if target:
                print("%s: %s compiled as release by %s" % (shown, macro, target))
            elif macro == KIND:
                failures.append("%s:%d: reads %s, and no target of this tree compiles the file as a release "
                                "build has it: compile the file into its folder's release tests "
                                "(zv_release_tests; a test file beside the release tests, a product file "
                                "after PRODUCT)" % (shown, number, KIND))
            else:
                failures.append("%s:%d: tests %s, and no target of this tree compiles the file as a release "
                                "build has it: test base::kReleaseBuild (BuildKind.h) instead, or compile "
                                "the file into its folder's release tests (zv_release_tests)" %
                                (shown, number, macro))
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()

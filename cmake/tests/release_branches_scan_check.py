"""Which files release_branches_check takes for code that differs by build
kind, on small files of every form: preprocessor conditionals on the
build-kind macros, ordinary code that reads kReleaseBuild (through an alias,
in a ternary, in an if constexpr), and code that reads it through a macro
(through two, in turn); neither comments nor the macros' own definitions
count, and neither do other names. And which forms it refuses outright:
a header that reads kReleaseBuild outside a macro, a test of another
toolchain's debug macro, the kind's macros defined in a file, an assert
that does work.

    release_branches_scan_check.py
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_branches_check  # noqa: E402

LOG_H = """#define TRACE(...) \\
    do { if (!quorvex::base::kReleaseBuild) log(__VA_ARGS__); } while (0)
#define LOUD_TRACE(text) TRACE("!" text)
#define OTHER(x) (x)
"""
# (file, text, {macro: line} it must be found with; empty: not found).
CASES = [
    ("ifdef.cpp", "int a;\n#ifdef NDEBUG\nint b;\n#endif\n", {"NDEBUG": 2}),
    ("ifndef.cpp", "#ifndef NDEBUG\n#endif\n", {"NDEBUG": 1}),
    ("if.cpp", "#if defined(ZV_NO_TEST_SWITCHES) && 1\n#endif\n", {"ZV_NO_TEST_SWITCHES": 1}),
    ("elif.cpp", "#if 0\n#elif !defined(ZV_INSPECTION_PATHS)\n#endif\n", {"ZV_INSPECTION_PATHS": 2}),
    ("code.cpp", "void f() {\n    if (base::kReleaseBuild) g();\n}\n", {"kReleaseBuild": 2}),
    ("ternary.cpp", "int n = quorvex::base::kReleaseBuild ? 1 : 2;\n", {"kReleaseBuild": 1}),
    ("macro.cpp", '#include "log.h"\nvoid f() {\n    TRACE("x");\n}\n', {"kReleaseBuild": 3}),
    ("macro2.cpp", '#include "log.h"\n\nvoid f() { LOUD_TRACE("x"); }\n', {"kReleaseBuild": 3}),
    ("log.h", LOG_H, {}),
    ("other.cpp", '#include "log.h"\nvoid f() { OTHER(1); }\nint TRACER;\n', {}),
    ("comment.cpp", "// kReleaseBuild is read elsewhere\n/* #ifdef NDEBUG\n   kReleaseBuild */\nint a;\n", {}),
    ("lookalike.cpp", "bool kReleaseBuilds;\nint NDEBUG_COUNT;\n#ifdef NDEBUGGER\n#endif\n", {}),
    ("notes.txt", "if (kReleaseBuild)\n", {}),
    ("alias.cpp", "constexpr bool debug = !quorvex::base::kReleaseBuild;\nvoid f() { if (debug) g(); }\n",
     {"kReleaseBuild": 1}),
    ("constexpr.cpp", "void f() {\n    if constexpr (base::kReleaseBuild) g();\n}\n", {"kReleaseBuild": 2}),
    ("notdefined.cpp", "#if !defined(NDEBUG) || defined(ZV_DEBUG_BUILD)\n#endif\n", {"NDEBUG": 1,
                                                                                    "ZV_DEBUG_BUILD": 1}),
]
# (file, text, [(line, start of what is said)] refused; empty: none).
REFUSED = [
    ("inline.h", "inline bool isRelease() {\n    return quorvex::base::kReleaseBuild;\n}\n",
     [(2, "reads kReleaseBuild outside a macro")]),
    ("alias.h", "constexpr bool kDebug = !kReleaseBuild;\n", [(1, "reads kReleaseBuild outside a macro")]),
    ("template.h", "template <bool Release = base::kReleaseBuild>\nstruct Kind {};\n",
     [(1, "reads kReleaseBuild outside a macro")]),
    ("macro.h", "#define QUIET (!quorvex::base::kReleaseBuild)\n", []),
    ("foreign.cpp", "#ifdef _DEBUG\n#endif\n#if DEBUG > 1\n#endif\n",
     [(1, "tests _DEBUG"), (3, "tests DEBUG")]),
    ("defines.cpp", "#undef NDEBUG\n#include <cassert>\n#define ZV_DEBUG_BUILD 1\n#  undef ZV_NO_TEST_SWITCHES\n",
     [(3, "defines or undefines ZV_DEBUG_BUILD"), (4, "defines or undefines ZV_NO_TEST_SWITCHES")]),
    ("asserts.cpp", "void f(int n, int* p) {\n    assert(n == 1 && p != 0 && n <= 2);\n    assert(n >= 0);\n"
     "    assert(ready = true);\n    assert(++n);\n    assert(take(p) --\n        > 0);\n}\n",
     [(4, "an assert whose argument assigns"), (5, "an assert whose argument assigns"),
      (6, "an assert whose argument assigns")]),
]


def scanned(cases, scan):
    """What scan finds in the sources of a folder of the cases' files, and
    how to name each file's path there."""
    folder = tempfile.mkdtemp(prefix="release-scan-")
    for name, text, _ in cases:
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)
    try:
        return scan(release_branches_check.sources(folder)), lambda name: os.path.realpath(os.path.join(folder, name))
    finally:
        shutil.rmtree(folder)


def main():
    found, path = scanned(CASES, release_branches_check.conditionals)
    for name, _, wanted in CASES:
        got = found.get(path(name), {})
        assert got == wanted, (name, got, wanted)
    refused, path = scanned(REFUSED, release_branches_check.refusals)
    for name, _, wanted in REFUSED:
        got = [(number, what) for at, number, what in refused if at == path(name)]
        assert len(got) == len(wanted) and all(
            number == line and what.startswith(start) for (number, what), (line, start) in zip(got, wanted)), \
            (name, got, wanted)
    print("ok")


if __name__ == "__main__":
    main()

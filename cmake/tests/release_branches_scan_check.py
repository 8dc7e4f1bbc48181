"""Which files release_branches_check takes for code that differs by build
kind, on small files of every form: preprocessor conditionals on the
build-kind macros, ordinary code that reads kReleaseBuild, and code that
reads it through a macro (through two, in turn); neither comments nor the
macros' own definitions count, and neither do other names.

    release_branches_scan_check.py
"""
import os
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
]


def main():
    with tempfile.TemporaryDirectory(prefix="release-scan-") as folder:
        for name, text, _ in CASES:
            with open(os.path.join(folder, name), "w") as out:
                out.write(text)
        found = release_branches_check.conditionals(release_branches_check.sources(folder))
        for name, _, wanted in CASES:
            got = found.get(os.path.realpath(os.path.join(folder, name)), {})
            assert got == wanted, (name, got, wanted)
    print("ok")


if __name__ == "__main__":
    main()

"""Checks how ctest lists the suites of a test executable (zv_discover_tests
in cmake/ZvTargets.cmake, cmake/ZvSuiteTests.cmake) on a small project of its
own built with the tree's tools: an executable whose listing fails once
stands as one failing test, and at the next ctest run, the executable
unchanged, its suites are listed again and run; an executable that declares
no test fails instead of running nothing. While a listing fails, a run that
selects tests by name fails too, naming the cause: ctest cannot know which
of the unlisted tests the filter would have selected. With every
listing passing, a filtered run runs what it selects and passes; a changed
test environment is declared at the next run though the executable is the
same. The tests of a LONG suite are declared one by one, and a fresh tree
(no times of ctest's own yet) starts them before the others. A LONG or
PER_TEST suite that the executable does not hold (a typo, a renamed suite)
is a failed listing: its tests would otherwise run as one suite, or last.

    suite_listing_check.py CMAKE CTEST GENERATOR MAKE_PROGRAM CXX SOURCE
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

TOP = """cmake_minimum_required(VERSION 3.25)
project(listing LANGUAGES CXX)
find_package(GTest REQUIRED)
enable_testing()
add_library(zvtestmain STATIC @SOURCE@/tests/support/TestMain.cpp)
target_link_libraries(zvtestmain PUBLIC GTest::gmock GTest::gtest)
include(cmake/ZvTargets.cmake)
list(APPEND ZV_TEST_ENVIRONMENT "ZV_LISTING_CHECK=${LISTING_ENVIRONMENT}")
add_executable(suites suites.cpp)
zv_discover_tests(suites LONG Slow ${MISNAMED_LONG} PER_TEST ${MISNAMED_PER_TEST})
if(NOT NO_ALL_DISABLED)
  add_executable(all_disabled all_disabled.cpp)
  zv_discover_tests(all_disabled)
endif()
"""

# Its listing fails while the file "fail-listing" lies in the folder it
# runs in, as a listing does whose process cannot finish (LeakSanitizer
# failing at exit, a peer's library missing).
SUITES = """#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>

namespace {
const bool kFailing = [] {
    if (std::ifstream("fail-listing")) std::_Exit(3);
    return false;
}();
}

TEST(Alpha, Runs) { EXPECT_FALSE(kFailing); }
TEST(Alpha, RunsToo) {}
TEST(Beta, Runs) {}
TEST(Slow, One) {}
TEST(Slow, Two) {}
"""

# The ctest tests of SUITES, each run.
SUITES_RUN = {"Alpha": "run", "Beta": "run", "Slow.One": "run", "Slow.Two": "run"}

ALL_DISABLED = """#include <gtest/gtest.h>

TEST(Gamma, DISABLED_Off) {}
TEST(DISABLED_Delta, Off) {}
"""


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600, **options)
    return done.returncode, done.stdout + done.stderr


def ctest_results(ctest, build, *options):
    """ctest's exit status, {test name: status} of one ctest run, and what
    ctest printed."""
    report = os.path.join(build, "results.xml")
    if os.path.exists(report):
        os.remove(report)
    status, text = run([ctest, "--output-on-failure", "--output-junit", report, *options], cwd=build)
    results = {}
    if os.path.exists(report):
        results = {case.get("name"): case.get("status") for case in ElementTree.parse(report).iter("testcase")}
    return status, results, text


def suite_environment(ctest, build, name):
    """The ENVIRONMENT property ctest gives the test name."""
    status, text = run([ctest, "--show-only=json-v1"], cwd=build)
    assert status == 0, text
    for test in json.loads(text[text.index("{"):])["tests"]:
        if test["name"] == name:
            for entry in test.get("properties", []):
                if entry["name"] == "ENVIRONMENT":
                    return entry["value"]
            return []
    raise AssertionError(f"no test {name}: {text}")


def main():
    cmake, ctest, generator, make_program, cxx, source = sys.argv[1:7]
    with tempfile.TemporaryDirectory(prefix="suite-listing-") as scratch:
        project = os.path.join(scratch, "src")
        os.makedirs(os.path.join(project, "cmake"))
        for module in ("ZvTargets.cmake", "ZvSuiteTests.cmake"):
            shutil.copy(os.path.join(source, "cmake", module), os.path.join(project, "cmake"))
        for name, text in (("CMakeLists.txt", TOP.replace("@SOURCE@", source)), ("suites.cpp", SUITES),
                           ("all_disabled.cpp", ALL_DISABLED)):
            with open(os.path.join(project, name), "w") as out:
                out.write(text)
        build = os.path.join(scratch, "build")
        status, text = run([cmake, "-S", project, "-B", build, "-G", generator, "-DCMAKE_MAKE_PROGRAM=" + make_program,
                            "-DCMAKE_CXX_COMPILER=" + cxx])
        assert status == 0, text
        status, text = run([cmake, "--build", build])
        assert status == 0, text

        # The listing fails: one test stands for the executable, and fails.
        marker = os.path.join(build, "fail-listing")
        open(marker, "w").close()
        status, results, text = ctest_results(ctest, build)
        assert status != 0, text
        assert results == {"suites.list": "fail", "all_disabled.list": "fail"}, (results, text)
        assert "listing the tests of suites failed" in text, text
        assert "all_disabled declares no test" in text, text
        # Filtered: none of the failing tests is selected, yet the run fails
        # and says why.
        for options in (["-R", "Alpha"], ["-R", "^Beta$"], ["-E", r"\.list$"]):
            status, results, text = ctest_results(ctest, build, *options)
            assert status != 0 and not results, (options, results, text)
            assert "listing the tests of suites failed" in text, (options, text)

        # The listing works again; the executable is the same file as
        # before, yet its suites are listed and run.
        os.remove(marker)
        status, results, text = ctest_results(ctest, build)
        assert results == {**SUITES_RUN, "all_disabled.list": "fail"}, (results, text)

        # Listed once, the suites stay declared while the executable is
        # unchanged.
        status, results, text = ctest_results(ctest, build)
        assert results == {**SUITES_RUN, "all_disabled.list": "fail"}, (results, text)

        # Every listing passes: a filtered run runs what it selects, and
        # passes (the reason the removed executable left is no longer the
        # tree's).
        status, text = run([cmake, "-DNO_ALL_DISABLED=ON", build])
        assert status == 0, text
        for options, selected in ((["-R", "Alpha"], {"Alpha": "run"}), ([], SUITES_RUN)):
            status, results, text = ctest_results(ctest, build, *options)
            assert status == 0 and results == selected, (options, results, text)

        # The tests' environment changed, the executable did not: the suites
        # are declared again with the new one.
        for value in ("first", "second"):
            status, text = run([cmake, "-DLISTING_ENVIRONMENT=" + value, build])
            assert status == 0, text
            environment = suite_environment(ctest, build, "Alpha")
            assert "ZV_LISTING_CHECK=" + value in environment, (value, environment)

        # A fresh tree, one test at a time: the long suite's tests first.
        os.remove(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt"))
        status, text = run([ctest, "-j1"], cwd=build)
        assert status == 0, text
        started = re.findall(r"^ *Start +[0-9]+: (\S+)$", text, re.MULTILINE)
        assert sorted(started[:2]) == ["Slow.One", "Slow.Two"] and len(started) == len(SUITES_RUN), (started, text)

        # A suite named LONG or PER_TEST that the executable does not hold
        # fails its listing, and is named; named rightly again, it runs.
        for option in ("MISNAMED_LONG", "MISNAMED_PER_TEST"):
            status, text = run([cmake, f"-D{option}=Slwo", build])
            assert status == 0, text
            status, results, text = ctest_results(ctest, build)
            assert status != 0 and results == {"suites.list": "fail"}, (option, results, text)
            assert "suites holds no suite Slwo" in text, (option, text)
            status, text = run([cmake, f"-D{option}=", build])
            assert status == 0, text
            status, results, text = ctest_results(ctest, build)
            assert status == 0 and results == SUITES_RUN, (option, results, text)
    print("suite listing check: ok")


if __name__ == "__main__":
    main()

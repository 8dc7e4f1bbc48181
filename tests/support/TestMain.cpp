// main() of every GoogleTest executable. It differs from GoogleTest's own in
// how a run reports a skip: GoogleTest prints "[  SKIPPED ]" both for a test
// that skipped itself and for every test after a suite's failed set-up, so
// ctest cannot take that text as a skip. This main prints kSkipMarker (the
// only text ctest takes as a skip) when no test failed, nothing else failed
// and every test it ran skipped; any failure, a set-up's included, fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {
const char kSkipMarker[] = "zv-test-main: every selected test skipped";
}

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (status != 0 || unit.Failed()) return 1;
    if (unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        std::printf("%s\n", kSkipMarker);
    return 0;
}

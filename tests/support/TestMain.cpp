// main() of every test executable. It differs from GoogleTest's own in how a
// run reports skips: GoogleTest prints "[  SKIPPED ]" both for a test that
// skipped itself and for every test after a suite's failed set-up, so ctest
// cannot take that text as a skip. This main fails the run on any failure, a
// set-up's included; names each skipped test with its reason on a line of its
// own ("zv-test-main: skipped <test>: <reason>", which scripts/test gathers);
// and prints kAllSkipped, the only text ctest takes as a skip, when every
// test it ran skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const char kAllSkipped[] = "zv-test-main: every selected test skipped";

std::string skipReason(const testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped()) return part.message();
    }
    return std::string();
}

void reportSkips(const testing::UnitTest& unit) {
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (!test.should_run() || !test.result()->Skipped()) continue;
            std::string reason = skipReason(*test.result());
            if (reason.empty()) reason = skipReason(suite.ad_hoc_test_result());
            for (char& c : reason)
                if (c == '\n') c = ' ';
            std::printf("zv-test-main: skipped %s.%s: %s\n", suite.name(), test.name(), reason.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (status != 0 || unit.Failed()) return 1;
    reportSkips(unit);
    if (unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        std::printf("%s\n", kAllSkipped);
    std::fflush(stdout);
    return 0;
}

// Suites that end in each of the ways the tests' main reports, run by
// test_main_check.py: a suite set-up that fails, a suite whose every test
// skips with a reason, and a suite where one test passes and one skips.
#include <gtest/gtest.h>

namespace {

class FailingSetUp : public testing::Test {
protected:
    static void SetUpTestSuite() { FAIL() << "the suite's peer did not start"; }
};

TEST_F(FailingSetUp, First) {}
TEST_F(FailingSetUp, Second) {}

class AllSkipped : public testing::Test {
protected:
    void SetUp() override { GTEST_SKIP() << "needs root"; }
};

TEST_F(AllSkipped, First) {}
TEST_F(AllSkipped, Second) {}

TEST(PartlySkipped, Runs) {}
TEST(PartlySkipped, Skips) { GTEST_SKIP() << "no such device here"; }

}  // namespace

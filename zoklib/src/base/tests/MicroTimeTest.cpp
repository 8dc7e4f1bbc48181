#include "MicroTime.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace net {
namespace {

TEST(MicroTimeTest, FromComponents) {
    EXPECT_EQ(86400000000LL, MicroTime(1, 0, 0, 0, 0, 0).microseconds());
    EXPECT_EQ(93784005006LL, MicroTime(1, 2, 3, 4, 5, 6).microseconds());
    EXPECT_EQ(-1500LL, MicroTime(0, 0, 0, 0, -2, 500).microseconds());
    EXPECT_EQ(0, MicroTime().microseconds());
}

TEST(MicroTimeTest, NowIsMonotonicInWholeMilliseconds) {
    const MicroTime first = MicroTime::now();
    const MicroTime second = MicroTime::now();
    EXPECT_EQ(0, first.microseconds() % 1000);
    EXPECT_EQ(0, second.microseconds() % 1000);
    EXPECT_LE(first.microseconds(), second.microseconds());
}

}  // namespace
}  // namespace net
}  // namespace quorvex

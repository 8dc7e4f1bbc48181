#include <gtest/gtest.h>

#include "MicroTime.h"

namespace quorvex {
namespace net {
namespace {

const MicroTime INF = MicroTime::INFINITE;

TEST(MicroTimeArithmeticTest, InfiniteIsAllBitsAndLaterThanEverything) {
    EXPECT_EQ(INF.microseconds(), -1);
    EXPECT_TRUE(INF.isInfinite());
    EXPECT_FALSE(MicroTime(5).isInfinite());
    EXPECT_TRUE(MicroTime(INT64_MAX) < INF);
    EXPECT_TRUE(MicroTime::ZERO < MicroTime(1));
    EXPECT_TRUE(INF > MicroTime(1000000));
    EXPECT_TRUE(INF >= INF);
    EXPECT_TRUE(INF == INF);
}

TEST(MicroTimeArithmeticTest, SumsAndDifferences) {
    struct Case {
        MicroTime a;
        MicroTime b;
        MicroTime sum;
        MicroTime difference;
    };
    const Case cases[] = {
        {MicroTime(5), MicroTime(3), MicroTime(8), MicroTime(2)},
        {MicroTime(3), MicroTime(5), MicroTime(8), MicroTime::ZERO},  // b later than a
        {MicroTime(7), MicroTime(7), MicroTime(14), MicroTime::ZERO},
        {INF, MicroTime(3), INF, INF},
        {MicroTime(3), INF, INF, MicroTime::ZERO},
        {INF, INF, INF, MicroTime::ZERO},
        {MicroTime::ZERO, MicroTime::ZERO, MicroTime::ZERO, MicroTime::ZERO},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((c.a + c.b).microseconds(), c.sum.microseconds())
            << c.a.microseconds() << "+" << c.b.microseconds();
        EXPECT_EQ((c.a - c.b).microseconds(), c.difference.microseconds())
            << c.a.microseconds() << "-" << c.b.microseconds();
    }
}

}  // namespace
}  // namespace net
}  // namespace quorvex

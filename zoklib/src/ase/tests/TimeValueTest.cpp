#include <gtest/gtest.h>

#include "ByteRange.h"
#include "TimeValue.h"

using quorvex::ase::TimeValue;

namespace {
constexpr uint64_t ALL = ~uint64_t(0);

TEST(TimeValueTest, ComparesAcrossTimescales) {
    EXPECT_EQ(TimeValue(3, 1), TimeValue(3000, 1000));
    EXPECT_EQ(TimeValue(3, 1), TimeValue(270000, 90000));
    EXPECT_LT(TimeValue(1, 3), TimeValue(1, 2));
    EXPECT_EQ(TimeValue::INVALID, TimeValue(ALL, 90000));
    EXPECT_FALSE(TimeValue::INVALID < TimeValue(5, 1));
    EXPECT_LT(TimeValue(5, 1), TimeValue::INVALID);
    // Products past 64 bits still compare exactly.
    EXPECT_LT(TimeValue(ALL - 2, 10000000), TimeValue(ALL - 2, 9999999));
    EXPECT_EQ(TimeValue(uint64_t(1) << 62, 3), TimeValue(uint64_t(1) << 63, 6));
}

struct Sum {
    TimeValue a, b, sum, difference;
};

class TimeValueArithmeticTest : public ::testing::TestWithParam<Sum> {};

TEST_P(TimeValueArithmeticTest, AddsAndSubtractsInTheCommonTimescale) {
    const Sum& c = GetParam();
    const TimeValue sum = c.a + c.b, difference = c.a - c.b;
    EXPECT_EQ(c.sum.ticks(), sum.ticks());
    EXPECT_EQ(c.sum.timescale(), sum.timescale());
    EXPECT_EQ(c.difference.ticks(), difference.ticks());
    EXPECT_EQ(c.difference.timescale(), difference.timescale());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeValueArithmeticTest,
    ::testing::Values(
        Sum{{1, 1000}, {1, 90000}, {91, 90000}, {89, 90000}},
        Sum{{1, 6}, {1, 4}, {5, 12}, {ALL, 12}},  // 2/12 - 3/12 wraps to the invalid tick count
        Sum{{1, 1}, {2, 1}, {3, 1}, {ALL, 1}}, Sum{{1, 1}, TimeValue::INVALID, TimeValue::INVALID, {0, 1}},
        Sum{TimeValue::INVALID, {1, 1}, TimeValue::INVALID, TimeValue::INVALID},
        Sum{TimeValue::INVALID, TimeValue::INVALID, TimeValue::INVALID, {0, 1}},
        // Timescales whose common multiple passes 64 bits meet in the larger one.
        Sum{{10, 4294967311ull}, {10, 4294967291ull}, {20, 4294967311ull}, {0, 4294967311ull}}));

TEST(TimeValueTest, ConvertsRatiosAndUnits) {
    const TimeValue third = TimeValue(1, 3).toTimescale(1000);
    EXPECT_EQ(333u, third.ticks());
    EXPECT_EQ(1000u, third.timescale());
    EXPECT_EQ(1u, TimeValue(1500, 1000).toTimescale(1).ticks());
    EXPECT_EQ(TimeValue::INVALID, TimeValue::INVALID.toTimescale(1000));
    // 128-bit products: a day in 10 MHz ticks to 90 kHz.
    EXPECT_EQ(7776000000ull, TimeValue(864000000000ull, 10000000).toTimescale(90000).ticks());

    TimeValue value(3, 1);
    value.setTimescale(90000);
    EXPECT_EQ(270000u, value.ticks());
    TimeValue invalid = TimeValue::INVALID;
    invalid.setTimescale(1000);
    EXPECT_FALSE(invalid.isValid());

    EXPECT_EQ(333u, TimeValue(1, 3).ms());
    EXPECT_EQ(1000u, TimeValue(90000, 90000).ms());
    EXPECT_EQ(ALL, TimeValue::INVALID.ms());
    EXPECT_EQ(uint64_t(1) << 63, TimeValue(uint64_t(1) << 63, 1000).ms());  // no 64-bit wrap
    EXPECT_FLOAT_EQ(0.25f, TimeValue(1, 4).seconds());

    EXPECT_EQ(5u, TimeValue(10, 1).ratio(TimeValue(2, 1)));
    EXPECT_EQ(1u, TimeValue::INVALID.ratio(TimeValue::INVALID));
    EXPECT_EQ(ALL, TimeValue::INVALID.ratio(TimeValue(1, 1)));
    EXPECT_EQ(0u, TimeValue(1, 1).ratio(TimeValue::INVALID));
    EXPECT_EQ(ALL, TimeValue(1, 1).ratio(TimeValue(0, 1)));

    EXPECT_EQ(3000u, quorvex::ase::scaleByTime(1000, TimeValue(3, 1)));
    EXPECT_EQ(ALL, quorvex::ase::scaleByTime(1000, TimeValue::INVALID));
    EXPECT_EQ(500u, quorvex::ase::divideByTime(1000, TimeValue(2, 1)));
    EXPECT_EQ(0u, quorvex::ase::divideByTime(1000, TimeValue::INVALID));
    EXPECT_EQ(ALL, quorvex::ase::divideByTime(1000, TimeValue(0, 1)));
    // A timescale of 0 never divides.
    EXPECT_EQ(ALL, TimeValue(5, 0).ms());
    EXPECT_FALSE((TimeValue(5, 0) + TimeValue(1, 3)).isValid());
}

TEST(ByteRangeTest, RangeHeaderAndCloseCauses) {
    EXPECT_EQ("Range", quorvex::ase::makeRangeHeader({0, 1023}).first);
    EXPECT_EQ("bytes=0-1023", quorvex::ase::makeRangeHeader({0, 1023}).second);
    EXPECT_EQ("bytes=2048-", quorvex::ase::makeRangeHeader({2048, -1}).second);
    EXPECT_STREQ("ByLocal", quorvex::ase::connectionCloseCauseName(1));
    EXPECT_STREQ("ByRemoteWhileReceiving", quorvex::ase::connectionCloseCauseName(4));
    EXPECT_STREQ("Unknown", quorvex::ase::connectionCloseCauseName(0));
    EXPECT_STREQ("Unknown", quorvex::ase::connectionCloseCauseName(5));
}

}  // namespace

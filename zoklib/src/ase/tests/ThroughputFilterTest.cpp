#include <gtest/gtest.h>

#include "ThroughputFilter.h"

using quorvex::ase::ThroughputFilter;

namespace {

ThroughputFilter filter(uint64_t halfLife, uint64_t interval, uint64_t initial, bool freezes = true) {
    return *ThroughputFilter::create(halfLife, interval, initial, freezes);
}

TEST(ThroughputFilterTest, RefusesIntervalsBelowOneMillisecond) {
    EXPECT_FALSE(ThroughputFilter::create(100000, 999, 0, true));
    EXPECT_FALSE(ThroughputFilter::create(0, 100000, 0, true));
    EXPECT_TRUE(ThroughputFilter::create(100000, 1000, 0, true));
}

TEST(ThroughputFilterTest, BlendsClosedIntervalsByTheHalfLife) {
    ThroughputFilter f = filter(100000, 100000, 10000);
    EXPECT_EQ(10000u, f.estimate(5000000));  // before any sample
    f.addSample(1000, 0, false);
    // Mid-interval the open bytes count as if over a whole interval.
    EXPECT_EQ(5000u + 40000u, f.estimate(50000));
    f.addSample(0, 100000, false);
    // The closed interval gave 45000; the new, empty one blends in as well.
    EXPECT_EQ(45000u / 2, f.estimate(100000));
}

TEST(ThroughputFilterTest, DecaysOverIdleIntervalsAtOnce) {
    ThroughputFilter f = filter(100000, 100000, 80000);
    f.addSample(0, 0, false);
    // 3.5 intervals after the open interval's end: one blend step, then
    // the factor cubed; the open interval blends in once more.
    f.addSample(0, 450000, false);
    EXPECT_EQ(80000u / 2 / 8 / 2, f.estimate(450000));
    // A gap of a huge number of intervals decays to nothing instead of
    // overflowing the count.
    ThroughputFilter far = filter(1000000, 1000, 80000);
    far.addSample(0, 0, false);
    far.addSample(0, uint64_t(1) << 62, false);
    EXPECT_EQ(0u, far.estimate(uint64_t(1) << 62));
}

TEST(ThroughputFilterTest, PauseFreezesTheEstimate) {
    ThroughputFilter f = filter(100000, 100000, 0);
    f.addSample(1000, 0, false);
    f.pause(50000);
    f.pause(60000);
    const uint64_t frozen = f.estimate(50000);
    EXPECT_EQ(frozen, f.estimate(5000000));
    f.addSample(0, 10000000, false);
    // The interval end moved by the paused 9.95 s: the interval is still open.
    EXPECT_EQ(frozen, f.estimate(10000000));

    ThroughputFilter idle = filter(100000, 100000, 7);
    idle.pause(1000);
    EXPECT_EQ(3u, idle.estimate(1000));  // an interval opened at the pause, then closed empty
    ThroughputFilter untimed = filter(100000, 100000, 0);
    untimed.addSample(5000, 0, true);
    EXPECT_EQ(0u, untimed.estimate(10));
}

}  // namespace

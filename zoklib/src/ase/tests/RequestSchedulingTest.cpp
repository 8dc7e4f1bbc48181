#include "RequestScheduling.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace ase {
namespace {

TEST(RequestSchedulingTest, TargetsFromBandwidthDelayProducts) {
    struct Case {
        uint64_t throughput, rtMs, outstanding, target;
    };
    const Case cases[] = {
        // 3 Mbit/s at 100 ms: 37500-byte products; refilled below 112500 to
        // the larger of 187500 and 2 s of data.
        {3000000, 100, 0, 750000},
        {3000000, 100, 112499, 750000},
        {3000000, 100, 112500, 0},
        // 80 bit/s at 100 ms is one byte per product; less is none at all.
        {80, 100, 0, 20},
        {79, 100, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scheduleTarget(c.throughput, c.rtMs, c.outstanding, 3, 5, 2000), c.target) << c.throughput;
}

TEST(RequestSchedulingTest, ShareOutInProportionFromTheBack) {
    std::vector<ScheduleNeed> entries(3, ScheduleNeed{33334, 0});
    shareOutPendingBytes(entries, 3 * 33334, 3 * 33334, 100000);
    EXPECT_EQ(entries[2].need, 33333u);
    EXPECT_EQ(entries[1].need, 33333u);
    EXPECT_EQ(entries[0].need, 33334u);

    std::vector<ScheduleNeed> one(1, ScheduleNeed{5000, 100});
    shareOutPendingBytes(one, 5100, 5000, 1234);
    EXPECT_EQ(one[0].need, 1234u);
}

TEST(RequestSchedulingTest, TheFirstEntrySaturatesAtZero) {
    // The targets were taken with 900 bytes outstanding on the later two,
    // which have drained since: their shares exceed what is pending, and the
    // first gets nothing instead of a wrapped, unbounded need.
    std::vector<ScheduleNeed> entries = {{10, 0}, {100, 0}, {100, 0}};
    shareOutPendingBytes(entries, 2010, 210, 50);
    EXPECT_EQ(entries[2].need, 92u);
    EXPECT_EQ(entries[1].need, 92u);
    EXPECT_EQ(entries[0].need, 0u);
    for (const auto& entry : entries) EXPECT_LT(entry.need, uint64_t(1) << 40);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex

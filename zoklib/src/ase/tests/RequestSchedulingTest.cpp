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

TEST(RequestSchedulingTest, ReadyListOrder) {
    // Entries by name: idle ones by time idle, longest first; then busy ones
    // by drain time (outstanding x 8000 / throughput), soonest first, those
    // without a throughput right after the idle ones.
    struct Made {
        char name;
        bool idle;
        int64_t idleMs;
        uint64_t throughput;
        uint64_t outstanding;
    };
    struct Case {
        std::vector<Made> inserted;
        std::string order;
    };
    const Case cases[] = {
        {{{'a', true, 100, 0, 0}, {'b', true, 300, 0, 0}}, "ba"},
        {{{'a', false, 0, 1000000, 5000}, {'b', true, 1, 0, 0}}, "ba"},
        {{{'a', false, 0, 1000000, 9000}, {'b', false, 0, 1000000, 1000}, {'c', false, 0, 2000000, 10000}},
         "bca"},
        // equal drain times: the newer goes before
        {{{'a', false, 0, 1000000, 1000}, {'b', false, 0, 2000000, 2000}}, "ba"},
        {{{'a', false, 0, 1000000, 1000}, {'z', false, 0, 0, 0}, {'i', true, 5, 0, 0}}, "iza"},
        // the even split: busy ones without throughput end in reverse order
        {{{'a', false, 0, 0, 10}, {'b', false, 0, 0, 20}, {'c', false, 0, 0, 30}}, "cba"},
    };
    for (const Case& c : cases) {
        std::vector<ScheduleEntry> ready;
        for (const Made& made : c.inserted) {
            ScheduleEntry entry;
            entry.idle = made.idle;
            entry.timeInState = net::MicroTime(made.idleMs * 1000);
            entry.throughput = made.throughput;
            entry.outstanding = made.outstanding;
            entry.owner = static_cast<size_t>(made.name);
            insertScheduleEntry(ready, entry);
        }
        std::string order;
        for (const ScheduleEntry& entry : ready) order.push_back(static_cast<char>(entry.owner));
        EXPECT_EQ(order, c.order);
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex

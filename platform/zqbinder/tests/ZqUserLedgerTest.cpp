#include "ZqUserLedger.h"

#include <gtest/gtest.h>

#include <algorithm>

using QZR0400::ZqUserLedger;

namespace {

const uid_t kStranger = 65534, kOther = 65533;

ZqUserLedger::Limits SmallLimits() {
    ZqUserLedger::Limits limits;
    limits.perUser[ZqUserLedger::CONNECTIONS] = 4;
    limits.perUser[ZqUserLedger::DESCRIPTORS] = 10;
    limits.perUser[ZqUserLedger::BYTES] = 1000;
    limits.perUser[ZqUserLedger::NODES] = 3;
    limits.perUser[ZqUserLedger::NAMES] = 5;
    limits.sharedDescriptors = 20;
    limits.othersTotal[ZqUserLedger::BYTES] = 1500;
    limits.othersTotal[ZqUserLedger::NAMES] = 8;
    return limits;
}

TEST(ZqUserLedger, AUserStopsAtEachOfItsBoundsAndRootNever) {
    const struct {
        ZqUserLedger::Kind kind;
        size_t bound;
    } cases[] = {{ZqUserLedger::CONNECTIONS, 4},
                 {ZqUserLedger::DESCRIPTORS, 10},
                 {ZqUserLedger::BYTES, 1000},
                 {ZqUserLedger::NODES, 3},
                 {ZqUserLedger::NAMES, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ZqUserLedger ledger(SmallLimits());
        EXPECT_TRUE(ledger.Take(kStranger, c.kind, c.bound - 1));
        EXPECT_FALSE(ledger.Take(kStranger, c.kind, 2));  // nothing of it taken
        EXPECT_EQ(1u, ledger.Room(kStranger, c.kind));
        EXPECT_TRUE(ledger.Take(kStranger, c.kind, 1));
        EXPECT_FALSE(ledger.Take(kStranger, c.kind, 1));
        // Another user has its own; root and the broker's user are counted
        // but never refused.
        EXPECT_TRUE(ledger.Take(kOther, c.kind, 1));
        EXPECT_TRUE(ledger.Take(0, c.kind, 100 * c.bound));
        EXPECT_EQ(100 * c.bound, ledger.Held(0, c.kind));
        ledger.Give(0, c.kind, 100 * c.bound);
        ledger.Give(kStranger, c.kind, c.bound);
        EXPECT_EQ(0u, ledger.Held(kStranger, c.kind));
        EXPECT_TRUE(ledger.Take(kStranger, c.kind, 1));
    }
}

// Connections and descriptors of all users together leave the rest of the
// table to root: once they reach the shared bound, a user below its own
// bound is refused too, and root's use counts towards it.
TEST(ZqUserLedger, UsersTogetherStopAtTheSharedDescriptorBound) {
    ZqUserLedger ledger(SmallLimits());
    EXPECT_TRUE(ledger.Take(kStranger, ZqUserLedger::DESCRIPTORS, 10));
    EXPECT_TRUE(ledger.Take(kStranger, ZqUserLedger::CONNECTIONS, 4));
    EXPECT_TRUE(ledger.Take(kOther, ZqUserLedger::DESCRIPTORS, 4));
    EXPECT_EQ(2u, ledger.Room(kOther, ZqUserLedger::CONNECTIONS));
    EXPECT_TRUE(ledger.Take(0, ZqUserLedger::CONNECTIONS, 1));
    EXPECT_FALSE(ledger.Take(kOther, ZqUserLedger::DESCRIPTORS, 2));
    EXPECT_TRUE(ledger.Take(kOther, ZqUserLedger::CONNECTIONS, 1));
    EXPECT_FALSE(ledger.Take(kOther, ZqUserLedger::CONNECTIONS, 1));
    EXPECT_TRUE(ledger.Take(0, ZqUserLedger::DESCRIPTORS, 50));
    // Bytes have a total of their own.
    EXPECT_TRUE(ledger.Take(kOther, ZqUserLedger::BYTES, 1000));
    ledger.Give(0, ZqUserLedger::DESCRIPTORS, 50);
    ledger.Give(kStranger, ZqUserLedger::DESCRIPTORS, 3);
    EXPECT_TRUE(ledger.Take(kOther, ZqUserLedger::DESCRIPTORS, 2));
}

// Bytes and names of all users but root and the broker's own stop at
// their total, which root's never count towards nor are refused by.
TEST(ZqUserLedger, OtherUsersTogetherStopAtTheirTotal) {
    const struct {
        ZqUserLedger::Kind kind;
        size_t bound, total;
    } cases[] = {{ZqUserLedger::BYTES, 1000, 1500}, {ZqUserLedger::NAMES, 5, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ZqUserLedger ledger(SmallLimits());
        EXPECT_TRUE(ledger.Take(0, c.kind, 10 * c.total));
        EXPECT_TRUE(ledger.Take(kStranger, c.kind, c.bound));
        EXPECT_EQ(c.total - c.bound, ledger.Room(kOther, c.kind));
        EXPECT_FALSE(ledger.Take(kOther, c.kind, c.total - c.bound + 1));
        EXPECT_TRUE(ledger.Take(kOther, c.kind, c.total - c.bound));
        EXPECT_FALSE(ledger.Take(kOther, c.kind, 1));
        EXPECT_TRUE(ledger.Take(0, c.kind, 1));
        ledger.Give(kStranger, c.kind, 1);
        EXPECT_TRUE(ledger.Take(kOther, c.kind, 1));
    }
}

// At a total, the user holding most gives way to a lighter one that is
// within its own bound, as much as it can; never to one of its own size
// nor for a user's own bound, and root's holdings never give way.
TEST(ZqUserLedger, TheHeaviestUserGivesWayAtATotal) {
    const uid_t kLight = 65532;
    const struct {
        const char* what;
        ZqUserLedger::Kind kind;
        uid_t asker;
        size_t amount;
        size_t given;  // what the heaviest can give back
        bool taken;
        int asked;  // times the heaviest was asked
    } cases[] = {
        {"a light user's bytes", ZqUserLedger::BYTES, kLight, 300, 1000, true, 1},
        {"given back a little at a time", ZqUserLedger::BYTES, kLight, 300, 100, true, 3},
        {"nothing to give back", ZqUserLedger::BYTES, kLight, 300, 0, false, 1},
        {"past the asker's own bound", ZqUserLedger::BYTES, kLight, 1001, 1000, false, 0},
        {"the heaviest itself", ZqUserLedger::BYTES, kStranger, 300, 1000, false, 0},
        {"one as heavy as the heaviest", ZqUserLedger::BYTES, kOther, 500, 1000, false, 0},
        {"a connection at the shared bound", ZqUserLedger::CONNECTIONS, kLight, 1, 1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZqUserLedger ledger(SmallLimits());
        if (c.kind == ZqUserLedger::BYTES) {
            ASSERT_TRUE(ledger.Take(kStranger, c.kind, 1000));
            ASSERT_TRUE(ledger.Take(kOther, c.kind, 500));
        } else {
            ASSERT_TRUE(ledger.Take(kStranger, ZqUserLedger::DESCRIPTORS, 10));
            ASSERT_TRUE(ledger.Take(kStranger, ZqUserLedger::CONNECTIONS, 4));
            ASSERT_TRUE(ledger.Take(kOther, ZqUserLedger::DESCRIPTORS, 6));
        }
        ASSERT_TRUE(ledger.Take(0, ZqUserLedger::BYTES, 50));
        int asked = 0;
        ledger.SetGiveWay([&](uid_t heaviest, ZqUserLedger::Kind kind) {
            ++asked;
            EXPECT_EQ(kStranger, heaviest);
            const ZqUserLedger::Kind from = kind == ZqUserLedger::BYTES ? kind : ZqUserLedger::DESCRIPTORS;
            const size_t given = std::min(c.given, ledger.Held(heaviest, from));
            ledger.Give(heaviest, from, given);
            return given > 0;
        });
        EXPECT_EQ(c.taken, ledger.Take(c.asker, c.kind, c.amount));
        EXPECT_EQ(c.asked, asked);
        EXPECT_EQ(c.taken ? c.amount : 0, c.asker == kLight ? ledger.Held(kLight, c.kind) : 0);
        EXPECT_EQ(50u, ledger.Held(0, ZqUserLedger::BYTES));
    }
}

// A hold gives back what it holds when it goes, moves with what it holds
// for, and never holds what did not fit.
TEST(ZqUserLedger, AHoldGivesBackWhatItHoldsWhenItGoes) {
    ZqUserLedger ledger(SmallLimits());
    {
        ZqUserLedger::Hold first(&ledger, kStranger);
        EXPECT_TRUE(first.Set(ZqUserLedger::BYTES, 600));
        EXPECT_TRUE(first.Add(ZqUserLedger::DESCRIPTORS, 3));
        EXPECT_FALSE(first.Set(ZqUserLedger::BYTES, 1001));
        EXPECT_EQ(600u, first.Amount(ZqUserLedger::BYTES));
        EXPECT_TRUE(first.Set(ZqUserLedger::BYTES, 200));  // part given back
        EXPECT_EQ(200u, ledger.Held(kStranger, ZqUserLedger::BYTES));
        ZqUserLedger::Hold moved = std::move(first);
        EXPECT_EQ(0u, first.Amount(ZqUserLedger::BYTES));
        first.Clear();
        EXPECT_EQ(200u, ledger.Held(kStranger, ZqUserLedger::BYTES));
        EXPECT_EQ(3u, ledger.Held(kStranger, ZqUserLedger::DESCRIPTORS));
        ZqUserLedger::Hold other(&ledger, kStranger);
        EXPECT_TRUE(other.Add(ZqUserLedger::BYTES, 800));
        other = std::move(moved);  // what other held goes back
        EXPECT_EQ(200u, ledger.Held(kStranger, ZqUserLedger::BYTES));
    }
    for (int kind = 0; kind < ZqUserLedger::KINDS; ++kind)
        EXPECT_EQ(0u, ledger.Held(kStranger, static_cast<ZqUserLedger::Kind>(kind)));
    EXPECT_EQ(1000u, ledger.Room(kStranger, ZqUserLedger::BYTES));
    EXPECT_EQ(10u, ledger.Room(kStranger, ZqUserLedger::DESCRIPTORS));
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PlaybackXid.h"
#include "TempDir.h"
#include "ZokLibStandIn.h"

namespace quorvex {
namespace zoklog {
namespace {

TEST(PlaybackXidTest, NestedHoldersShareOneIdAndTheLastReleaseClearsIt) {
    quorvex::test::TempDir folder;
    quorvex::test::ZokLibStandIn core(folder.path());
    const auto data = core.getSystemData();
    data->setXid(77);
    releasePlaybackXid(&core);  // no holder: nothing changes
    EXPECT_EQ(77u, data->getXid());

    acquirePlaybackXid(&core);
    const uint64_t first = data->getXid();
    EXPECT_NE(0u, first);
    EXPECT_NE(77u, first);
    {
        PlaybackXidScope registration(&core);
        EXPECT_EQ(first, data->getXid());
    }
    EXPECT_EQ(first, data->getXid());
    releasePlaybackXid(&core);
    EXPECT_EQ(0u, data->getXid());

    // Counting starts again from 0: a new id.
    {
        PlaybackXidScope again(&core);
        EXPECT_NE(0u, data->getXid());
        EXPECT_NE(first, data->getXid());
    }
    EXPECT_EQ(0u, data->getXid());
}

TEST(PlaybackXidTest, HoldersOnManyThreadsLeaveNoIdBehind) {
    quorvex::test::TempDir folder;
    quorvex::test::ZokLibStandIn core(folder.path());
    std::vector<std::thread> threads;
    std::atomic<int> withoutId{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                PlaybackXidScope scope(&core);
                if (core.getSystemData()->getXid() == 0) ++withoutId;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, withoutId.load());
    EXPECT_EQ(0u, core.getSystemData()->getXid());
}

}  // namespace
}  // namespace zoklog
}  // namespace quorvex

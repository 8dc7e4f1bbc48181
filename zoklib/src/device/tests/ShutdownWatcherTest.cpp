// SIGTERM's watchers: the one started last takes the signal, once, and the
// one before it takes it again when it has gone.
#include "ShutdownWatcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>

#include "WaitFor.h"

namespace quorvex {
namespace device {
namespace {

TEST(ShutdownWatcherTest, NestedWatchersTakeTheSignalInTurn) {
    std::atomic<int> outerQuits{0}, innerQuits{0};
    {
        ShutdownWatcher outer([&] { ++outerQuits; });
        ASSERT_TRUE(outer.start());
        {
            ShutdownWatcher inner([&] { ++innerQuits; });
            ASSERT_TRUE(inner.start());
            ASSERT_EQ(0, raise(SIGTERM));
            ASSERT_TRUE(test::waitFor([&] { return innerQuits == 1; }));
            // The quit is asked for once: a second signal finds no watcher.
            ASSERT_EQ(0, raise(SIGTERM));
        }
        EXPECT_EQ(1, innerQuits);
        EXPECT_EQ(0, outerQuits);
        ASSERT_EQ(0, raise(SIGTERM));
        ASSERT_TRUE(test::waitFor([&] { return outerQuits == 1; }));
    }
    // With both gone SIGTERM has its own action again.
    struct sigaction now {};
    ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &now));
    EXPECT_EQ(SIG_DFL, now.sa_handler);
}

}  // namespace
}  // namespace device
}  // namespace quorvex

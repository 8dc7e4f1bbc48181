// SIGTERM's and SIGHUP's watchers: the one started last takes the signal,
// once, and the one before it takes it again when it has gone; once a quit
// was asked for, no later signal ends the process.
#include "ShutdownWatcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>

#include "WaitFor.h"

namespace quorvex {
namespace device {
namespace {

sighandler_t actionOf(int number) {
    struct sigaction now {};
    EXPECT_EQ(0, sigaction(number, nullptr, &now));
    return now.sa_handler;
}

// First in the suite: no quit has been asked for in this process yet.
TEST(ShutdownWatcherTest, AWatcherThatTookNoSignalGivesTheActionsBack) {
    {
        ShutdownWatcher watcher([] {});
        ASSERT_TRUE(watcher.start());
        EXPECT_NE(SIG_DFL, actionOf(SIGTERM));
        EXPECT_NE(SIG_DFL, actionOf(SIGHUP));
    }
    EXPECT_EQ(SIG_DFL, actionOf(SIGTERM));
    EXPECT_EQ(SIG_DFL, actionOf(SIGHUP));
}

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
        ASSERT_EQ(0, raise(SIGHUP));
        ASSERT_TRUE(test::waitFor([&] { return outerQuits == 1; }));
    }
    // With both gone the process is still ending as it was asked to: a
    // later signal only says so, and it goes on.
    EXPECT_NE(SIG_DFL, actionOf(SIGTERM));
    ASSERT_EQ(0, raise(SIGTERM));
    ASSERT_EQ(0, raise(SIGHUP));
    EXPECT_EQ(1, innerQuits);
    EXPECT_EQ(1, outerQuits);
}

}  // namespace
}  // namespace device
}  // namespace quorvex

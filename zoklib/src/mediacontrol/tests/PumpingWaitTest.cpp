#include "PumpingWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RecordingPlayer.h"
#include "WaitFor.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using Clock = std::chrono::steady_clock;

using test::msSince;

TEST(PumpingWaitTest, WaitTimes) {
    EXPECT_EQ(30u, PUMPING_DEVICE_RETRY_WAIT.ms());
    EXPECT_EQ(500u, PUMPING_IDLE_WAIT.ms());
}

// Both waits are one timed wait with different lengths; only the idle wait is
// long enough for its wake-up to be told from its time-out on a loaded machine.
TEST(PumpingWaitTest, SignalEndsTheWaitAtOnce) {
    PumpingWait wait;
    std::thread waiter([&] { wait.waitIdle(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Clock::time_point signalled = Clock::now();
    wait.signal();
    waiter.join();
    EXPECT_LT(msSince(signalled), 300);
}

TEST(PumpingWaitTest, SignalBetweenWaitsIsKept) {
    PumpingWait wait;
    wait.signal();
    const Clock::time_point start = Clock::now();
    wait.waitIdle();
    EXPECT_LT(msSince(start), 100);
    // Taken once: the following wait runs its full time.
    const Clock::time_point second = Clock::now();
    wait.waitDeviceRetry();
    EXPECT_GE(msSince(second), 29);
}

TEST(PumpingWaitTest, BusyDeviceIsOfferedAtMost34TimesASecond) {
    test::RecordingPlayer player;
    ASSERT_EQ(ZVErr(), player.open(nullptr, nullptr, nullptr, 1, 0, nullptr, false));
    player.device().setNotReady(true);
    ASSERT_EQ(ZVErr(), player.play(ScaledTime(0, 1)));
    const uint32_t before = player.device().offers();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint32_t offers = player.device().offers() - before;
    EXPECT_LE(offers, 3u * 34u);
    EXPECT_GE(offers, 3u * 20u);
    player.close();
}

TEST(PumpingWaitTest, PausedPumpWakesAtLeastTwiceASecond) {
    test::RecordingPlayer player;
    ASSERT_EQ(ZVErr(), player.open(nullptr, nullptr, nullptr, 1, 0, nullptr, false));
    ASSERT_EQ(ZVErr(), player.play(ScaledTime(0, 1)));
    ASSERT_EQ(ZVErr(), player.pause());
    const uint32_t before = player.idleWakes();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_GE(player.idleWakes() - before, 4u);
    player.close();
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

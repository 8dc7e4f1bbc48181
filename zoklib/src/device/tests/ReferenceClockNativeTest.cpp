// The reference clock's extrapolation on virtual time, and the device
// threads' start and end.

#include "ReferenceClockNative.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DeviceThread.h"
#include "ESPlayerNative.h"
#include "SystemThread.h"
#include "VirtualClock.h"
#include "WaitFor.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using esplayer::ReferenceClockNative;

TEST(ReferenceClockNativeTest, FreshClockKnowsNoTime) {
    ReferenceClockNative clock;
    EXPECT_EQ(0u, clock.getSpeed());
    EXPECT_EQ(-1, clock.getCurrPresentationTime());
    EXPECT_EQ(-1, clock.getAudioPresentationTime());
    EXPECT_EQ(-1, clock.getVideoPresentationTime());
}

TEST(ReferenceClockNativeTest, CurrentTimeMovesAtTheSetSpeed) {
    struct Case {
        uint32_t speed;
        int64_t start;
        uint64_t elapsed;
        int64_t expected;
    } cases[] = {
        {0, 5000, 10000, 5000},                        // stopped
        {0x10000, 5000, 1234, 6234},                   // normal speed
        {0x8000, 5000, 1001, 5500},                    // half speed, fraction dropped
        {0x20000, 5000, 1000, 7000},                   // double speed
        {0x4000, -100, 1000, 150},                     // a quarter, from before zero
        {0x10000, 0x7FFFFFFF00, 256, 0x8000000000},    // beyond 32 bits
        {0x10000, 1000, 5000000000ULL, 5000001000LL},  // two months of playback
    };
    for (const Case& c : cases) {
        quorvex::test::VirtualClock time;
        ReferenceClockNative clock;
        clock.setSpeed(c.speed);
        clock.updateCurrPresentationTime(c.start);
        time.advance(c.elapsed);
        EXPECT_EQ(c.expected, clock.getCurrPresentationTime())
            << std::hex << c.speed << std::dec << " " << c.elapsed;
    }
}

TEST(ReferenceClockNativeTest, SpeedChangesApplyToTheWholeSpanSinceTheUpdate) {
    quorvex::test::VirtualClock time;
    ReferenceClockNative clock;
    clock.setSpeed(0x10000);
    clock.updateCurrPresentationTime(1000);
    time.advance(400);
    clock.setSpeed(0);
    EXPECT_EQ(1000, clock.getCurrPresentationTime());
    clock.setSpeed(0x10000);
    EXPECT_EQ(1400, clock.getCurrPresentationTime());
}

TEST(ReferenceClockNativeTest, InvalidatedTimesStayUnknownUntilUpdated) {
    quorvex::test::VirtualClock time;
    ReferenceClockNative clock;
    clock.setSpeed(0x10000);
    clock.updateCurrPresentationTime(100);
    clock.updateAudioPresentationTime(200);
    clock.updateVideoPresentationTime(300);
    clock.invalidateCurrPresentationTime();
    time.advance(50);
    EXPECT_EQ(-1, clock.getCurrPresentationTime());
    EXPECT_EQ(200, clock.getAudioPresentationTime());
    clock.invalidateAudioPresentationTime();
    clock.invalidateVideoPresentationTime();
    EXPECT_EQ(-1, clock.getAudioPresentationTime());
    EXPECT_EQ(-1, clock.getVideoPresentationTime());
    clock.updateCurrPresentationTime(700);
    time.advance(10);
    EXPECT_EQ(710, clock.getCurrPresentationTime());
}

// A player whose loop runs until told to stop.
class LoopOnly : public esplayer::ESPlayerNative {
public:
    void flush() override {}
    void korrimuxTask() override {
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        started = true;
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        returned = true;
    }
    bool inputsAreExhausted() override { return false; }
    void beginFlush() override {}
    void endFlush() override {}
    int32_t getMediaType() override { return 0; }
    bool readyForPlaybackStart() override { return true; }

    std::atomic<bool> started{false}, stop{false}, returned{false};
    int policy = -1;
};

TEST(DeviceThreadTest, RunsTheLoopAndEndsOnlyAfterIt) {
    LoopOnly player;
    std::unique_ptr<esplayer::DeviceThread> thread(new esplayer::DeviceThread(
        &player, &esplayer::ESPlayerNative::korrimuxTask, &THREAD_REFERENCE_DPI_VIDEO_DECODER));
    // The constructor returns once the thread runs.
    quorvex::test::waitFor([&] { return player.started.load(); });
    EXPECT_TRUE(player.started);
    EXPECT_EQ(1, THREAD_REFERENCE_DPI_VIDEO_DECODER.getLiveCount());
    // Priority 80 stays within the normal scheduling class: no real-time
    // priority is needed, nor taken, to feed.
    EXPECT_EQ(SCHED_OTHER, player.policy);
    player.stop = true;
    thread.reset();
    EXPECT_TRUE(player.returned);
}

struct Services {
    void watch() { ran = true; }
    std::atomic<bool> ran{false};
};

TEST(SystemThreadTest, RunsTheServicesTaskOnTheirConfiguration) {
    Services services;
    const int started = THREAD_REFERENCE_DPI_SYSTEM.getStartedCount();
    { SystemThread thread(&services, &Services::watch); }
    EXPECT_TRUE(services.ran);
    EXPECT_EQ(started + 1, THREAD_REFERENCE_DPI_SYSTEM.getStartedCount());
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex

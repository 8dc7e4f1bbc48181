#include "ASPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "RecordingPlayer.h"
#include "SilentPlayerListener.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace mediacontrol {
namespace {

// A player whose play holds until the test releases it, to show what the
// facade lets through while a command runs.
class HeldPlayer : public test::RecordingPlayer {
public:
    ZVErr play(const ScaledTime& position) override {
        if (!holdPlay) return RecordingPlayer::play(position);
        entered.set_value();
        release.get_future().wait();
        return RecordingPlayer::play(position);
    }
    ZVErr open(std::shared_ptr<ase::Manifest> manifest, std::shared_ptr<zoklog::PlaybackReporter> reporter,
               std::shared_ptr<void> sessionObject, uint64_t sessionId, int32_t videoType,
               const std::string* text, bool flag) override {
        if (!holdOpen)
            return RecordingPlayer::open(manifest, reporter, sessionObject, sessionId, videoType, text, flag);
        std::weak_ptr<void> watched = sessionObject;
        entered.set_value();
        release.get_future().wait();
        objectAliveAfterRelease = !watched.expired();
        return RecordingPlayer::open(manifest, reporter, sessionObject, sessionId, videoType, text, flag);
    }

    bool holdPlay = false;
    bool holdOpen = false;
    std::promise<void> entered;
    std::promise<void> release;
    bool objectAliveAfterRelease = false;
};

class CountingListener : public test::SilentPlayerListener {
public:
    void stateChanged(uint64_t, int32_t) override { ++states; }

    std::atomic<int> states{0};
};

TEST(ASPlayerTest, DestroyingTheFacadeClosesThePlayer) {
    auto player = std::make_shared<test::RecordingPlayer>();
    { ASPlayer facade(player); }
    const std::vector<std::string> calls = player->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("close", calls.back());
}

TEST(ASPlayerTest, SecondBitrateRangesAreRefused) {
    auto player = std::make_shared<test::RecordingPlayer>();
    ASPlayer facade(player);
    EXPECT_EQ(ZVErr(), facade.setVideoBitrateRanges({}));
    EXPECT_EQ(ZVErr(ZVErr_NotAllowed), facade.setVideoBitrateRanges({}));
}

TEST(ASPlayerTest, ListenerRegisteredOnceAndRemovedOnlyWhenKnown) {
    auto player = std::make_shared<test::RecordingPlayer>();
    ASPlayer facade(player);
    auto listener = std::make_shared<CountingListener>();
    facade.addListener(listener);
    facade.addListener(listener);
    facade.removeListener(std::make_shared<CountingListener>());
    ASSERT_EQ(ZVErr(), facade.open(nullptr, nullptr, nullptr, 7, 0, nullptr, false));
    player->drainEvents();
    // Opening then stopped: two state reports, each delivered once.
    EXPECT_EQ(2, listener->states);
    facade.removeListener(listener);
    facade.close();
    player->drainEvents();
    EXPECT_EQ(2, listener->states);
}

TEST(ASPlayerTest, CommandsWaitForTheRunningOneButQueriesDoNot) {
    auto player = std::make_shared<HeldPlayer>();
    ASPlayer facade(player);
    ASSERT_EQ(ZVErr(), facade.open(nullptr, nullptr, nullptr, 1, 0, nullptr, false));
    player->holdPlay = true;

    std::future<ZVErr> play = std::async(std::launch::async, [&] { return facade.play(ScaledTime(0, 1)); });
    player->entered.get_future().wait();
    std::future<ZVErr> pause = std::async(std::launch::async, [&] { return facade.pause(); });

    // Direct queries answer while play holds the control lock.
    EXPECT_EQ(PLAYER_STOPPED, facade.getState());
    EXPECT_TRUE(facade.getCurrentPts().valid);
    EXPECT_EQ(std::future_status::timeout, pause.wait_for(std::chrono::milliseconds(100)));

    player->release.set_value();
    EXPECT_EQ(ZVErr(), play.get());
    EXPECT_EQ(ZVErr(), pause.get());
    EXPECT_EQ(PLAYER_PAUSED, facade.getState());
}

TEST(ASPlayerTest, SharedArgumentOutlivesTheCallersReference) {
    auto player = std::make_shared<HeldPlayer>();
    ASPlayer facade(player);
    player->holdOpen = true;
    auto object = std::make_shared<int>(5);
    std::future<ZVErr> open = std::async(std::launch::async, [&facade, object]() mutable {
        std::shared_ptr<void> handed = std::move(object);
        return facade.open(nullptr, nullptr, std::move(handed), 3, 0, nullptr, false);
    });
    player->entered.get_future().wait();
    object.reset();
    player->release.set_value();
    EXPECT_EQ(ZVErr(), open.get());
    EXPECT_TRUE(player->objectAliveAfterRelease);
}

TEST(ASPlayerTest, InertOperationsChangeNothing) {
    auto player = std::make_shared<test::RecordingPlayer>();
    ASPlayer facade(player);
    EXPECT_EQ(nullptr, facade.getAuxiliaryObject());
    EXPECT_TRUE(facade.getAlgorithms().empty());
    EXPECT_EQ(ZVErr(), facade.setAlgorithm(3, std::make_shared<int>(1)));
    facade.setOption(1);
    facade.setSetting(2);
    EXPECT_EQ(PLAYER_CLOSED, facade.getState());
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

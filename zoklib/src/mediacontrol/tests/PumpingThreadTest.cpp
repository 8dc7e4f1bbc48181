#include "PumpingThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "WaitFor.h"
#include "ZVError.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using Clock = std::chrono::steady_clock;
using quorvex::test::waitFor;

// The player's steps as a script: blocks come from two queues, the device
// answers from per-medium result lists (then OK), and every call is counted.
class ScriptedPlayer : public PumpingThread::Player {
public:
    bool load(const std::function<void()>& blocksArrived) override {
        arrived = blocksArrived;
        return loadResult;
    }
    void postCurrentTracks() override { ++tracksPosted; }
    void completeOpen() override { ++openCompleted; }
    void teardownSession() override { ++teardowns; }
    void flushDevice(PumpingThread::PendingBlocks& pending) override {
        ++flushes;
        pending.drop();
    }
    void rebuffer(PumpingThread::PendingBlocks& pending) override {
        ++rebuffers;
        startupBufferingFlag = false;
        flags->set(PlayerStateFlags::BUFFERING);
        pending.drop();
    }
    ZVErr setDeviceSpeed(uint32_t speed) override {
        std::lock_guard<std::mutex> guard(lock);
        ++speedCalls;
        if (refuseSpeedCalls > 0) {
            --refuseSpeedCalls;
            return ZVErr(ZVErr_NotReady);
        }
        appliedSpeed = speed;
        return ZVErr();
    }
    bool applyAudioSwitch() override { return false; }
    bool feedPendingHeaders() override { return true; }
    void getBlocks(PumpingThread::PendingBlocks& pending) override {
        std::lock_guard<std::mutex> guard(lock);
        ++getBlocksCalls;
        take(pending.audio, pending.audioPosition, audioQueue);
        take(pending.video, pending.videoPosition, videoQueue);
    }
    bool feedHeader(bool video, uint32_t, uint32_t, const std::shared_ptr<std::vector<uint8_t>>&) override {
        std::lock_guard<std::mutex> guard(lock);
        fed.push_back(std::string(video ? "vh" : "ah"));
        return true;
    }
    ZVErr feedData(bool video, uint32_t, const MediaEntity& block) override {
        std::lock_guard<std::mutex> guard(lock);
        auto& answers = video ? videoAnswers : audioAnswers;
        ZVErr answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        fed.push_back(std::string(video ? "v" : "a") + std::to_string(block.mPtsInMS) +
                      (answer.ok() ? "" : "!"));
        return answer;
    }
    void endBuffering() override {
        ++buffersEnded;
        flags->clear(PlayerStateFlags::BUFFERING);
    }
    void reportFailure(const ZVErr& error) override {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(error);
        failureAtGetBlocks = getBlocksCalls;
        failureAtSpeedCalls = speedCalls;
        flags->set(PlayerStateFlags::ERROR);
    }
    uint32_t globalStreamIndex(const MediaEntity& block) override { return block.mStreamIndex; }
    bool stopping() override { return false; }
    bool startupBuffering() override { return startupBufferingFlag; }
    int32_t currentPts() override { return -1; }
    uint32_t minimumDataInDevice() override { return 1000; }

    static MediaEntity data(uint64_t pts) {
        MediaEntity block;
        block.mValid = true;
        block.mPtsInMS = pts;
        block.mData = std::make_shared<ase::AseBuffer>(nullptr, 0);
        return block;
    }
    static MediaEntity header() {
        MediaEntity block;
        block.mValid = true;
        block.mHeader = std::make_shared<std::vector<uint8_t>>(8, 0);
        block.mData = std::make_shared<ase::AseBuffer>(nullptr, 0);
        return block;
    }

    std::vector<std::string> fedSnapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return fed;
    }
    std::vector<ZVErr> failuresSnapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return failures;
    }

    std::shared_ptr<PlayerStateFlags> flags = std::make_shared<PlayerStateFlags>();
    bool loadResult = true;
    std::atomic<bool> startupBufferingFlag{false};
    std::atomic<int> tracksPosted{0}, openCompleted{0}, teardowns{0}, flushes{0}, rebuffers{0},
        buffersEnded{0};
    std::mutex lock;
    std::deque<MediaEntity> audioQueue, videoQueue;
    std::deque<ZVErr> audioAnswers, videoAnswers;
    std::vector<std::string> fed;
    std::vector<ZVErr> failures;
    uint32_t getBlocksCalls = 0, speedCalls = 0, refuseSpeedCalls = 0, appliedSpeed = 0;
    uint32_t failureAtGetBlocks = 0, failureAtSpeedCalls = 0;
    // What the sink would call when the engine queued something.
    std::function<void()> arrived;

private:
    static void take(MediaEntity& slot, int32_t& position, std::deque<MediaEntity>& queue) {
        if (slot.mValid || position == PumpingThread::PendingBlocks::END || queue.empty()) return;
        slot = queue.front();
        queue.pop_front();
        position = static_cast<int32_t>(slot.mPtsInMS);
    }
};

// Runs a thread over a scripted player; stops and joins it at the end.
struct Harness {
    explicit Harness(ScriptedPlayer& player) : thread(player, player.flags) {}
    ~Harness() { stop(); }
    void stop() {
        if (stopped) return;
        stopped = true;
        thread.stop();
        thread.Wait(base::Time(10000));
    }
    // Ends each 30 ms pass wait early, so that a thousand passes take
    // moments rather than half a minute.
    void hurry(const std::function<bool()>& until, int seconds = 20) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (!until() && Clock::now() < deadline) {
            thread.startPumping();
            std::this_thread::yield();
        }
    }
    PumpingThread thread;
    bool stopped = false;
};

TEST(PumpingThreadTest, FailedLoadEndsTheThreadWithoutOpenOrTeardown) {
    ScriptedPlayer player;
    player.loadResult = false;
    Harness harness(player);
    harness.thread.start();
    ASSERT_TRUE(waitFor([&] { return harness.thread.GetState() != base::Thread::Running; }));
    EXPECT_FALSE(harness.thread.stopPumping());
    harness.stop();
    EXPECT_EQ(0, player.openCompleted.load());
    EXPECT_EQ(0, player.tracksPosted.load());
    EXPECT_EQ(0, player.teardowns.load());
}

TEST(PumpingThreadTest, OpenThenTeardownOnStop) {
    ScriptedPlayer player;
    Harness harness(player);
    harness.thread.start();
    ASSERT_TRUE(waitFor([&] { return player.openCompleted.load() == 1; }));
    EXPECT_EQ(1, player.tracksPosted.load());
    EXPECT_FALSE(harness.thread.stopPumping());  // idle: at once
    harness.thread.startPumping();
    EXPECT_TRUE(harness.thread.stopPumping());
    EXPECT_EQ(1, player.flushes.load());
    EXPECT_EQ(PumpingThread::MODE_IDLE, harness.thread.mode());
    harness.stop();
    EXPECT_EQ(1, player.teardowns.load());
}

// Blocks reach the device in order; a refused (pending) block is offered
// again; a header record is fed as a header only; buffering ends once one
// block of each medium was taken.
TEST(PumpingThreadTest, DeliveryOrderRetriesAndEndOfBuffering) {
    ScriptedPlayer player;
    player.flags->set(PlayerStateFlags::BUFFERING_COMPLETE);
    player.audioQueue = {ScriptedPlayer::data(0), ScriptedPlayer::data(20)};
    player.videoQueue = {ScriptedPlayer::header(), ScriptedPlayer::data(0), ScriptedPlayer::data(40)};
    player.audioAnswers = {ZVErr(ZVErr_Pending)};
    Harness harness(player);
    harness.thread.start();
    harness.thread.startPumping();
    ASSERT_TRUE(waitFor([&] { return player.fedSnapshot().size() >= 6; }));
    EXPECT_EQ((std::vector<std::string>{"a0!", "vh", "a0", "v0", "a20", "v40"}), player.fedSnapshot());
    EXPECT_EQ(1, player.buffersEnded.load());
    EXPECT_TRUE(player.failuresSnapshot().empty());
}

// While an audio switch runs no audio is fed; video keeps flowing.
// Blocks that come one at a time while the pump waits for data: each is
// fed as soon as the sink says it arrived, not when the 30 ms pass wait
// runs out (ten would take 300 ms; the test's own polling takes 5 ms each).
TEST(PumpingThreadTest, AnArrivingBlockEndsThePassWait) {
    ScriptedPlayer player;
    player.flags->set(PlayerStateFlags::BUFFERING_COMPLETE);
    const auto thread = std::make_shared<PumpingThread>(player, player.flags);
    thread->start();
    thread->startPumping();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(player.lock);
        return player.getBlocksCalls > 2;
    }));
    ASSERT_TRUE(player.arrived);
    const size_t count = 10;
    const auto begin = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        {
            std::lock_guard<std::mutex> guard(player.lock);
            player.videoQueue.push_back(ScriptedPlayer::data(40 * i));
        }
        player.arrived();
        ASSERT_TRUE(waitFor([&] { return player.fedSnapshot().size() == i + 1; }));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    thread->stop();
    thread->Wait(base::Time(10000));
    EXPECT_LT(elapsed, int64_t(count * PumpingThread::PASS_WAIT_MS * 2 / 3));
}

TEST(PumpingThreadTest, AudioSwitchHoldsAudioOnly) {
    ScriptedPlayer player;
    player.flags->set(PlayerStateFlags::AUDIO_SWITCH);
    player.audioQueue = {ScriptedPlayer::data(0)};
    player.videoQueue = {ScriptedPlayer::data(0), ScriptedPlayer::data(40)};
    Harness harness(player);
    harness.thread.start();
    harness.thread.startPumping();
    ASSERT_TRUE(waitFor([&] { return player.fedSnapshot().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ((std::vector<std::string>{"v0", "v40"}), player.fedSnapshot());
    player.flags->clear(PlayerStateFlags::AUDIO_SWITCH);
    ASSERT_TRUE(waitFor([&] { return player.fedSnapshot().size() >= 3; }));
    EXPECT_EQ("a0", player.fedSnapshot()[2]);
}

// The watchdogs: a speed the device never takes fails on the 1001st check
// (a success in between starts the count again); buffering that never ends
// fails on the 51st.
TEST(PumpingThreadTest, Watchdogs) {
    struct Case {
        const char* name;
        uint32_t refusals;
        bool buffering;
        uint32_t code;
        uint32_t atSpeedCalls;
        uint32_t atGetBlocks;
    } cases[] = {
        {"speed never taken", 100000, false, ZVErr_MC_DevicePlaybackSetSpeedTimeout, 1001, 0},
        {"speed taken on the 1000th try", 999, false, 0, 0, 0},
        {"buffering never ends", 0, true, ZVErr_MC_DeviceBufferingWaitCountExceeded, 0, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPlayer player;
        player.refuseSpeedCalls = c.refusals;
        if (!c.buffering) player.flags->clear(PlayerStateFlags::BUFFERING);
        player.flags->set(PlayerStateFlags::BUFFERING_COMPLETE);
        Harness harness(player);
        harness.thread.start();
        if (!c.buffering) harness.thread.setSpeed(PumpingThread::NORMAL_SPEED);
        harness.thread.startPumping();
        if (c.code == 0) {
            harness.hurry([&] {
                std::lock_guard<std::mutex> guard(player.lock);
                return player.appliedSpeed == PumpingThread::NORMAL_SPEED;
            });
            harness.stop();
            EXPECT_TRUE(player.failuresSnapshot().empty());
            EXPECT_EQ(1000u, player.speedCalls);
            continue;
        }
        harness.hurry([&] { return !player.failuresSnapshot().empty(); });
        harness.stop();
        const auto failures = player.failuresSnapshot();
        ASSERT_EQ(1u, failures.size());
        EXPECT_EQ(ZVErr_MC_DevicePlaybackError, failures[0].code());
        EXPECT_TRUE(failures[0].contains(c.code));
        if (c.atSpeedCalls) {
            EXPECT_EQ(c.atSpeedCalls, player.failureAtSpeedCalls);
        }
        if (c.atGetBlocks) {
            EXPECT_EQ(c.atGetBlocks, player.failureAtGetBlocks);
        }
    }
}

// An underflow while not buffering starts one rebuffer.
TEST(PumpingThreadTest, UnderflowStartsOneRebuffer) {
    ScriptedPlayer player;
    player.flags->clear(PlayerStateFlags::BUFFERING);
    player.startupBufferingFlag = true;
    Harness harness(player);
    harness.thread.start();
    harness.thread.startPumping();
    ASSERT_TRUE(waitFor([&] { return player.rebuffers.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, player.rebuffers.load());
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

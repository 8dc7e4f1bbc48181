#include "EventThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IPlaybackDevice.h"
#include "LogRecorder.h"
#include "PlaybackDeviceError.h"
#include "TraceArea.h"
#include "WaitFor.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A playback device whose event queue the test fills: the real device
// cannot be made to report a given error category or an underflow on cue.
class ScriptedDevice : public device::IPlaybackDevice {
public:
    struct Event {
        int32_t type;
        int64_t param1;
        int64_t param2;
        std::string text;
    };
    void post(const Event& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    size_t pending() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    ZVErr getEvent(int32_t& type, int64_t& param1, int64_t& param2, std::string& message) override {
        if (duringQuery) duringQuery();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++queries;
        if (m_events.empty()) return ZVErr(ZVErr_NotFound);
        type = m_events.front().type;
        param1 = m_events.front().param1;
        param2 = m_events.front().param2;
        message = m_events.front().text;
        m_events.pop_front();
        return ZVErr();
    }

    ZVErr open(const std::vector<StreamInfo>&, int32_t, uint32_t&, uint32_t&) override { return ZVErr(); }
    ZVErr close() override { return ZVErr(); }
    ZVErr feedStreamHeader(const std::vector<uint8_t>&, uint32_t, int32_t, int32_t) override {
        return ZVErr();
    }
    ZVErr analyzeStreamInfo(const std::vector<StreamInfo>&, int32_t) override { return ZVErr(); }
    ZVErr feedDataBlock(const device::Mp4Demultiplexer::DataBlock&, uint32_t, int32_t, int32_t) override {
        return ZVErr();
    }
    ZVErr setPlaybackState(int32_t) override { return ZVErr(); }
    ZVErr flush() override { return ZVErr(); }
    ZVErr flushAudio() override { return ZVErr(); }
    ZVErr endOfStream(int32_t) override { return ZVErr(); }
    device::esplayer::IPlaybackGroup::Rect setVideoWindow(
        const device::esplayer::IPlaybackGroup::Rect& window, uint32_t) override {
        return window;
    }
    void bringVideoToFront(int32_t, int32_t) override {}
    void sendVideoToBack(int32_t, int32_t) override {}
    ZVErr control(int32_t, int32_t&, int32_t&) override { return ZVErr(); }
    void getStatistics(device::esplayer::DecoderCounters&, device::esplayer::DecoderCounters&) override {}
    ZVErr reservedOperation() override { return ZVErr(); }

    std::atomic<int> queries{0};
    // Runs in every query, on the querying thread; set before polling starts.
    std::function<void()> duringQuery;

private:
    std::mutex m_mutex;
    std::deque<Event> m_events;
};

class FakePlayer : public EventThread::Player {
public:
    base::Mutex& playbackMutex() override { return m_playback; }
    std::shared_ptr<device::IPlaybackDevice> playbackDevice() override { return device; }
    bool isPlaying() override { return playing; }
    bool startupBuffering() override { return startup; }
    void setStartupBuffering() override { startup = true; }
    bool endOfStreamReported() override { return eos; }
    void setEndOfStreamReported() override { eos = true; }
    void updatePts(uint64_t ptsMs) override {
        std::lock_guard<std::mutex> lock(mutex);
        positions.push_back(ptsMs);
        changed.notify_all();
    }
    void reportFailure(const ZVErr& error) override {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(error);
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, milliseconds(test::kHangMs), done);
    }

    const std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    std::atomic<bool> playing{true};
    std::atomic<bool> startup{false};
    std::atomic<bool> eos{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> positions;
    std::vector<ZVErr> failures;

private:
    base::Mutex m_playback{MutexRank_ASPPlayback, "ASPPlayback"};
};

// Writes each callback as one line; a hook may run inside any callback.
class RecordingListener : public IAdaptiveStreamingPlayer::Listener {
public:
    void stateChanged(uint64_t id, int32_t state) override { add(id, "state " + std::to_string(state)); }
    void openComplete(uint64_t id) override { add(id, "openComplete"); }
    void streamSelected(uint64_t id, int32_t m, int32_t t, int32_t s, int32_t start,
                        int32_t rebuffer) override {
        add(id, "selected " + std::to_string(m) + "." + std::to_string(t) + "." + std::to_string(s) + " " +
                    std::to_string(start) + " " + std::to_string(rebuffer));
    }
    void buffering(uint64_t id, int32_t percentage) override {
        add(id, "buffering " + std::to_string(percentage));
    }
    void bufferingComplete(uint64_t id, bool fastStart) override {
        add(id, std::string("bufferingComplete ") + (fastStart ? "1" : "0"));
    }
    void streamPresenting(uint64_t id, int32_t m, int32_t t, int32_t s, int32_t start) override {
        add(id, "presenting " + std::to_string(m) + "." + std::to_string(t) + "." + std::to_string(s) + " " +
                    std::to_string(start));
    }
    void endOfStream(uint64_t id) override { add(id, "endOfStream"); }
    void underflow(uint64_t id) override { add(id, "underflow"); }
    void updatePts(uint64_t id, const ScaledTime& pts) override {
        add(id, "pts " + std::to_string(pts.count) + "/" + std::to_string(pts.unit) +
                    (pts.valid ? "" : " invalid"));
    }
    void updateContentDuration(uint64_t id, int32_t duration) override {
        add(id, "duration " + std::to_string(duration));
    }
    void updateVideoBitrate(uint64_t id, int32_t bps) override { add(id, "bitrate " + std::to_string(bps)); }
    void tracksChanged(uint64_t id, const std::vector<int32_t>& tracks) override {
        std::string text = "tracks";
        for (int32_t track : tracks) text += " " + std::to_string(track);
        add(id, text);
    }
    void videoBitrateSelectionCompleted(uint64_t id) override { add(id, "bitrateSelectionCompleted"); }
    void videoWindowChanged(uint64_t id, const VideoWindow& w) override {
        add(id, "window " + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.width) +
                    "," + std::to_string(w.height));
    }
    void error(uint64_t id, const ZVErr& error) override { add(id, "error " + error.toString()); }
    void restartPlayback(uint64_t id, const ZVErr& reason, const ScaledTime& position) override {
        add(id, "restart " + reason.toString() + " " + std::to_string(position.count));
    }
    void manifestSelected(uint64_t id, int32_t manifest) override {
        add(id, "manifest " + std::to_string(manifest));
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, milliseconds(test::kHangMs), [&] { return m_lines.size() >= count; });
    }

    std::function<void(const std::string&)> hook;

private:
    void add(uint64_t id, const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(std::to_string(id) + " " + line);
            m_changed.notify_all();
        }
        if (hook) hook(line);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// Holds the event thread inside a callback until released.
class Gate {
public:
    void enterAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

class EventThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        thread.setSessionId(42);
        thread.addListener(listener);
        thread.start();
    }
    void TearDown() override {
        thread.stop();
        thread.Wait(base::Time());
    }

    FakePlayer player;
    EventThread thread{player};
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST_F(EventThreadTest, EveryEventReachesEveryListenerInPostingOrder) {
    auto second = std::make_shared<RecordingListener>();
    thread.addListener(second);
    thread.addListener(listener);  // held once
    ZVErr failure(ZVErr_MC_StreamingFailure);
    VideoWindow window;
    window.x = 1;
    window.y = 2;
    window.width = 640;
    window.height = 360;
    const std::vector<std::shared_ptr<asp::ListenerEvent>> events = {
        std::make_shared<asp::StateChangedEvent>(42, 0),
        std::make_shared<asp::OpenCompleteEvent>(42),
        std::make_shared<asp::PlayerStreamSelectedEvent>(42, 0, 1, 2, 3000, 1),
        std::make_shared<asp::BufferingEvent>(42, 50),
        std::make_shared<asp::BufferingCompleteEvent>(42, true),
        std::make_shared<asp::PlayerStreamPresentingEvent>(42, 0, 1, 2, 4000),
        std::make_shared<asp::UpdateContentDurationEvent>(42, 120000),
        std::make_shared<asp::UpdateVideoBitrateEvent>(42, 1750000),
        std::make_shared<asp::VideoBitrateSelectionCompleteEvent>(42),
        std::make_shared<asp::VideoWindowChangedEvent>(42, window),
        std::make_shared<asp::ErrorEvent>(42, failure),
        std::make_shared<asp::RestartPlaybackEvent>(42, failure, asp::millisecondTime(9000)),
        std::make_shared<asp::ManifestSelectedEvent>(42, 1),
    };
    for (const auto& event : events) thread.postEvent(event);
    thread.postStateChanged(1);
    thread.postTracksChanged({1, 0});
    thread.postUpdatePts(5000);
    const std::vector<std::string> expected = {
        "42 state 0",
        "42 openComplete",
        "42 selected 0.1.2 3000 1",
        "42 buffering 50",
        "42 bufferingComplete 1",
        "42 presenting 0.1.2 4000",
        "42 duration 120000",
        "42 bitrate 1750000",
        "42 bitrateSelectionCompleted",
        "42 window 1,2,640,360",
        "42 error (ZVErr_MC_StreamingFailure)",
        "42 restart (ZVErr_MC_StreamingFailure) 9000",
        "42 manifest 1",
        "42 state 1",
        "42 tracks 1 0",
        "42 pts 5000/1",
    };
    ASSERT_TRUE(listener->waitForCount(expected.size()));
    ASSERT_TRUE(second->waitForCount(expected.size()));
    EXPECT_EQ(expected, listener->lines());
    EXPECT_EQ(expected, second->lines());

    // A removed listener hears nothing more; removing it again changes nothing.
    thread.removeListener(second);
    thread.removeListener(second);
    thread.postStateChanged(2);
    ASSERT_TRUE(listener->waitForCount(expected.size() + 1));
    EXPECT_EQ(expected.size(), second->lines().size());
}

// Each event is posted once the one before has been delivered, when the
// idle thread has begun its 100 ms wait: the post ends the wait, so ten
// take milliseconds, not a second.
TEST_F(EventThreadTest, APostedEventEndsTheThreadsWait) {
    const size_t count = 10;
    const auto begin = steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        thread.postStateChanged(static_cast<int32_t>(i));
        ASSERT_TRUE(listener->waitForCount(i + 1));
    }
    const auto elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - begin).count();
    EXPECT_LT(elapsed, count * EventThread::POLL_WAIT_MS / 4);
}

// While the thread polls, the device is asked without the thread's mutex:
// an event posted from another thread meanwhile is delivered as soon as the
// query returns, not when the next 100 ms wait runs out.
TEST_F(EventThreadTest, AnEventPostedDuringAPollIsDeliveredAtOnce) {
    const size_t count = 10;
    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::condition_variable delivered;
    steady_clock::time_point postedAt;
    std::vector<milliseconds::rep> delays;
    player.device->duringQuery = [&] {
        if (!armed.exchange(false)) return;
        std::thread([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                postedAt = steady_clock::now();
            }
            thread.postStateChanged(1);
        }).join();
    };
    listener->hook = [&](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        delays.push_back(std::chrono::duration_cast<milliseconds>(steady_clock::now() - postedAt).count());
        delivered.notify_all();
    };
    thread.startPolling();
    for (size_t i = 0; i < count; ++i) {
        armed = true;
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(delivered.wait_for(lock, milliseconds(5000), [&] { return delays.size() > i; }));
    }
    thread.stopPolling();
    player.device->duringQuery = nullptr;
    milliseconds::rep total = 0;
    for (const auto delay : delays) total += delay;
    EXPECT_LT(total, static_cast<milliseconds::rep>(count * EventThread::POLL_WAIT_MS / 4))
        << ::testing::PrintToString(delays);
}

TEST_F(EventThreadTest, AnEventWithNoListenerIsTakenOutAndDropped) {
    thread.removeListener(listener);
    thread.postStateChanged(3);
    // The thread looks at its queue at least every 100 ms.
    std::this_thread::sleep_for(milliseconds(300));
    thread.addListener(listener);
    thread.postStateChanged(4);
    ASSERT_TRUE(listener->waitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"42 state 4"}, listener->lines());
}

// 63 events wait at most; a 64th post waits for room, warns once and gets
// in within about 30 ms of the thread taking one out.
TEST_F(EventThreadTest, AFullQueueHoldsTheWriterUntilThereIsRoom) {
    Gate gate;
    listener->hook = [&](const std::string& line) {
        if (line == "state 100") gate.enterAndWait();
    };
    test::ScopedRecordingSink recorder;
    thread.postStateChanged(100);
    gate.waitEntered();
    for (int i = 0; i < 63; ++i) thread.postStateChanged(i);

    std::atomic<bool> posted{false};
    std::thread writer([&] {
        thread.postStateChanged(63);
        posted = true;
    });
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(posted);
    const auto released = steady_clock::now();
    gate.open();
    writer.join();
    EXPECT_LT(steady_clock::now() - released, milliseconds(500));
    ASSERT_TRUE(listener->waitForCount(65));
    const std::vector<std::string> lines = listener->lines();
    for (int i = 0; i <= 63; ++i) EXPECT_EQ("42 state " + std::to_string(i), lines[size_t(i) + 1]);
    test::waitForQueuedDelivery();
    size_t warnings = 0;
    for (const std::string& text : recorder->texts(TRACE_MEDIACONTROL))
        warnings += text == "Listener Event Queue Full";
    EXPECT_EQ(1u, warnings);
}

// A callback on the event thread that posts while the queue is full must
// not wait for the reader it is running on.
TEST_F(EventThreadTest, TheThreadPostingToItsOwnFullQueueDoesNotWaitForItself) {
    Gate gate;
    std::atomic<int64_t> ownPostMs{-1};
    listener->hook = [&](const std::string& line) {
        if (line != "state 100") return;
        gate.enterAndWait();
        const auto start = steady_clock::now();
        thread.postStateChanged(200);
        thread.postUpdatePts(7);
        ownPostMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    };
    thread.postStateChanged(100);
    gate.waitEntered();
    for (int i = 0; i < 63; ++i) thread.postStateChanged(i);
    gate.open();
    ASSERT_TRUE(listener->waitForCount(66));
    EXPECT_GE(ownPostMs, 0);
    EXPECT_LT(ownPostMs, 30);
    const std::vector<std::string> lines = listener->lines();
    // The thread's own events come first, then the queue in order.
    EXPECT_EQ("42 state 200", lines[1]);
    EXPECT_EQ("42 pts 7/1", lines[2]);
    for (int i = 0; i < 63; ++i) EXPECT_EQ("42 state " + std::to_string(i), lines[size_t(i) + 3]);
}

TEST_F(EventThreadTest, StopEndsTheThreadWithoutDeliveringWhatWaits) {
    Gate gate;
    listener->hook = [&](const std::string& line) {
        if (line == "state 100") gate.enterAndWait();
    };
    thread.postStateChanged(100);
    gate.waitEntered();
    for (int i = 0; i < 5; ++i) thread.postStateChanged(i);
    thread.stop();
    gate.open();
    ASSERT_TRUE(thread.Wait(base::Time(5000)).ok());
    EXPECT_EQ(1u, listener->lines().size());
}

TEST_F(EventThreadTest, PollingStartsAfterStaleDeviceEventsAreDiscarded) {
    player.device->post({device::IPlaybackDevice::EVENT_UNDERFLOW, 0, 0, ""});
    player.device->post({device::IPlaybackDevice::EVENT_END_OF_STREAM, 0, 0, ""});
    player.device->post({device::IPlaybackDevice::EVENT_ERROR, 3, 4, "old"});
    player.device->post({device::IPlaybackDevice::EVENT_POSITION_UPDATE, 1000, 0, ""});
    // Idle: the device is not asked.
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(0, player.device->queries);
    EXPECT_EQ(EventThread::POLL_IDLE, thread.pollMode());

    thread.startPolling();
    EXPECT_EQ(EventThread::POLL_POLLING, thread.pollMode());
    EXPECT_EQ(0u, player.device->pending());
    player.device->post({device::IPlaybackDevice::EVENT_POSITION_UPDATE, 2000, 0, ""});
    ASSERT_TRUE(player.waitFor([&] { return !player.positions.empty(); }));
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(std::vector<uint64_t>{2000}, player.positions);
    EXPECT_TRUE(player.failures.empty());
    EXPECT_TRUE(listener->lines().empty());
    // While polling with nothing to report the device is asked about every 100 ms.
    const int before = player.device->queries;
    std::this_thread::sleep_for(milliseconds(450));
    EXPECT_GE(player.device->queries - before, 3);
    EXPECT_LE(player.device->queries - before, 7);

    thread.stopPolling();
    EXPECT_EQ(EventThread::POLL_IDLE, thread.pollMode());
    thread.stopPolling();  // not polling: returns at once
    EXPECT_EQ(EventThread::POLL_IDLE, thread.pollMode());
}

// A listener of a queued event may wait for a lock that the caller of a
// polling request holds, as media control's open-complete handling waits
// for the player's control lock that play holds: neither request waits for
// that delivery. The thread acts on them once it ends, and stale device
// events still reach nobody.
TEST_F(EventThreadTest, PollingRequestsDoNotWaitForAListenerThatWaitsForTheirCaller) {
    std::mutex control;
    std::unique_lock<std::mutex> held(control);
    listener->hook = [&](const std::string& line) {
        if (line == "openComplete") std::lock_guard<std::mutex> waits(control);
    };
    player.device->post({device::IPlaybackDevice::EVENT_END_OF_STREAM, 0, 0, ""});
    thread.postEvent(std::make_shared<asp::OpenCompleteEvent>(42));
    // The line is written before the hook runs: the thread is in the delivery.
    ASSERT_TRUE(listener->waitForCount(1));
    auto started = std::async(std::launch::async, [&] { return thread.startPolling(); });
    EXPECT_TRUE(test::getWithin(started, 10, "startPolling while a listener waits for its caller"));
    auto stopped = std::async(std::launch::async, [&] { return thread.stopPolling(); });
    EXPECT_TRUE(test::getWithin(stopped, 10, "stopPolling while a listener waits for its caller"));
    EXPECT_EQ(0, player.device->queries);
    held.unlock();
    ASSERT_TRUE(test::waitFor([&] { return thread.pollMode() == EventThread::POLL_IDLE; }));

    // Started again after the delivery: the request waits for the discard.
    ASSERT_TRUE(thread.startPolling(5000));
    EXPECT_EQ(EventThread::POLL_POLLING, thread.pollMode());
    EXPECT_EQ(0u, player.device->pending());
    player.device->post({device::IPlaybackDevice::EVENT_POSITION_UPDATE, 2000, 0, ""});
    ASSERT_TRUE(player.waitFor([&] { return !player.positions.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"42 openComplete"}, listener->lines());
}

// A device call that does not return holds the thread as it discards the
// stale events: the start request ends after its wait, and the thread
// polls once the call comes back.
TEST_F(EventThreadTest, AStartHeldByAHangingDeviceCallEndsAfterItsWait) {
    Gate gate;
    std::atomic<bool> hang{true};
    player.device->duringQuery = [&] {
        if (hang.exchange(false)) gate.enterAndWait();
    };
    const auto start = steady_clock::now();
    EXPECT_FALSE(thread.startPolling(200));
    const auto ms = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 5000);
    gate.open();
    EXPECT_TRUE(test::waitFor([&] { return thread.pollMode() == EventThread::POLL_POLLING; }));
}

TEST_F(EventThreadTest, PositionsReachThePlayerOnlyWhilePlaying) {
    struct Case {
        const char* name;
        bool playing, startup, eos;
        bool reaches;
    };
    const Case cases[] = {
        {"playing", true, false, false, true},
        {"paused or stopped", false, false, false, false},
        {"start-up buffering", true, true, false, false},
        {"end of stream reported", true, false, true, false},
    };
    thread.startPolling();
    uint64_t pts = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.playing = c.playing;
        player.startup = c.startup;
        player.eos = c.eos;
        player.device->post({device::IPlaybackDevice::EVENT_POSITION_UPDATE, int64_t(pts), 0, ""});
        // A marker after it: once the marker is seen, the position was handled.
        player.device->post({device::IPlaybackDevice::EVENT_ERROR, 1, int64_t(pts), "marker"});
        ASSERT_TRUE(player.waitFor([&] { return !player.failures.empty(); }));
        std::lock_guard<std::mutex> lock(player.mutex);
        EXPECT_EQ(c.reaches ? std::vector<uint64_t>{pts} : std::vector<uint64_t>{}, player.positions);
        player.positions.clear();
        player.failures.clear();
        pts += 1000;
    }
}

TEST_F(EventThreadTest, UnderflowAndEndOfStreamAreReportedOnceUntilThePlayerClearsItsFlag) {
    thread.startPolling();
    for (int i = 0; i < 2; ++i) player.device->post({device::IPlaybackDevice::EVENT_UNDERFLOW, 0, 0, ""});
    for (int i = 0; i < 2; ++i) player.device->post({device::IPlaybackDevice::EVENT_END_OF_STREAM, 0, 0, ""});
    ASSERT_TRUE(listener->waitForCount(2));
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ((std::vector<std::string>{"42 underflow", "42 endOfStream"}), listener->lines());
    EXPECT_TRUE(player.startup);
    EXPECT_TRUE(player.eos);
    player.startup = false;
    player.eos = false;
    player.device->post({device::IPlaybackDevice::EVENT_UNDERFLOW, 0, 0, ""});
    player.device->post({device::IPlaybackDevice::EVENT_END_OF_STREAM, 0, 0, ""});
    ASSERT_TRUE(listener->waitForCount(4));
    EXPECT_EQ("42 underflow", listener->lines()[2]);
    EXPECT_EQ("42 endOfStream", listener->lines()[3]);
}

// The two direct callbacks run without the thread's mutex, so a listener
// may stop polling from them (as a stop on end of stream does).
TEST_F(EventThreadTest, AListenerMayStopAndStartPollingFromTheDirectCallbacks) {
    listener->hook = [&](const std::string& line) {
        if (line == "endOfStream") thread.stopPolling();
        if (line == "underflow") {
            thread.stopPolling();
            thread.startPolling();
        }
    };
    thread.startPolling();
    player.device->post({device::IPlaybackDevice::EVENT_UNDERFLOW, 0, 0, ""});
    ASSERT_TRUE(listener->waitForCount(1));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(EventThread::POLL_POLLING, thread.pollMode());
    player.device->post({device::IPlaybackDevice::EVENT_END_OF_STREAM, 0, 0, ""});
    ASSERT_TRUE(listener->waitForCount(2));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(EventThread::POLL_IDLE, thread.pollMode());
}

TEST_F(EventThreadTest, DeviceErrorsAreReportedWithTheirCategoryCode) {
    struct Case {
        int64_t category;
        uint32_t code;
    };
    const Case cases[] = {{12, ZVErr_MC_DeviceDecryptionError},
                          {3, ZVErr_MC_DevicePlaybackError},
                          {0, ZVErr_MC_DevicePlaybackError}};
    thread.startPolling();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        player.device->post({device::IPlaybackDevice::EVENT_ERROR, c.category, 0x1234, "device says no"});
        ASSERT_TRUE(player.waitFor([&] { return !player.failures.empty(); }));
        std::lock_guard<std::mutex> lock(player.mutex);
        const ZVErr& error = player.failures.front();
        EXPECT_EQ(c.code, error.code());
        EXPECT_TRUE(error.contains(ZVErr_PlaybackDeviceError));
        EXPECT_NE(std::string::npos, error.toString().find("device says no")) << error.toString();
        EXPECT_NE(std::string::npos, error.toString().find("param2=0x1234")) << error.toString();
        player.failures.clear();
    }
    EXPECT_TRUE(listener->lines().empty());
}

TEST(EventThreadLifetime, PollingRequestsReturnWhenTheThreadIsNotRunning) {
    FakePlayer player;
    EventThread thread(player);
    thread.startPolling();
    thread.stopPolling();
    EXPECT_EQ(EventThread::POLL_START_REQUESTED, thread.pollMode());
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

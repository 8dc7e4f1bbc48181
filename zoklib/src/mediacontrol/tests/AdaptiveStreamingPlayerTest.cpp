// The player over the real streaming engine, media sink, buffer pool,
// streaming store and event thread, downloading titles made by ffmpeg from
// nginx, into a recording playback device (which lets a test refuse what
// the real device cannot be made to refuse on demand).
#include "AdaptiveStreamingPlayer.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "BufferManagerNative.h"
#include "Manifest.h"
#include "McMediaBufferPool.h"
#include "McMediaSink.h"
#include "PeerProcess.h"
#include "PlaybackReporter.h"
#include "ProcessRunner.h"
#include "RecordingPlaybackDevice.h"
#include "ServedTitles.h"
#include "StatusSteps.h"
#include "StreamingManager.h"
#include "StreamingPersistentStore.h"
#include "StreamingStatReport.h"
#include "TempDir.h"
#include "TitleManifest.h"
#include "WaitFor.h"
#include "ZVError.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using Clock = std::chrono::steady_clock;
using test::RecordingPlaybackDevice;
using test::TempDir;

const int kTitleSeconds = 8;

using test::waitFor;

// The player's events as text, with the session each carried.
class EventLog : public IAdaptiveStreamingPlayer::Listener {
public:
    void stateChanged(uint64_t s, int32_t state) override { add(s, "state" + std::to_string(state)); }
    void openComplete(uint64_t s) override { add(s, "openComplete"); }
    void streamSelected(uint64_t s, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        count(s, "streamSelected");
    }
    void buffering(uint64_t s, int32_t) override { count(s, "buffering"); }
    void bufferingComplete(uint64_t s, bool) override { add(s, "bufferingComplete"); }
    void streamPresenting(uint64_t s, int32_t, int32_t, int32_t, int32_t) override { count(s, "presenting"); }
    void endOfStream(uint64_t s) override { add(s, "endOfStream"); }
    void underflow(uint64_t s) override { add(s, "underflow"); }
    void updatePts(uint64_t s, const ScaledTime&) override {
        ++positions;
        count(s, "pts");
    }
    void updateContentDuration(uint64_t s, int32_t) override { count(s, "duration"); }
    void updateVideoBitrate(uint64_t s, int32_t) override { count(s, "bitrate"); }
    void tracksChanged(uint64_t s, const std::vector<int32_t>&) override { add(s, "tracks"); }
    void videoBitrateSelectionCompleted(uint64_t s) override { add(s, "bitrateSelection"); }
    void videoWindowChanged(uint64_t s, const VideoWindow&) override { count(s, "window"); }
    void error(uint64_t s, const ZVErr& e) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            errors.push_back(e);
        }
        add(s, "error");
    }
    void restartPlayback(uint64_t s, const ZVErr&, const ScaledTime&) override { add(s, "restart"); }
    void manifestSelected(uint64_t s, int32_t) override { add(s, "manifestSelected"); }

    std::vector<std::string> main() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    bool has(const std::string& name) {
        const auto all = main();
        return std::find(all.begin(), all.end(), name) != all.end();
    }
    std::vector<ZVErr> errorList() {
        std::lock_guard<std::mutex> guard(lock);
        return errors;
    }
    std::atomic<int> positions{0};
    std::vector<uint64_t> sessionsSeen() {
        std::lock_guard<std::mutex> guard(lock);
        return sessions;
    }

private:
    void add(uint64_t s, const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        sessions.push_back(s);
        events.push_back(name);
    }
    // Frequent events only count towards the sessions seen.
    void count(uint64_t s, const std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        sessions.push_back(s);
    }
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<uint64_t> sessions;
    std::vector<ZVErr> errors;
};

class AdaptiveStreamingPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(s_titles.start(kTitleSeconds)); }
    static void TearDownTestSuite() { s_titles.stop(); }

    void SetUp() override {
        environment.device = device;
        environment.bufferManager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
        environment.system = lib.getSystem();
        environment.sdkVersion = "4.0.64-release-";
        environment.closeWaitMs = 5000;
        environment.loadWaitMs = 30000;
    }
    void TearDown() override {
        if (player) player->close();
        player.reset();
        // A player whose last owner was its own thread goes on a thread of
        // its own: the fixture's device and library go only after it.
        AdaptiveStreamingPlayer::awaitReleasedPlayers();
    }

    void makePlayer() {
        player = std::make_shared<AdaptiveStreamingPlayer>(lib, environment);
        player->addListener(events);
    }

    static std::string url(const std::string& title) { return s_titles.url(title); }

    // Video (vendor_v1, profile 4) then audio (vendor_audio, 0x6001), one
    // stream each, at one server.
    static std::shared_ptr<ase::Manifest> makeManifest(const std::string& videoTitle = "vendor_v1") {
        return test::makeTitleManifest(kTitleSeconds,
                                       {{1, videoTitle, 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}},
                                       url, 320, 180);
    }

    ZVErr open(uint64_t session, const std::shared_ptr<ase::Manifest>& manifest, bool fastPlay = false) {
        reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
        return player->open(manifest, reporter, nullptr, session, 0, nullptr, fastPlay);
    }
    bool waitState(int32_t state, int timeoutMs = 30000) {
        return waitFor([&] { return player->getState() == state; }, timeoutMs);
    }
    std::string storedFailures() {
        return StreamingPersistentStore(lib).loadString(ase::IPersistentStore::PersistedPfr);
    }
    std::vector<std::string> accessLog() {
        std::ifstream in(s_titles.log());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The device got each stream's moov once, then the file's fragments in
    // order, each once, and its end.
    void expectTitleFed() {
        struct Medium {
            int type;
            const char* title;
        } media[] = {{1, "vendor_v1"}, {0, "vendor_audio"}};
        for (const Medium& m : media) {
            SCOPED_TRACE(m.title);
            std::ifstream in(s_titles.path() + "/" + m.title + ".mp4", std::ios::binary);
            const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto headers = device->read([&] { return device->headers; });
            int matching = 0;
            for (const auto& h : headers)
                if (h.mediaType == m.type) {
                    ++matching;
                    const std::string moov(h.bytes.begin(), h.bytes.end());
                    EXPECT_NE(std::string::npos, file.find(moov));
                    EXPECT_EQ("moov", moov.substr(4, 4));
                }
            EXPECT_EQ(1, matching);
            // The fed bytes are the file's fragments, in order, each once.
            const std::string fed = device->read([&] { return device->bytes[m.type]; });
            const size_t firstMoof = file.find("moof") - 4;
            ASSERT_NE(std::string::npos, firstMoof);
            ASSERT_FALSE(fed.empty());
            EXPECT_EQ(0u, file.find(fed.substr(0, 64), firstMoof) - firstMoof);
            EXPECT_TRUE(file.find(fed) != std::string::npos) << "fed bytes are not one run of the file";
            EXPECT_EQ(1, device->read([&] { return device->endsOfStream[m.type]; }));
        }
    }

    static test::SuiteTitles s_titles;

    TempDir dir;
    test::ZelpLibStandIn lib{dir, "esn=ESN-ASP-0001\nauthenticationType=0\n"};
    std::shared_ptr<RecordingPlaybackDevice> device = std::make_shared<RecordingPlaybackDevice>();
    AdaptiveStreamingPlayer::Environment environment;
    std::shared_ptr<zoklog::PlaybackReporter> reporter;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<AdaptiveStreamingPlayer> player;
};

test::SuiteTitles AdaptiveStreamingPlayerTest::s_titles;

// A whole title: the device gets each stream's moov first and every
// fragment in order, each media request names the device, and the events
// run from OPENING to CLOSED in the player's order.
TEST_F(AdaptiveStreamingPlayerTest, PlaysATitleToItsEnd) {
    makePlayer();
    const auto shared = makeManifest();
    ASSERT_TRUE(open(7, shared).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    // The forced duration and index are the player's own, never the caller's.
    EXPECT_EQ(ase::TimeValue(kTitleSeconds * 1000, 1000), shared->duration);
    EXPECT_EQ(1, device->read([&] { return device->opens; }));
    EXPECT_EQ(0, device->read([&] { return device->family; }));  // profile 4
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return events->has("endOfStream"); }, 60000));
    player->close();
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));

    const std::vector<std::string> expected = {"state0",       "tracks", "state3",
                                               "openComplete", "state1", "bufferingComplete",
                                               "endOfStream",  "state3", "state4"};
    std::vector<std::string> got;
    for (const std::string& e : events->main())
        if (std::find(expected.begin(), expected.end(), e) != expected.end()) got.push_back(e);
    EXPECT_EQ(expected, got);
    EXPECT_TRUE(events->errorList().empty());
    EXPECT_EQ("0", storedFailures());

    expectTitleFed();
    const auto order = device->read([&] { return device->order; });
    ASSERT_FALSE(order.empty());
    EXPECT_EQ('h', order.front()[1]);

    int media_requests = 0;
    for (const std::string& line : accessLog()) {
        // The pipelining probes ("bytes=0-0") are the request manager's own,
        // sent without the session's headers.
        if (line.find(".mp4") == std::string::npos || line.find("\"bytes=0-0\"") != std::string::npos)
            continue;
        ++media_requests;
        EXPECT_NE(std::string::npos, line.find("\"2013.2.64 4.0.64-release\"")) << line;
    }
    EXPECT_GT(media_requests, 2);
    EXPECT_FALSE(player->hasPumpingThread());
}

// Close from every phase ends in CLOSED in bounded time, with no pumping
// thread, every pool unit free and nothing of the old session at the next
// listeners.
TEST_F(AdaptiveStreamingPlayerTest, CloseInEveryPhase) {
    enum Phase { LOADING, BUFFERING, PLAYING, PAUSED, SKIP, ENDED, FAILED };
    const struct {
        const char* name;
        Phase phase;
    } cases[] = {{"loading", LOADING}, {"buffering", BUFFERING}, {"playing", PLAYING}, {"paused", PAUSED},
                 {"skip", SKIP},       {"ended", ENDED},         {"failed", FAILED}};
    makePlayer();
    uint64_t session = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++session;
        events = std::make_shared<EventLog>();
        player->addListener(events);
        device->read([&] {
            device->refuseHeaders = c.phase == FAILED ? 1 : 0;
            return 0;
        });
        ASSERT_TRUE(open(session, makeManifest()).ok());
        if (c.phase != LOADING) {
            ASSERT_TRUE(waitState(PLAYER_STOPPED));
            ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
            if (c.phase == FAILED) {
                ASSERT_TRUE(waitFor([&] { return events->has("error"); }));
            } else {
                if (c.phase != BUFFERING) {
                    ASSERT_TRUE(waitFor([&] { return events->has("bufferingComplete"); }));
                }
                if (c.phase == PAUSED || c.phase == SKIP) {
                    ASSERT_TRUE(player->pause().ok());
                }
                if (c.phase == SKIP) {
                    // Back to the start when the buffer still holds it.
                    player->skip(ScaledTime(0, 1));
                }
                if (c.phase == ENDED) {
                    ASSERT_TRUE(waitFor([&] { return events->has("endOfStream"); }, 60000));
                }
            }
        }
        const auto pool = player->bufferPool();
        const auto start = Clock::now();
        player->close();
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 6000);
        EXPECT_EQ(PLAYER_CLOSED, player->getState());
        EXPECT_FALSE(player->hasPumpingThread());
        EXPECT_EQ(nullptr, player->bufferPool());
        if (pool) {
            EXPECT_EQ(0u, pool->getBlockSize());  // closed
        }
        ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));
        player->removeListener(events);
        device->read([&] {
            device->events.clear();
            return 0;
        });
    }
    // The next session's listener hears only the next session.
    events = std::make_shared<EventLog>();
    player->addListener(events);
    ASSERT_TRUE(open(999, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    player->close();
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));
    for (uint64_t s : events->sessionsSeen()) EXPECT_TRUE(s == 999 || s == 0) << s;
}

// A pumping thread stuck in a device call (here the device open of the
// load): close gives up after its wait with ZVErr_TimedOut, refuses the next
// open until the thread has ended, then joins it.
TEST_F(AdaptiveStreamingPlayerTest, CloseDoesNotWaitForAStuckDevice) {
    environment.closeWaitMs = 500;
    makePlayer();
    device->hang();
    ASSERT_TRUE(open(5, makeManifest()).ok());
    ASSERT_TRUE(waitFor([&] { return device->opensEntered.load() == 1; }));
    const auto start = Clock::now();
    player->close();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 3000);
    EXPECT_EQ(PLAYER_CLOSED, player->getState());
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));
    bool timedOut = false;
    for (const ZVErr& e : events->errorList()) timedOut = timedOut || e.contains(ZVErr_TimedOut);
    EXPECT_TRUE(timedOut);
    const ZVErr refused = open(6, makeManifest());
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBeClosed, refused.code());
    EXPECT_TRUE(refused.contains(ZVErr_TimedOut));
    device->release();
    ASSERT_TRUE(waitFor([&] { return open(6, makeManifest()).ok(); }));
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
}

// The owner lets the player go while its pumping thread still hangs in the
// device after close: the engine's hold is then the last, and the thread's
// teardown must not destroy the player under itself (ASan sees it).
TEST_F(AdaptiveStreamingPlayerTest, APlayerReleasedWhileItsThreadHangsGoesAfterTheThread) {
    environment.closeWaitMs = 300;
    makePlayer();
    device->hang();
    ASSERT_TRUE(open(5, makeManifest()).ok());
    ASSERT_TRUE(waitFor([&] { return device->opensEntered.load() == 1; }));
    player->close();
    std::weak_ptr<AdaptiveStreamingPlayer> weak = player;
    player.reset();
    EXPECT_FALSE(weak.expired());
    device->release();
    ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
    // The destructor runs on a thread of its own; the fixture's device and
    // library go only once it has finished.
    AdaptiveStreamingPlayer::awaitReleasedPlayers();
}

// A device call that hangs while the title plays (the event thread's
// device poll, which holds the device lock): close still ends within its
// wait, reports ZVErr_TimedOut, and the event thread, once the call
// returns, stops polling and delivers CLOSED; the next session plays.
TEST_F(AdaptiveStreamingPlayerTest, CloseDoesNotWaitForAHungDevicePoll) {
    environment.closeWaitMs = 500;
    makePlayer();
    ASSERT_TRUE(open(8, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return events->has("bufferingComplete"); }));
    device->hangEventPolls();
    ASSERT_TRUE(waitFor([&] { return device->pollsHeld.load() > 0; }));
    const auto start = Clock::now();
    player->close();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2000);
    EXPECT_EQ(PLAYER_CLOSED, player->getState());
    // The events wait for the event thread, which waits for the device.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(events->has("state4"));
    device->release();
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));
    bool timedOut = false;
    for (const ZVErr& e : events->errorList()) timedOut = timedOut || e.contains(ZVErr_TimedOut);
    EXPECT_TRUE(timedOut);

    player->removeListener(events);
    events = std::make_shared<EventLog>();
    player->addListener(events);
    // The next open waits until the pumping thread, held by the device lock,
    // has ended.
    ASSERT_TRUE(waitFor([&] { return open(9, makeManifest()).ok(); }));
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return events->has("endOfStream"); }, 60000));
    EXPECT_TRUE(events->errorList().empty());
}

// An underflow once the whole title is in the device (a loaded machine
// lets the device's clock run ahead of the feed): nothing is left to
// buffer, so the player keeps reporting positions and reaches the end.
TEST_F(AdaptiveStreamingPlayerTest, AnUnderflowAfterTheLastBlockKeepsThePositionsComing) {
    device->pace(1.0, 2000);
    makePlayer();
    ASSERT_TRUE(open(10, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] {
        return device->read([&] { return device->endsOfStream[0] == 1 && device->endsOfStream[1] == 1; });
    }));
    ASSERT_FALSE(events->has("endOfStream"));
    device->postEvent(device::IPlaybackDevice::EVENT_UNDERFLOW, 0, 0, std::string());
    ASSERT_TRUE(waitFor([&] { return events->has("underflow"); }));
    const int before = events->positions.load();
    EXPECT_TRUE(waitFor([&] { return events->positions.load() > before + 1; }));
    EXPECT_TRUE(waitFor([&] { return events->has("endOfStream"); }));
    EXPECT_TRUE(events->errorList().empty());
}

// The TV hears the playback status of every step of a session: 1 opening,
// 3 play requested, 4 playing once buffered, 5 paused, 4 resumed (the
// buffer being full), 6 stopped, then 2 and 0 while it closes.
TEST_F(AdaptiveStreamingPlayerTest, PlaybackStatusNotices) {
    const auto system = std::make_shared<test::RecordingSystem>(lib.getSystem());
    environment.system = system;
    makePlayer();
    ASSERT_TRUE(open(31, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    EXPECT_EQ(std::vector<int32_t>{1}, system->playbackStates());
    ASSERT_TRUE(test::playPauseResumeStopClose(*player, [&] { return events->has("bufferingComplete"); }));
    EXPECT_EQ((std::vector<int32_t>{1, 3, 4, 5, 4, 6, 2, 0}), system->playbackStates());
    EXPECT_EQ(0, lib.system->playbackState());
    // A close of a closed player tells the TV nothing new.
    player->close();
    EXPECT_EQ(8u, system->playbackStates().size());
}

// A media server that accepts and never answers holds the load in its
// pipelining probe. Without a close the load still gives up within its
// wait, with one error; a close during the probe ends it at once, keeps
// the stored pipelining answer, and the next open is taken at once.
TEST_F(AdaptiveStreamingPlayerTest, ASilentServerHoldsNeitherTheLoadNorClose) {
    test::PeerProcess silent;
    ASSERT_TRUE(silent.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
    const std::string stall = "http://127.0.0.1:" + std::to_string(silent.port()) + "/stall";
    const auto silentManifest = [&] {
        return test::makeTitleManifest(
            kTitleSeconds, {{1, "vendor_v1", 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}},
            [&](const std::string&) { return stall; }, 320, 180);
    };
    const auto probing = [&] {
        return silent.command("{\"op\": \"log\"}").find("bytes=0-0") != std::string::npos;
    };
    const auto storedPipelining = [&] {
        return StreamingPersistentStore(lib).loadString(ase::IPersistentStore::PersistedPdr);
    };
    environment.loadWaitMs = 2000;
    makePlayer();

    // No close: the probe may not outlast the load's wait.
    auto start = Clock::now();
    ASSERT_TRUE(open(21, silentManifest()).ok());
    ASSERT_TRUE(waitFor([&] { return events->has("error"); }));
    EXPECT_LT(test::msSince(start), 3500);
    ASSERT_EQ(1u, events->errorList().size());
    EXPECT_TRUE(events->errorList()[0].contains(ZVErr_TimedOut)) << events->errorList()[0].toString();
    EXPECT_EQ(PLAYER_OPENING, player->getState());
    player->close();
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));

    // A close during the probe: the probe decided nothing.
    StreamingPersistentStore(lib).saveString(ase::IPersistentStore::PersistedPdr, "");
    silent.command("{\"op\": \"clear\"}");
    player->removeListener(events);
    events = std::make_shared<EventLog>();
    player->addListener(events);
    ASSERT_TRUE(open(22, silentManifest()).ok());
    ASSERT_TRUE(waitFor(probing));
    start = Clock::now();
    player->close();
    EXPECT_LT(test::msSince(start), 2000);
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));
    EXPECT_TRUE(events->errorList().empty()) << events->errorList().front().toString();
    EXPECT_EQ("", storedPipelining());
    EXPECT_FALSE(player->hasPumpingThread());
    ASSERT_TRUE(open(23, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
}

// A server that answers every Range with "200 OK" and a 10 GB body, after
// the start of a title or the whole of it: the load fails as soon as the
// answers are seen to be whole resources, having read a bounded part of
// them, never by streaming on until its wait ends. Each case probes the
// server afresh.
TEST_F(AdaptiveStreamingPlayerTest, AServerThatAnswersEveryRangeWithTenGigabytesFailsTheLoadAtOnce) {
    const struct {
        const char* name;
        const char* prefix;  // the title's bytes before the filler ("": all of them)
    } cases[] = {
        {"the file type box, then filler", "&prefix=28"},
        {"the whole title, then filler", ""},
    };
    uint64_t session = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PeerProcess server;
        ASSERT_TRUE(server.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
        const auto manifest = test::makeTitleManifest(
            kTitleSeconds, {{1, "vendor_v1", 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}},
            [&](const std::string& title) {
                return "http://127.0.0.1:" + std::to_string(server.port()) + "/oversized?size=10737418240" +
                       c.prefix + "&file=" + s_titles.path() + "/" + title + ".mp4";
            },
            320, 180);
        StreamingPersistentStore(lib).saveString(ase::IPersistentStore::PersistedPdr, "");
        events = std::make_shared<EventLog>();
        makePlayer();
        const auto start = Clock::now();
        ASSERT_TRUE(open(++session, manifest).ok());
        ASSERT_TRUE(waitFor([&] { return events->has("error"); }, 60000));
        const int64_t failedAfterMs = test::msSince(start);
        const std::string sent = server.command("{\"op\": \"sent\"}");
        player->close();
        EXPECT_LT(failedAfterMs, 3000);
        EXPECT_FALSE(events->has("openComplete"));
        const auto errors = events->errorList();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(ZVErr_MC_StreamingFailure, errors[0].code()) << errors[0].toString();
        const size_t colon = sent.find(':');
        ASSERT_NE(std::string::npos, colon) << sent;
        // What the peer wrote: what was read, and what the sockets' buffers
        // hold of each connection.
        EXPECT_LT(std::stoll(sent.substr(colon + 1)), 64ll << 20) << sent << " in " << failedAfterMs << " ms";
        player.reset();
        AdaptiveStreamingPlayer::awaitReleasedPlayers();
    }
}

// A server that ignores Range, as a plain file server does, answering every
// request with "200 OK" and the whole file, over HTTP/1.1 or as python's
// own HTTP/1.0 server: a small title still plays to its end, each answer
// read past to the byte that was asked for.
TEST_F(AdaptiveStreamingPlayerTest, ASmallTitleFromAServerThatIgnoresRangePlays) {
    const char* protocols[] = {"HTTP/1.1", "HTTP/1.0"};
    uint64_t session = 40;
    for (const char* protocol : protocols) {
        SCOPED_TRACE(protocol);
        test::PeerProcess server;
        ASSERT_TRUE(server.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"),
                                       {"--protocol", protocol}));
        const auto manifest = test::makeTitleManifest(
            kTitleSeconds, {{1, "vendor_v1", 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}},
            [&](const std::string& title) {
                return "http://127.0.0.1:" + std::to_string(server.port()) + "/oversized?file=" +
                       s_titles.path() + "/" + title + ".mp4";
            },
            320, 180);
        StreamingPersistentStore(lib).saveString(ase::IPersistentStore::PersistedPdr, "");
        device = std::make_shared<RecordingPlaybackDevice>();
        environment.device = device;
        events = std::make_shared<EventLog>();
        makePlayer();
        ASSERT_TRUE(open(++session, manifest).ok());
        ASSERT_TRUE(waitFor([&] { return player->getState() == PLAYER_STOPPED || events->has("error"); }));
        ASSERT_TRUE(events->errorList().empty()) << events->errorList()[0].toString();
        ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
        ASSERT_TRUE(waitFor([&] { return events->has("endOfStream") || events->has("error"); }, 60000));
        ASSERT_TRUE(events->errorList().empty()) << events->errorList()[0].toString();
        expectTitleFed();
        player->close();
        player.reset();
        AdaptiveStreamingPlayer::awaitReleasedPlayers();
    }
}

// Failures that reach the listeners, each with its code, and the failure
// counter: two failed playbacks in a row leave "2", a clean one "0".
TEST_F(AdaptiveStreamingPlayerTest, FailuresReachTheListeners) {
    const struct {
        const char* name;
        std::function<void(RecordingPlaybackDevice&)> inject;
        bool play;
        uint32_t code;
        const char* stored;
    } cases[] = {
        {"refused header", [](RecordingPlaybackDevice& d) { d.refuseHeaders = 1; }, true,
         ZVErr_MC_DevicePlaybackError, "1"},
        {"decryption error",
         [](RecordingPlaybackDevice& d) {
             d.events.push_back({3, 12, 7, "cannot decrypt"});
         },
         true, ZVErr_MC_DeviceDecryptionError, "2"},
        {"refused device open", [](RecordingPlaybackDevice& d) { d.openResult = ZVErr(ZVErr_Bad); }, false,
         ZVErr_MC_OpenDeviceFailure, "3"},
    };
    makePlayer();
    uint64_t session = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events = std::make_shared<EventLog>();
        player->addListener(events);
        // The device's own errors come while it plays (polling drops what
        // was pending before); the refusals are set up before the open.
        auto inject = [&] {
            device->read([&] {
                c.inject(*device);
                return 0;
            });
        };
        if (!c.play) inject();
        ASSERT_TRUE(open(++session, makeManifest()).ok());
        if (c.play) {
            if (c.code != ZVErr_MC_DeviceDecryptionError) inject();
            ASSERT_TRUE(waitState(PLAYER_STOPPED));
            ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
            if (c.code == ZVErr_MC_DeviceDecryptionError) inject();
        }
        ASSERT_TRUE(waitFor([&] { return events->has("error"); }));
        const auto errors = events->errorList();
        EXPECT_TRUE(errors[0].contains(c.code)) << errors[0].toString();
        // play is refused after a failure until the next open.
        EXPECT_FALSE(player->play(ScaledTime(0, 1)).ok());
        player->close();
        EXPECT_EQ(c.stored, storedFailures());
        player->removeListener(events);
        device->read([&] {
            device->openResult = ZVErr();
            device->events.clear();
            return 0;
        });
    }
    // A clean playback resets the count.
    ASSERT_TRUE(open(++session, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(player->stop().ok());
    EXPECT_EQ("0", storedFailures());
}

// A device that never takes the requested speed: the pumping thread gives
// up at its 1001st check (30 ms apart: about 30 s) with the set-speed
// time-out under a device playback error, counted as a failed playback.
TEST_F(AdaptiveStreamingPlayerTest, ADeviceThatRefusesTheSpeedFailsThePlayback) {
    makePlayer();
    device->read([&] {
        device->refuseSpeed = true;
        return 0;
    });
    ASSERT_TRUE(open(12, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return events->has("error"); }, 90000));
    const auto errors = events->errorList();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(ZVErr_MC_DevicePlaybackError, errors[0].code()) << errors[0].toString();
    EXPECT_TRUE(errors[0].contains(ZVErr_MC_DevicePlaybackSetSpeedTimeout)) << errors[0].toString();
    EXPECT_GT(device->read([&] { return device->speedCalls; }), 1000);
    player->close();
    EXPECT_EQ("1", storedFailures());
}

// A device whose buffers never have room while the engine has buffered
// enough: buffering never ends, and the pumping thread
// gives up at its 51st check (30 ms apart) with the buffering wait count
// under a device playback error, counted as a failed playback.
TEST_F(AdaptiveStreamingPlayerTest, ADeviceWithNoRoomFailsTheBuffering) {
    makePlayer();
    device->read([&] {
        device->full[0] = device->full[1] = true;
        return 0;
    });
    ASSERT_TRUE(open(13, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    const auto flags = player->playerState();
    ASSERT_TRUE(waitFor([&] { return flags->get(PlayerStateFlags::BUFFERING_COMPLETE); }));
    const auto since = Clock::now();
    ASSERT_TRUE(waitFor([&] { return events->has("error"); }));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    EXPECT_GE(waited, 50 * 30 - 10);
    const auto errors = events->errorList();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(ZVErr_MC_DevicePlaybackError, errors[0].code()) << errors[0].toString();
    EXPECT_TRUE(errors[0].contains(ZVErr_MC_DeviceBufferingWaitCountExceeded)) << errors[0].toString();
    EXPECT_FALSE(events->has("bufferingComplete"));
    // The blocks were offered on every check.
    EXPECT_GT(device->read([&] { return device->pendingAnswers; }), 50);
    player->close();
    EXPECT_EQ("1", storedFailures());
}

// A title the server does not have (404): the engine's streaming failure
// reaches the listeners as an error carrying the engine code under
// ZVErr_MC_StreamingFailure; on the fast-play manifest it asks for a restart
// instead. The load gives up without a second report.
TEST_F(AdaptiveStreamingPlayerTest, MissingTitle) {
    environment.loadWaitMs = 3000;
    makePlayer();
    for (bool fastPlay : {false, true}) {
        SCOPED_TRACE(fastPlay ? "fast play" : "normal");
        events = std::make_shared<EventLog>();
        player->addListener(events);
        ASSERT_TRUE(open(3, makeManifest("no_such_title"), fastPlay).ok());
        ASSERT_TRUE(waitFor([&] { return events->has(fastPlay ? "restart" : "error"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // past the load wait
        EXPECT_EQ(PLAYER_OPENING, player->getState());
        EXPECT_FALSE(events->has("openComplete"));
        const auto errors = events->errorList();
        if (fastPlay) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(1u, errors.size()) << errors.back().toString();
            EXPECT_EQ(ZVErr_MC_StreamingFailure, errors[0].code()) << errors[0].toString();
            EXPECT_TRUE(errors[0].contains(ZVErr_ASError));
        }
        player->close();
        EXPECT_EQ(PLAYER_CLOSED, player->getState());
        player->removeListener(events);
    }
}

// Operations outside their states change nothing.
TEST_F(AdaptiveStreamingPlayerTest, StateRefusals) {
    makePlayer();
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBeStopped, player->play(ScaledTime(0, 1)).code());
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused, player->stop().code());
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBePlaying, player->pause().code());
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBePaused, player->unpause().code());
    EXPECT_EQ(ZVErr_NotAllowed, player->skip(ScaledTime(0, 1)).code());
    EXPECT_EQ(ZVErr_NotAllowed, player->addManifest(makeManifest()).code());
    EXPECT_EQ(ZVErr_NotAllowed, player->setCurrentTracks(0, 0).code());

    ASSERT_TRUE(open(1, makeManifest()).ok());
    EXPECT_EQ(ZVErr_MC_InvalidStateTransition_ShouldBeClosed, open(2, makeManifest()).code());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    EXPECT_EQ(ZVErr_OK, player->setCurrentTracks(0, 0).code());
    EXPECT_EQ(ZVErr_Bad, player->setCurrentTracks(0, 3).code());
    int32_t first = 0, second = 0;
    EXPECT_EQ(ZVErr_NotReady, player->getAggregateStatistics(first, second).code());
    // A loaded session takes a further manifest: the device learns its streams
    // under the next index; the caller's manifest keeps its own index.
    const auto further = makeManifest();
    further->manifestIndex = 5;
    ASSERT_TRUE(player->addManifest(further).ok());
    EXPECT_EQ(5, further->manifestIndex);
    EXPECT_EQ(2u, device->read([&] { return device->addedStreams[1].size(); }));

    // A manifest without a video track of the requested type: OPENING with
    // an error until close.
    player->close();
    auto audioOnly = makeManifest();
    audioOnly->tracks.erase(audioOnly->tracks.begin());
    const ZVErr bad = open(3, audioOnly);
    EXPECT_TRUE(bad.contains(ZVErr_MC_BadManifest));
    EXPECT_EQ(PLAYER_OPENING, player->getState());
    player->close();
    EXPECT_EQ(PLAYER_CLOSED, player->getState());
}

// The device's counters are asked only while a title is open, and only
// those it reports replace the caller's values; the engine's last report
// stays with the player after the close.
TEST_F(AdaptiveStreamingPlayerTest, StatisticsFollowTheOpenTitle) {
    makePlayer();
    const auto counters = [] {
        device::esplayer::DecoderCounters c;
        c.numDecoded = c.numSkipped = c.numReducedQualityDecodes = c.numDecoderErrors = 77;
        c.numRendered = c.numDropped = c.numRendererErrors = 77;
        return c;
    };
    // What the recording device does not count, and everything while no
    // title is open, is the caller's.
    const auto expectKept = [](const device::esplayer::DecoderCounters& c, bool decodedToo) {
        if (decodedToo) {
            EXPECT_EQ(77, c.numDecoded);
        }
        for (int32_t value : {c.numSkipped, c.numReducedQualityDecodes, c.numDecoderErrors, c.numRendered,
                              c.numDropped, c.numRendererErrors})
            EXPECT_EQ(77, value);
    };
    auto audio = counters(), video = counters();
    player->playbackStatistics(audio, video);
    expectKept(audio, true);
    expectKept(video, true);
    EXPECT_EQ(nullptr, player->streamingReport());

    ASSERT_TRUE(open(7, makeManifest()).ok());
    ASSERT_TRUE(waitState(PLAYER_STOPPED));
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());
    // The device decodes, and the engine hands its report over, a little
    // after the buffering completes.
    ASSERT_TRUE(waitFor([&] {
        audio = counters();
        video = counters();
        player->playbackStatistics(audio, video);
        return audio.numDecoded > 0 && video.numDecoded > 0 && player->streamingReport() != nullptr;
    }));
    const auto fed = device->read([&] { return std::make_pair(device->blocks[0], device->blocks[1]); });
    EXPECT_GT(audio.numDecoded, 0);
    EXPECT_LE(static_cast<uint64_t>(audio.numDecoded), fed.first);
    EXPECT_GT(video.numDecoded, 0);
    EXPECT_LE(static_cast<uint64_t>(video.numDecoded), fed.second);
    expectKept(audio, false);
    expectKept(video, false);
    const std::shared_ptr<ase::StreamingStatReport> report = player->streamingReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(2u, report->mediaStats.size());
    EXPECT_TRUE(report->locationStat);

    player->close();
    ASSERT_TRUE(waitFor([&] { return events->has("state4"); }));
    audio = counters();
    video = counters();
    player->playbackStatistics(audio, video);
    expectKept(audio, true);
    expectKept(video, true);
    // The engine's last report of the title stays; reports go on while it
    // plays, so it may be a later one than that read above.
    const std::shared_ptr<ase::StreamingStatReport> last = player->streamingReport();
    ASSERT_TRUE(last);
    EXPECT_EQ(2u, last->mediaStats.size());
    EXPECT_TRUE(last->locationStat);
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

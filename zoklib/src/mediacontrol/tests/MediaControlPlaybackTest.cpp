// Media control over the adaptive-streaming player, the real streaming
// engine and titles made by ffmpeg served by nginx, into a recording
// playback device: close from every phase of a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "AuthCache.h"
#include "BufferManagerNative.h"
#include "LogRecorder.h"
#include "Manifest.h"
#include "MediaControl.h"
#include "PeerProcess.h"
#include "PlaybackReporter.h"
#include "ProcessRunner.h"
#include "RecordingManifestCache.h"
#include "RecordingMediaListener.h"
#include "RecordingPlaybackDevice.h"
#include "ServedTitles.h"
#include "SilentPlayerListener.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"
#include "TitleManifest.h"
#include "TraceArea.h"
#include "Variant.h"
#include "WaitFor.h"
#include "ZVErrorCode.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using Clock = std::chrono::steady_clock;

const int kPlaybackTitleSeconds = 6;

using test::waitFor;

// A listener that keeps the session id of every event it hears.
class SessionListener : public test::RecordingMediaListener {
public:
    SessionListener() {
        onEvent = [this](uint64_t session, const std::string&) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sessions.push_back(session);
        };
    }
    std::vector<uint64_t> sessions() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sessions;
    }
    bool heard(const std::string& prefix) {
        for (const std::string& e : events())
            if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<uint64_t> m_sessions;
};

// A player listener registered ahead of media control's: runs its hook in
// the open-complete callback, on the player's event thread, before media
// control hears of the loaded session.
class OpenCompleteHook : public test::SilentPlayerListener {
public:
    explicit OpenCompleteHook(std::function<void()> hook) : m_hook(std::move(hook)) {}
    void openComplete(uint64_t) override { m_hook(); }

private:
    const std::function<void()> m_hook;
};

class MediaControlPlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(s_titles.start(kPlaybackTitleSeconds)); }
    static void TearDownTestSuite() { s_titles.stop(); }

    void SetUp() override {
        AdaptiveStreamingPlayer::Environment environment;
        environment.device = device;
        environment.bufferManager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
        environment.system = system;
        environment.sdkVersion = "4.0.64-release-";
        asp = std::make_shared<AdaptiveStreamingPlayer>(lib, environment);
        place = std::make_shared<ASPlayer>(asp);
        core.lib = &lib;
        core.player = &place;
        control = std::make_unique<MediaControl>(core, lib.cache);
    }
    void TearDown() override {
        control.reset();
        place.reset();
        asp.reset();
    }

    static std::string url(const std::string& title) { return s_titles.url(title); }

    // One video track and two audio tracks (the same file, in two
    // languages), at one server.
    static std::shared_ptr<ase::Manifest> makeManifest() {
        return test::makeTitleManifest(kPlaybackTitleSeconds,
                                       {{1, "vendor_v1", 4, "V", ""},
                                        {0, "vendor_audio", 0x6001, "A-en", "en| en| eng| English|"},
                                        {0, "vendor_audio", 0x6001, "A-fr", "fr| fr| fra| French|"}},
                                       url, 320, 180);
    }

    ZVErr open(uint64_t session, std::shared_ptr<ase::Manifest> manifest) {
        auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
        return control->open(90001, 5, 1, reporter, handler, session, 0, false, "A-en", "",
                             std::move(manifest), manifest != nullptr);
    }

    static test::SuiteTitles s_titles;

    // A session that hangs ends the test program here, with the test's name,
    // long before the run's own time-out; made first, it outlives the
    // teardown.
    test::Deadline deadline{120, std::string("MediaControlPlaybackTest.") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, "esn=ESN-MCP-0001\nauthenticationType=0\n"};
    std::shared_ptr<test::RecordingSystem> system = std::make_shared<test::RecordingSystem>(lib.getSystem());
    std::shared_ptr<test::RecordingPlaybackDevice> device = std::make_shared<test::RecordingPlaybackDevice>();
    std::shared_ptr<test::RecordingZelpHandler> handler = std::make_shared<test::RecordingZelpHandler>(&lib);
    std::shared_ptr<AdaptiveStreamingPlayer> asp;
    std::shared_ptr<IAdaptiveStreamingPlayer> place;
    MediaControlCore core;
    std::unique_ptr<MediaControl> control;
};

test::SuiteTitles MediaControlPlaybackTest::s_titles;

// Close from every phase ends in CLOSED in bounded time without a pumping
// thread, and nothing of the old session reaches the next listeners.
TEST_F(MediaControlPlaybackTest, CloseInEveryPhase) {
    enum Phase { AUTHORISING, LOADING, BUFFERING, PLAYING, PAUSED, SKIP, AUDIO_SWITCH, ENDED, FAILED };
    const struct {
        const char* name;
        Phase phase;
    } cases[] = {{"authorising", AUTHORISING},   {"loading", LOADING}, {"buffering", BUFFERING},
                 {"playing", PLAYING},           {"paused", PAUSED},   {"skip", SKIP},
                 {"audio switch", AUDIO_SWITCH}, {"ended", ENDED},     {"failed", FAILED}};
    uint64_t session = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++session;
        auto listener = std::make_shared<SessionListener>();
        control->addListener(listener);
        device->read([&] {
            device->refuseHeaders = c.phase == FAILED ? 1 : 0;
            return 0;
        });

        std::thread opener;
        std::atomic<bool> release{false};
        std::atomic<bool> authorising{false};
        if (c.phase == AUTHORISING) {
            // The authorisation's exchange lasts until the close comes; it
            // fails, and the close finds the open in its retry pause.
            auto answer = test::RecordingManifestCache::answer(ZVErr(ZVErr_NetworkError));
            answer.during = [&](const std::shared_ptr<zelp::IZelpHandler>&) {
                authorising = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
            lib.cache->script({answer});
            opener = std::thread([&] { open(session, nullptr); });
            ASSERT_TRUE(waitFor([&] { return authorising.load(); }));
        } else {
            ASSERT_TRUE(open(session, makeManifest()).ok());
        }
        if (c.phase >= BUFFERING) {
            ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
            ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
            if (c.phase == FAILED) {
                ASSERT_TRUE(waitFor([&] { return listener->heard("error "); }));
            } else if (c.phase != BUFFERING) {
                ASSERT_TRUE(waitFor([&] { return listener->heard("bufferingComplete"); }));
            }
            if (c.phase == PAUSED) {
                ASSERT_TRUE(control->pause().ok());
            }
            if (c.phase == SKIP) control->skip(ScaledTime(3000, 1));
            if (c.phase == AUDIO_SWITCH) {
                EXPECT_TRUE(control->selectAudioTrack(1).ok());
            }
            if (c.phase == ENDED) {
                ASSERT_TRUE(waitFor([&] { return listener->heard("endOfStream"); }, 60000))
                    << ::testing::PrintToString(listener->events());
            }
        }

        const auto start = Clock::now();
        release = true;
        control->close();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (opener.joinable()) opener.join();
        if (c.phase == AUTHORISING) {
            EXPECT_FALSE(listener->heard("error "));
        }
        EXPECT_LT(ms, 2500);
        EXPECT_EQ(PLAYER_CLOSED, control->getState());
        EXPECT_EQ(PLAYER_CLOSED, asp->getState());
        EXPECT_FALSE(asp->hasPumpingThread());
        ASSERT_FALSE(listener->events().empty());
        EXPECT_EQ("stateChanged 4", listener->events().back());
        control->removeListener(listener);
        // What the device still holds to report belongs to the old session.
        device->read([&] {
            device->events.clear();
            return 0;
        });
    }

    // The next session's listener hears only the next session, after a
    // pause long enough for any late event of the old ones.
    auto next = std::make_shared<SessionListener>();
    control->addListener(next);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(open(999, makeManifest()).ok());
    ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
    control->close();
    for (uint64_t s : next->sessions()) EXPECT_EQ(999u, s);
    EXPECT_EQ("stateChanged 4", next->events().back());
}

// An early start from the manifest cache's stored answer: the player
// starts on that provisional manifest while the title is authorised, takes
// the authorised manifest as the session's next one, and with it the
// title ends.
TEST_F(MediaControlPlaybackTest, ACachedManifestStartPlaysToItsEnd) {
    auto stored = test::RecordingManifestCache::answer(ZVErr(), makeManifest());
    stored.fromCache = true;
    stored.ageMs = 4000;
    lib.cache->script({stored, test::RecordingManifestCache::answer(ZVErr(), makeManifest())});
    auto listener = std::make_shared<SessionListener>();
    control->addListener(listener);
    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    ASSERT_TRUE(control->open(90002, 5, 1, reporter, handler, 301, 0, true, "A-en", "", nullptr, false).ok());
    const auto requests = lib.cache->requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(MANIFEST_OTHER, requests[0].manifestType);
    EXPECT_EQ(MANIFEST_SET_A, requests[1].manifestType);
    ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
    ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return listener->heard("endOfStream"); }, 60000))
        << ::testing::PrintToString(listener->events());
    EXPECT_FALSE(listener->heard("error ")) << ::testing::PrintToString(listener->events());
    control->close();
    EXPECT_EQ("stateChanged 4", listener->events().back());
}

// The early start's session is loaded while play starts it: media control
// hands the authorised manifest to the player from its open-complete
// callback on the player's event thread, which then waits for the control
// lock that play holds while it has the event thread poll the device. Play
// does not wait for a thread that waits for it, and the title plays to its
// end.
TEST_F(MediaControlPlaybackTest, APlayStartedWhileTheAuthorisedManifestIsHandedOverPlaysToItsEnd) {
    auto stored = test::RecordingManifestCache::answer(ZVErr(), makeManifest());
    stored.fromCache = true;
    lib.cache->script({stored, test::RecordingManifestCache::answer(ZVErr(), makeManifest())});
    auto listener = std::make_shared<SessionListener>();
    control->addListener(listener);
    // The open-complete delivery goes on once play is under way (it told the
    // system that playback starts, 3), so media control's own callback meets
    // play's lock.
    std::atomic<bool> playing{false};
    asp->addListener(std::make_shared<OpenCompleteHook>([&] {
        playing = waitFor([&] {
            const std::vector<int32_t> states = system->playbackStates();
            return std::find(states.begin(), states.end(), 3) != states.end();
        });
    }));
    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    ASSERT_TRUE(control->open(90004, 5, 1, reporter, handler, 302, 0, true, "A-en", "", nullptr, false).ok());
    ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
    ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return listener->heard("endOfStream"); }, 60000))
        << ::testing::PrintToString(listener->events());
    EXPECT_TRUE(playing);
    EXPECT_FALSE(listener->heard("error ")) << ::testing::PrintToString(listener->events());
    control->close();
    EXPECT_EQ("stateChanged 4", listener->events().back());
}

// A played title's download records name the connection each download came
// over: every "dlreq" carries its connection's addresses and connect time,
// every download of a "dlreport" is filed under a connection the report
// lists, and no attempt goes without its transport data.
TEST_F(MediaControlPlaybackTest, APlayedTitlesDownloadReportsCarryTheirTransportData) {
    lib.getSystemData()->setSystemFileGroup(
        "streaming", {{"enableDlreportLogs", "true"}, {"verbosePlaybackInfoDenominator", "1"}});
    test::ScopedRecordingSink log;
    auto listener = std::make_shared<SessionListener>();
    control->addListener(listener);
    // The reporter as the media bridge makes it: told of the play request
    // before the title opens.
    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    reporter->playRequested(ase::TimeValue(0, 1));
    ASSERT_TRUE(
        control->open(90003, 5, 1, reporter, handler, 401, 0, false, "A-en", "", makeManifest(), true).ok());
    ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
    ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return listener->heard("endOfStream"); }, 60000))
        << ::testing::PrintToString(listener->events());
    control->close();

    auto parse = [](const std::string& json) {
        std::istringstream in(json);
        return base::Variant::fromJSON(in);
    };
    size_t requests = 0, downloads = 0, withoutTransport = 0;
    std::set<int64_t> connections, filedUnder;
    for (const base::Log::Message& record : log->records()) {
        if (record.text.find("transport data for tcpId") != std::string::npos) ++withoutTransport;
        if (record.area != &TRACE_PLAYBACK_REPORTER) continue;
        const auto tag = [&](const char* key) {
            const auto found = record.tags.find(key);
            return found == record.tags.end() ? std::string() : found->second;
        };
        if (record.type == "dlreq") {
            ++requests;
            EXPECT_EQ("127.0.0.1", tag("ip1")) << record.toString();
            EXPECT_FALSE(tag("rtt1").empty()) << record.toString();
        } else if (record.type == "dlreport") {
            const base::Variant listed = parse(tag("connections")), urls = parse(tag("urls"));
            for (const base::Variant& connection : listed.array())
                connections.insert(connection["id"].integer());
            for (const base::Variant& url : urls.array())
                for (const base::Variant& download : url["downloads"].array()) {
                    downloads += download["ranges"].size();
                    filedUnder.insert(download["tcpid"].integer());
                }
        }
    }
    EXPECT_EQ(0u, withoutTransport);
    // The title's header, index and fragments of both tracks.
    EXPECT_GE(requests, 6u);
    // One download record for each request, all of them answered.
    EXPECT_EQ(requests, downloads);
    EXPECT_FALSE(connections.empty());
    for (const int64_t id : filedUnder) EXPECT_EQ(1u, connections.count(id)) << "tcpid " << id;
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

// The media object over the real hub and core library, with a media control
// that writes down what it is asked.
#include "MediaBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CoreHubTest.h"
#include "RecordingApplication.h"
#include "RecordingMediaControl.h"
#include "SystemData.h"
#include "Time.h"
#include "ZVErrorCode.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;
using test::RecordingConnection;
using test::RecordingMediaControl;

// The media object with every method request written down before it runs,
// the requests it posts to itself included.
class ObservedMediaBridge : public MediaBridge {
public:
    bool invoke(int method, const Request& request) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_invoked.push_back(std::string(methodTable[method].name) + " " + request.request.toString());
        }
        return MediaBridge::invoke(method, request);
    }
    std::vector<std::string> invoked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_invoked;
    }
    // A fixed clock for presentation times; 0 leaves the real one.
    std::atomic<int64_t> clockMs{0};

protected:
    int64_t monotonicMs() const override {
        const int64_t fixed = clockMs.load();
        return fixed != 0 ? fixed : MediaBridge::monotonicMs();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_invoked;
};

class MediaBridgeTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        CoreHubTest::SetUp();
        // In place of the root's own media object.
        hub->findObject("zoka.media")->setParent(std::shared_ptr<ZvObject>());
        media = std::make_shared<ObservedMediaBridge>();
        media->setParent(hub->root());
        ASSERT_EQ(media, hub->findObject("zoka.media"));
        media->setMediaControlMaker([this](const std::shared_ptr<IZokLib>&) { return control; });
        events = std::make_shared<RecordingConnection>("events", std::set<std::string>{"zoka.media"});
        hub->addEventConnection(events);
    }
    void TearDown() override {
        media.reset();
        CoreHubTest::TearDown();
    }

    Variant call(Variant request) {
        request["object"] = "zoka.media";
        return media->handleRequest(Request(request, 1));
    }
    // The "IMediaControl" events' data so far.
    std::vector<std::string> mediaEvents() {
        std::vector<std::string> out;
        for (const Response& response : events->written())
            if (response.type == MessageType::Event && response.name == "IMediaControl")
                out.push_back(response.data.toString());
        return out;
    }
    // Waits until n "IMediaControl" events came.
    std::vector<std::string> waitForMediaEvents(size_t n) {
        quorvex::test::waitFor([&] { return mediaEvents().size() >= n; });
        return mediaEvents();
    }
    // Waits until n requests reached the object.
    std::vector<std::string> waitForInvoked(size_t n) {
        quorvex::test::waitFor([&] { return media->invoked().size() >= n; });
        return media->invoked();
    }
    // The media object as media control sees it.
    mediacontrol::IMediaControl::Listener& listener() { return *control->listeners().at(0); }
    // Lets the hub deliver what was posted so far.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

    std::shared_ptr<RecordingMediaControl> control = std::make_shared<RecordingMediaControl>();
    std::shared_ptr<ObservedMediaBridge> media;
    std::shared_ptr<RecordingConnection> events;
};

TEST(MediaBridgeDetachedTest, PropertiesWithoutLibraryAreNull) {
    MediaBridge detached;
    for (const auto& entry : detached.propertyMap(false)) EXPECT_TRUE(entry.second.isNull()) << entry.first;
}

TEST_F(MediaBridgeTest, PropertiesBeforeMediaControlAndTheFirstWrite) {
    const auto properties = media->propertyMap(false);
    EXPECT_EQ(Variant(4), properties.at("state"));
    EXPECT_EQ(Variant(-1), properties.at("currentSubtitleTrack"));
    EXPECT_EQ(Variant(-1), properties.at("currentAudioTrack"));
    EXPECT_EQ(Variant(true), properties.at("throttled"));
    EXPECT_TRUE(properties.at("duration").isNull());
    EXPECT_EQ(nullptr, media->mediaControl());

    // The first write makes media control and reports all 17 properties,
    // then the write's own update; a value that is no boolean keeps true.
    call(map({{"property", "throttled"}, {"value", Variant::Array()}}));
    ASSERT_TRUE(events->waitForWrites(2, std::chrono::seconds(5)));
    const auto written = events->written();
    std::vector<const Response*> updates;
    for (const Response& response : written)
        if (response.type == MessageType::PropertiesUpdate) updates.push_back(&response);
    ASSERT_EQ(2u, updates.size());
    EXPECT_EQ(17u, updates[0]->data.size());
    EXPECT_EQ(R"({"throttled":true})", updates[1]->data.toString());
}

TEST_F(MediaBridgeTest, MissingArgumentsAnswerFalseWithoutACall) {
    const std::pair<const char*, Variant> cases[] = {
        {"movieId", map({{"method", "open"}, {"trackerId", 3}})},
        {"trackerId", map({{"method", "open"}, {"movieId", 3}})},
        {"movieId", map({{"method", "restart"}})},
    };
    for (const auto& c : cases) {
        const size_t before = events->writeCount();
        EXPECT_EQ(Variant(false), call(c.second)) << c.second.toString();
        const Response reply = events->waitFor(
            [&](const Response& response) { return response.type == MessageType::Method; }, 5000, before);
        EXPECT_EQ(Variant(c.first), reply.data) << c.second.toString();
    }
    EXPECT_TRUE(control->opens().empty());
    for (const std::string& line : control->calls()) EXPECT_NE("close", line);
}

TEST_F(MediaBridgeTest, OpenPassesFastStartFromPts) {
    struct Case {
        Variant pts;
        bool fastStart;
    };
    const Case cases[] = {
        {Variant(60000), true}, {Variant(60001), false}, {Variant(-5), true}, {Variant(), false}};
    for (const Case& c : cases) {
        Variant request = map({{"method", "open"}, {"movieId", 70}, {"trackerId", 9}, {"videoType", "3D"}});
        if (!c.pts.isNull()) request["pts"] = c.pts;
        control->setState(mediacontrol::PLAYER_CLOSED);
        EXPECT_EQ(Variant(true), call(request));
        const auto opened = control->opens().back();
        EXPECT_EQ(c.fastStart, opened.fastStart) << c.pts.toString();
        EXPECT_EQ(70u, opened.movieId);
        EXPECT_EQ(9u, opened.trackerId);
        EXPECT_EQ(1, opened.playbackType);
        EXPECT_EQ(1, opened.videoType);
        EXPECT_TRUE(opened.hasReporter);
        EXPECT_EQ(nullptr, opened.manifest);
        call(map({{"method", "close"}}));
    }
}

TEST_F(MediaBridgeTest, OpenReplacesTheSessionParameters) {
    call(map({{"method", "open"},
              {"movieId", 1},
              {"trackerId", 2},
              {"params", map({{"a", "text"}, {"b", 12}, {"c", Variant()}})}}));
    EXPECT_EQ((std::vector<config::SystemData::TextPair>{{"a", "text"}, {"b", "12"}, {"c", ""}}),
              data->getSessionParams());
    call(map({{"method", "close"}}));
    call(map({{"method", "open"}, {"movieId", 1}, {"trackerId", 2}}));
    EXPECT_TRUE(data->getSessionParams().empty());
}

TEST_F(MediaBridgeTest, UnusableScriptManifest) {
    // With manifestComplete: one error event with the generic failure code
    // as scripts read it, and no open.
    EXPECT_EQ(Variant(true), call(map({{"method", "open"},
                                       {"movieId", 1},
                                       {"trackerId", 2},
                                       {"manifest", map({{"cdn_id", 1}})},
                                       {"manifestComplete", true}})));
    const auto sent = waitForMediaEvents(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find(R"("error":-268435455)")) << sent[0];
    EXPECT_NE(std::string::npos, sent[0].find(R"("type":"error")")) << sent[0];
    EXPECT_TRUE(control->opens().empty());

    // Without it the title opens without a script manifest; a null manifest
    // is no manifest at all.
    for (const Variant& manifest : {map({{"cdn_id", 1}}), Variant()}) {
        control->setState(mediacontrol::PLAYER_CLOSED);
        call(map({{"method", "open"}, {"movieId", 1}, {"trackerId", 2}, {"manifest", manifest}}));
        ASSERT_FALSE(control->opens().empty());
        EXPECT_EQ(nullptr, control->opens().back().manifest);
        EXPECT_FALSE(control->opens().back().manifestComplete);
    }
}

// openComplete may come on media control's thread before open returns: it
// finds the start position in place and starts playback there.
TEST_F(MediaBridgeTest, OpenCompleteDuringOpenSeesTheStartPosition) {
    control->runDuringOpen([this] { listener().openComplete(77); });
    call(map({{"method", "open"}, {"movieId", 5}, {"trackerId", 2}, {"pts", 4500}}));
    const auto invoked = waitForInvoked(2);
    ASSERT_EQ(2u, invoked.size());
    EXPECT_EQ(R"(play {"method":"play","ms":4500,"object":"zoka.media"})", invoked[1]);
    const auto sent = waitForMediaEvents(1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(R"({"playing":true,"sessionid":"77","type":"opencomplete"})", sent[0]);
}

// A failed open leaves the start fields as they were and gives back the
// transaction-id holder it took: the next title gets a new id.
TEST_F(MediaBridgeTest, FailedOpenUndoesItsFieldsAndReleasesTheId) {
    control->failWith("open", ZVErr(ZVErr_NetworkError));
    call(map({{"method", "open"}, {"movieId", 5}, {"trackerId", 2}, {"pts", 4500}}));
    const uint64_t failedXid = control->opens().back().xid;
    EXPECT_NE(0u, failedXid);
    EXPECT_EQ(0u, data->getXid());

    // Without a start position of its own, completing no open starts nothing.
    listener().openComplete(1);
    settle();
    EXPECT_EQ(1u, media->invoked().size());
    EXPECT_EQ(R"({"sessionid":"1","type":"opencomplete"})", waitForMediaEvents(1).at(0));

    control->clearFailure("open");
    call(map({{"method", "open"}, {"movieId", 6}, {"trackerId", 2}}));
    const uint64_t nextXid = control->opens().back().xid;
    EXPECT_NE(0u, nextXid);
    EXPECT_NE(failedXid, nextXid);
    // An open of an open title keeps the id and takes no further holder.
    call(map({{"method", "open"}, {"movieId", 6}, {"trackerId", 2}}));
    EXPECT_EQ(nextXid, control->opens().back().xid);
    call(map({{"method", "close"}}));
    EXPECT_EQ(0u, data->getXid());
    const auto calls = control->calls();
    EXPECT_EQ((std::vector<std::string>{"open 5", "open 6", "open 6", "abort", "close"}), calls);
}

TEST_F(MediaBridgeTest, OpenCompleteChecksTheRequestedTracks) {
    mediacontrol::IMediaControl::AudioTrackInfo english, french;
    english.id = "A-en";
    french.id = "A-fr";
    control->setAudioTracks({english, french}, 1);
    call(map({{"method", "open"}, {"movieId", 5}, {"trackerId", 2}, {"pts", 100}, {"audioTrack", "A-en"}}));
    listener().openComplete(3);
    settle();
    EXPECT_EQ(1u, media->invoked().size());
    EXPECT_EQ(R"({"playing":false,"sessionid":"3","type":"opencomplete"})", waitForMediaEvents(1).at(0));
}

TEST_F(MediaBridgeTest, StateChangedCarriesTheSessionAsText) {
    call(map({{"method", "transitionPlaybackType"}}));
    listener().stateChanged(12345678901234ULL, 1);
    EXPECT_EQ(R"({"sessionid":"12345678901234","state":1,"type":"statechanged"})",
              waitForMediaEvents(1).at(0));
    EXPECT_EQ("transitionPlaybackType", control->calls().back());
}

// The application hears of an opening (state 0) and of a close (state 4)
// with the session id before anything goes out to the script; other states
// say nothing to it.
TEST_F(MediaBridgeTest, OpeningAndClosedStatesReachTheApplicationFirst) {
    call(map({{"method", "transitionPlaybackType"}}));
    test::RecordingApplication application(
        [this] { return "written " + std::to_string(events->writeCount()); });
    const char* const expected[] = {"started", nullptr, nullptr, nullptr, "stopped"};
    for (int32_t state = 0; state <= 4; ++state) {
        SCOPED_TRACE(state);
        const size_t written = events->writeCount();
        listener().stateChanged(12345678901234ULL, state);
        EXPECT_EQ(R"({"sessionid":"12345678901234","state":)" + std::to_string(state) +
                      R"(,"type":"statechanged"})",
                  waitForMediaEvents(static_cast<size_t>(state) + 1).back());
        std::vector<std::string> wanted;
        if (expected[state])
            wanted.push_back(std::string(expected[state]) + " 12345678901234 written " +
                             std::to_string(written));
        EXPECT_EQ(wanted, application.takeNotices());
    }
}

// A restart of playback: one "buffering" at 0, then silence; the self
// "restart" reopens the title; then only errors pass until that open
// completes, which replays the late "opencomplete" and plays at the
// reported position.
TEST_F(MediaBridgeTest, RestartOfPlayback) {
    call(map({{"method", "open"}, {"movieId", 8}, {"trackerId", 4}, {"subtitleTrack", "S1"}}));
    call(map({{"method", "restart"}, {"movieId", 8}}));  // no restart pending: nothing
    EXPECT_EQ(1u, control->opens().size());

    ZVErr failure(ZVErr_NetworkError);
    listener().restartPlayback(1, failure, ScaledTime(900000, 2));
    const auto invoked = waitForInvoked(3);
    ASSERT_EQ(3u, invoked.size());
    EXPECT_NE(std::string::npos, invoked[2].find(R"("method":"restart")")) << invoked[2];
    EXPECT_NE(std::string::npos, invoked[2].find(R"("movieId":8)")) << invoked[2];
    // The request is seen as it begins: wait for its reopen to finish.
    quorvex::test::waitFor([&] { return media->eventMode() == MediaBridge::EventModeRestarted; });
    ASSERT_EQ(2u, control->opens().size());
    EXPECT_EQ("S1", control->opens()[1].subtitleTrack);
    EXPECT_FALSE(control->opens()[1].fastStart);
    EXPECT_EQ(MediaBridge::EventModeRestarted, media->eventMode());

    listener().warning(1, failure);
    listener().buffering(1, 50);
    listener().error(1, failure);
    listener().openComplete(2);
    const auto play = waitForInvoked(4);
    ASSERT_EQ(4u, play.size());
    EXPECT_EQ(R"(play {"method":"play","ms":10000,"object":"zoka.media"})", play[3]);
    const auto sent = waitForMediaEvents(3);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(R"({"percentage":0,"type":"buffering"})", sent[0]);
    EXPECT_NE(std::string::npos, sent[1].find(R"("type":"error")")) << sent[1];
    EXPECT_EQ(R"({"type":"opencomplete"})", sent[2]);
    EXPECT_EQ(MediaBridge::EventModeAll, media->eventMode());
}

TEST_F(MediaBridgeTest, FailedRestartReportsTheOriginalError) {
    call(map({{"method", "open"}, {"movieId", 8}, {"trackerId", 4}}));
    control->failWith("open", ZVErr(ZVErr_NetworkError));
    listener().restartPlayback(1, ZVErr(ZVErr_Bad), ScaledTime::invalid());
    waitForInvoked(2);
    const auto sent = waitForMediaEvents(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, sent[1].find(R"("error":-268435455)")) << sent[1];
    EXPECT_NE(std::string::npos, sent[1].find(R"("type":"error")")) << sent[1];
    EXPECT_EQ(MediaBridge::EventModeAll, media->eventMode());
}

// Throttled (the default), a report goes out only when media control's
// clock drifted more than 750 ms from the last one sent.
TEST_F(MediaBridgeTest, ThrottledPresentationTimes) {
    call(map({{"method", "transitionPlaybackType"}}));
    listener().updatePts(1, ScaledTime(1000, 1));
    settle();
    EXPECT_TRUE(mediaEvents().empty());

    call(map({{"property", "throttled"}, {"value", false}}));
    listener().updatePts(1, ScaledTime(1000, 1));
    listener().updatePts(1, ScaledTime(1010, 1));
    EXPECT_EQ((std::vector<std::string>{R"({"pts":1000,"type":"updatepts"})",
                                        R"({"pts":1010,"type":"updatepts"})"}),
              waitForMediaEvents(2));

    call(map({{"property", "throttled"}, {"value", true}}));
    // The anchor holds from the last report; within 750 ms of the clock
    // (half a second ahead, less the time taken since): quiet.
    listener().updatePts(1, ScaledTime(1510, 1));
    settle();
    EXPECT_EQ(2u, mediaEvents().size());
    // Jumps of two seconds either way are drifts.
    listener().updatePts(1, ScaledTime(3500, 1));
    listener().updatePts(1, ScaledTime(1000, 1));
    const auto sent = waitForMediaEvents(4);
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(R"({"pts":3500,"type":"updatepts"})", sent[2]);
    EXPECT_EQ(R"({"pts":1000,"type":"updatepts"})", sent[3]);
    // A state change clears the anchor: the next report is quiet again.
    listener().stateChanged(1, 1);
    listener().updatePts(1, ScaledTime(9000, 1));
    settle();
    EXPECT_EQ(5u, mediaEvents().size());
}

// On a fixed clock: a drift of exactly 750 ms either way is no drift.
TEST_F(MediaBridgeTest, DriftLimitIsExclusive) {
    call(map({{"method", "transitionPlaybackType"}}));
    media->clockMs = 10000;
    const std::pair<int64_t, bool> cases[] = {{1750, false}, {1751, true}, {250, false}, {249, true}};
    size_t expected = 0;
    for (const auto& c : cases) {
        // Anchor: clock 10000 at pts 1000, so pts p drifts by p - 1000.
        call(map({{"property", "throttled"}, {"value", false}}));
        listener().updatePts(1, ScaledTime(1000, 1));
        call(map({{"property", "throttled"}, {"value", true}}));
        listener().updatePts(1, ScaledTime(static_cast<uint64_t>(c.first), 1));
        expected += c.second ? 2 : 1;
        settle();
        EXPECT_EQ(expected, waitForMediaEvents(expected).size()) << c.first;
    }
}

TEST_F(MediaBridgeTest, SubtitleTrackNoneIsKeptForARestart) {
    call(map({{"method", "open"}, {"movieId", 8}, {"trackerId", 4}, {"subtitleTrack", "S1"}}));
    call(map({{"property", "currentSubtitleTrack"}, {"value", -1}}));
    listener().restartPlayback(1, ZVErr(ZVErr_Bad), ScaledTime::invalid());
    quorvex::test::waitFor([&] { return control->opens().size() >= 2; });
    ASSERT_EQ(2u, control->opens().size());
    EXPECT_EQ("none", control->opens()[1].subtitleTrack);
}

TEST_F(MediaBridgeTest, CloseWhileClosedOnlyResetsTheEventMode) {
    call(map({{"method", "close"}}));
    EXPECT_TRUE(control->calls().empty());
    settle();
    // Only the update of media control's making, none of close's 13.
    for (const Response& response : events->written()) {
        if (response.type == MessageType::PropertiesUpdate) {
            EXPECT_EQ(17u, response.data.size());
        }
    }
}

// Media control's threads report while the script's requests run on the
// hub's pool: opens, closes, restarts and settings against every kind of
// notification that writes the object's fields.
TEST_F(MediaBridgeTest, EventsAgainstRequests) {
    call(map({{"method", "transitionPlaybackType"}}));
    const auto forwarder = control->listeners().at(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            uint64_t pts = 0;
            while (!stop.load()) {
                forwarder->updatePts(1, ScaledTime(pts += 1000, 1));
                forwarder->openComplete(1);
                forwarder->restartPlayback(1, ZVErr(ZVErr_Bad), ScaledTime(pts, 1));
                forwarder->stateChanged(1, 1);
                forwarder->bufferingComplete(1, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (int i = 0; i < 40; ++i) {
        Variant open = map({{"method", "open"}, {"movieId", i}, {"trackerId", 1}, {"pts", i * 100}});
        Variant close = map({{"method", "close"}});
        Variant throttle = map({{"property", "throttled"}, {"value", i % 2 == 0}});
        Variant subtitle = map({{"property", "currentSubtitleTrack"}, {"value", -1}});
        for (Variant* request : {&open, &throttle, &subtitle, &close}) {
            (*request)["object"] = "zoka.media";
            hub->postRequest(Request(*request, 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    settle();
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(control->opens().empty());
}

// The object may go while media control's threads still report: nothing
// reaches it once its destructor has begun.
TEST_F(MediaBridgeTest, DestructionWhileEventsArrive) {
    call(map({{"method", "transitionPlaybackType"}}));
    const auto forwarder = control->listeners().at(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            int64_t pts = 0;
            while (!stop.load()) {
                forwarder->updatePts(1, ScaledTime(static_cast<uint64_t>(pts += 3000), 1));
                forwarder->buffering(1, t);
                forwarder->stateChanged(1, t);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    media->setParent(std::shared_ptr<ZvObject>());
    media.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(control->listeners().empty());
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex

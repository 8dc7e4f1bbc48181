#include "PlayerBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ASPListener.h"
#include "BitrateRange.h"
#include "JsonText.h"
#include "Manifest.h"
#include "PlaybackReporter.h"
#include "RecordingApplication.h"
#include "RecordingPlayer.h"
#include "SystemData.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::HubFixture;
using test::map;
using test::RecordingConnection;

using quorvex::test::parseJson;

// The recording player with the arguments of the commands the object
// passes on, one line a command.
class ArgumentPlayer : public quorvex::test::RecordingPlayer {
public:
    std::vector<std::string> arguments() {
        std::lock_guard<std::mutex> lock(m_argumentsMutex);
        return m_arguments;
    }
    void clearArguments() {
        std::lock_guard<std::mutex> lock(m_argumentsMutex);
        m_arguments.clear();
    }
    // Whether the listener is registered, seen through the event thread.
    bool hasListener() {
        std::atomic<bool> reached{false};
        post([&](Listener&) { reached = true; });
        drainEvents();
        return reached;
    }

    ZVErr open(std::shared_ptr<ase::Manifest> manifest, std::shared_ptr<zoklog::PlaybackReporter> reporter,
               std::shared_ptr<void> sessionObject, uint64_t sessionId, int32_t videoType,
               const std::string* text, bool flag) override {
        note("open " + std::to_string(sessionId) + " " + std::to_string(videoType) + " '" +
             (text ? *text : "null") + "' " + (flag ? "true" : "false") + " tracks " +
             std::to_string(manifest ? manifest->tracks.size() : 0));
        lastReporter = reporter;
        return RecordingPlayer::open(manifest, reporter, sessionObject, sessionId, videoType, text, flag);
    }
    ZVErr play(const ScaledTime& position) override {
        note("play " + time(position));
        return RecordingPlayer::play(position);
    }
    ZVErr skip(const ScaledTime& position) override {
        note("skip " + time(position));
        return RecordingPlayer::skip(position);
    }
    ZVErr setCurrentTracks(int32_t video, int32_t audio) override {
        note("setCurrentTracks " + std::to_string(video) + " " + std::to_string(audio));
        return RecordingPlayer::setCurrentTracks(video, audio);
    }
    void setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height, int32_t duration) override {
        note("setVideoWindow " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) +
             " " + std::to_string(height) + " " + std::to_string(duration));
        RecordingPlayer::setVideoWindow(x, y, width, height, duration);
    }
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) override {
        std::string text = "setVideoBitrateRanges";
        for (const auto& range : ranges)
            text += " " + std::to_string(range->minBitrate) + "-" + std::to_string(range->maxBitrate) + "/" +
                    std::to_string(range->contentProfile);
        note(text);
        return RecordingPlayer::setVideoBitrateRanges(ranges);
    }
    ScaledTime getDuration() override { return duration; }

    std::shared_ptr<zoklog::PlaybackReporter> lastReporter;
    ScaledTime duration = ScaledTime::invalid();

private:
    static std::string time(const ScaledTime& t) {
        return t.valid ? std::to_string(t.count) + "@" + std::to_string(t.unit) : "unset";
    }
    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_argumentsMutex);
        m_arguments.push_back(line);
    }

    std::mutex m_argumentsMutex;
    std::vector<std::string> m_arguments;
};

const char kTitle[] =
    R"({"movieId":80001,"authtime":1500,"cdninfo":[{"id":"c1"}],"manifest":{"tracks":[)"
    R"({"type":1,"streams":[{"id":"v","profile":"playready-h264mpl30-dash","res_w":1280,"res_h":720,)"
    R"("pix_w":1,"pix_h":1,"bitrate":1750,"urls":[{"url":"http://c/v","cdnid":1}]}]},)"
    R"({"type":0,"bcp47":"en","iso639_1":"en","iso639_2":"eng","desc":"English","isnative":true,"audiotype":0,)"
    R"("streams":[{"id":"a","profile":"heaac-2-dash","channels":2,"bitrate":96,"urls":[]}]}]}})";

// The hub's "player" object over the recording player; a connection takes
// what the object sends.
class PlayerBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        object = std::dynamic_pointer_cast<PlayerBridge>(fixture.hub->findObject("zoka.player"));
        ASSERT_NE(nullptr, object);
        recorder = std::make_shared<ArgumentPlayer>();
        object->setPlayer(recorder);
        connection = fixture.connect("ui", {"zoka.player"});
        settle();
    }
    void TearDown() override {
        object->setPlayer(nullptr);
        // A delivery still under way holds the player through the object's
        // property read; were it the last holder, the player would be
        // destroyed on its own event thread, which cannot join itself.
        recorder->drainEvents();
        object.reset();
    }

    Variant call(const std::string& method, Variant arguments = Variant(Variant::StringMap())) {
        arguments["object"] = "zoka.player";
        arguments["method"] = method;
        return object->handleRequest(Request(arguments, 1));
    }
    bool setProperty(const std::string& name, const Variant& value) {
        return object
            ->handleRequest(
                Request(map({{"object", "zoka.player"}, {"property", name}, {"value", value}}), 1))
            .boolValue();
    }
    // What the object sent since the last call, once the player's events
    // have been delivered: "<type> <name> <data>" with the object left out.
    std::vector<std::string> settle() {
        recorder->drainEvents();
        const std::string fence = "fence" + std::to_string(++m_fences);
        object->sendEvent(fence, Variant(), 0);
        connection->waitFor([&](const Response& r) { return r.name == fence; }, 10000, m_seen);
        std::vector<std::string> lines;
        const std::vector<Response> written = connection->written();
        for (size_t i = m_seen; i < written.size(); ++i) {
            if (written[i].name == fence) {
                m_seen = i + 1;
                break;
            }
            std::string line = std::string(messageTypeName(written[i].type));
            if (!written[i].name.empty()) line += " " + written[i].name;
            line += " " + written[i].data.toString();
            lines.push_back(line);
        }
        return lines;
    }
    // The player's commands by name, without the getters.
    std::vector<std::string> commands() {
        std::vector<std::string> names;
        for (const std::string& name : recorder->calls())
            if (name.compare(0, 3, "get") != 0) names.push_back(name);
        return names;
    }
    void openTitle() {
        ASSERT_EQ(Variant(true), call("open", parseJson(kTitle)));
        settle();
        recorder->clearArguments();
    }

    HubFixture fixture;
    std::shared_ptr<PlayerBridge> object;
    std::shared_ptr<ArgumentPlayer> recorder;
    std::shared_ptr<RecordingConnection> connection;

private:
    size_t m_seen = 0;
    int m_fences = 0;
};

TEST_F(PlayerBridgeTest, MissingArgumentsAreReportedByNameAndReachNoPlayer) {
    struct Case {
        const char* method;
        const char* arguments;
        const char* missing;
    } cases[] = {
        {"skip", "{}", "pts"},
        {"skip", R"({"pts":"soon"})", "pts"},
        {"setVideoWindow", R"({"x":0,"y":0,"width":640})", "height"},
        {"setVideoWindow", R"({"x":0,"y":0,"width":640,"height":360})", "transitionDuration"},
        {"setAlgorithm", R"({"config":{}})", "algorithm"},
        {"fail", R"({"zverr":5})", "movieId"},
        {"fail", R"({"movieId":1})", "zverr"},
        {"open", R"({"cdninfo":[],"manifest":{"tracks":[]},"authtime":1})", "movieId"},
        {"open", R"({"movieId":1,"manifest":{"tracks":[]},"authtime":1})", "cdninfo"},
        {"open", R"({"movieId":1,"cdninfo":{},"manifest":{"tracks":[]},"authtime":1})", "cdninfo"},
        {"open", R"({"movieId":1,"cdninfo":[],"manifest":{"tracks":"x"},"authtime":1})", "manifest"},
        {"open", R"({"movieId":1,"cdninfo":[],"manifest":{"tracks":[]}})", "authtime"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Variant(false), call(c.method, parseJson(c.arguments))) << c.method << " " << c.arguments;
        EXPECT_EQ(std::vector<std::string>{"Method " + std::string(c.method) + " " + c.missing}, settle())
            << c.method << " " << c.arguments;
    }
    EXPECT_EQ(std::vector<std::string>{}, commands());
}

TEST_F(PlayerBridgeTest, EachOpenAndFailStartsAReporterEvenWhenTheOpenFailsLater) {
    EXPECT_EQ(nullptr, object->playbackReporter());
    EXPECT_EQ(Variant(false), call("open", parseJson(R"({"movieId":1,"authtime":1})")));
    const auto first = object->playbackReporter();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(Variant(true), call("fail", parseJson(R"({"movieId":1,"zverr":5,"zelpErr":"x","msg":"m"})")));
    const auto second = object->playbackReporter();
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::vector<std::string>{}, commands());

    openTitle();
    EXPECT_EQ(recorder->lastReporter, object->playbackReporter());
    EXPECT_NE(second, object->playbackReporter());
}

TEST_F(PlayerBridgeTest, OpenRegistersTheListenerAndPassesSessionVideoTypeAndTheFirstNativeAudio) {
    const uint64_t xid = fixture.hub->root()->library()->getSystemData()->getXid();
    struct Case {
        const char* videoType;  // null: absent
        int32_t passed;
    } cases[] = {{nullptr, 0}, {"default", 0}, {"2D", 0}, {"3D", 1}, {"3d", -1}, {"", -1}};
    for (const Case& c : cases) {
        Variant request = parseJson(kTitle);
        if (c.videoType) request["videoType"] = c.videoType;
        EXPECT_EQ(Variant(true), call("open", request));
        EXPECT_EQ(std::vector<std::string>{"open " + std::to_string(xid) + " " + std::to_string(c.passed) +
                                           " '' false tracks 2"},
                  recorder->arguments())
            << (c.videoType ? c.videoType : "absent");
        recorder->clearArguments();
        call("close");
        settle();
    }
    // The listener is added once however often the title opens; the closed
    // state took it off each time.
    std::vector<std::string> registrations;
    for (const std::string& name : commands())
        if (name == "addListener" || name == "removeListener") registrations.push_back(name);
    EXPECT_EQ(12u, registrations.size());
    EXPECT_FALSE(recorder->hasListener());
}

TEST_F(PlayerBridgeTest, PlayOnlyChangesTheAudioTrackWhenADifferentOneIsAsked) {
    openTitle();
    struct Case {
        const char* arguments;
        std::vector<std::string> passed;
    } cases[] = {
        {"{}", {"play unset"}},
        {R"({"pts":5000,"track":0})", {"play 5000@1"}},
        {R"({"track":1})", {"setCurrentTracks 0 1", "play unset"}},
        {R"({"pts":-20})", {"play 0@1"}},
    };
    for (const Case& c : cases) {
        call("play", parseJson(c.arguments));
        EXPECT_EQ(c.passed, recorder->arguments()) << c.arguments;
        recorder->clearArguments();
    }
}

TEST_F(PlayerBridgeTest, SkipAndBitrateRangesReportTheirOutcome) {
    openTitle();
    call("play");
    settle();
    EXPECT_EQ(Variant(true), call("skip", parseJson(R"({"pts":90000})")));
    recorder->failCommand("skip", ZVErr_NotAllowed);
    EXPECT_EQ(Variant(true), call("skip", parseJson(R"({"pts":"1000"})")));
    std::vector<std::string> events;
    for (const std::string& line : settle())
        if (line.find("\"skip\"") != std::string::npos) events.push_back(line);
    EXPECT_EQ((std::vector<std::string>{R"(Event IASPlayer {"pts":90000,"type":"skip"})",
                                        R"(Event IASPlayer {"error":true,"pts":1000,"type":"skip"})"}),
              events);

    recorder->clearArguments();
    EXPECT_EQ(Variant(true),
              call("setVideoBitrateRanges",
                   parseJson(R"({"ranges":[{"min":"100","max":500,"profile":"playready-h264mpl30-dash"},)"
                        R"({"min":200,"profile":"nosuch"},{"profile":7},3]})")));
    EXPECT_EQ(std::vector<std::string>{}, settle());
    // The recording player takes ranges once, as the real one does.
    EXPECT_EQ(Variant(true), call("setVideoBitrateRanges"));
    EXPECT_EQ(std::vector<std::string>{R"(Event IASPlayer {"error":true})"}, settle());
    EXPECT_EQ(
        (std::vector<std::string>{"setVideoBitrateRanges 0-500/7 200-0/-1 0-0/-1", "setVideoBitrateRanges"}),
        recorder->arguments());
}

TEST_F(PlayerBridgeTest, VideoWindowAndBufferRangeGoThroughAsGiven) {
    openTitle();
    EXPECT_EQ(Variant(true), call("setVideoWindow", parseJson(R"({"x":"10","y":20,"width":640,"height":360,)"
                                                         R"("transitionDuration":0})")));
    EXPECT_EQ(std::vector<std::string>{"setVideoWindow 10 20 640 360 0"}, recorder->arguments());
    // The recording player reports the new window as the real one does.
    EXPECT_EQ(
        std::vector<std::string>{
            R"(Event IASPlayer {"height":360,"type":"videowindowchanged","width":640,"x":10,"y":20})"},
        settle());
    EXPECT_EQ(Variant(true), call("getBufferRange"));
    EXPECT_EQ(
        std::vector<std::string>{
            R"(Event IASPlayer {"currentPts":0,"endPts":0,"rebuffer":0,"startPts":0,"type":"bufferrange"})"},
        settle());
    EXPECT_EQ(Variant(true), call("setAlgorithm", parseJson(R"({"algorithm":"any"})")));
    for (const char* method : {"bringVideoToFront", "sendVideoToBack", "pause", "unpause", "stop", "close"})
        EXPECT_EQ(Variant(true), call(method)) << method;
    settle();
    std::vector<std::string> tail = commands();
    tail.erase(tail.begin(), tail.end() - 8);
    EXPECT_EQ((std::vector<std::string>{"setVideoWindow", "bringVideoToFront", "sendVideoToBack", "pause",
                                        "unpause", "stop", "close", "removeListener"}),
              tail);
}

TEST_F(PlayerBridgeTest, PropertiesReadThePlayerAndWritesAlwaysAnswerTrue) {
    EXPECT_EQ(Variant(Variant::Array{-1, -1}), object->propertyMap(false)["currentTracks"]);
    EXPECT_TRUE(object->propertyMap(false)["duration"].isNull());
    EXPECT_EQ(Variant(true), object->propertyMap(false)["throttled"]);
    recorder->duration = ScaledTime(90000ull * 7200, 2);
    EXPECT_EQ(Variant(7200000), object->propertyMap(false)["duration"]);
    // Far beyond what 32 bits of milliseconds hold: the largest, not a wrap.
    recorder->duration = ScaledTime(10000000ull * 3000000, 3);
    EXPECT_EQ(Variant(2147483647), object->propertyMap(false)["duration"]);
    EXPECT_EQ(Variant(parseJson(R"({"audio":0,"video":0})")), object->propertyMap(false)["bufferPoolSize"]);

    openTitle();
    struct Case {
        const char* property;
        Variant value;
        std::vector<std::string> passed;
        const char* update;  // the property update sent, or empty
    } cases[] = {
        {"currentTracks", "2,3", {"setCurrentTracks 2 3"}, R"(PropertiesUpdate {"currentTracks":[2,3]})"},
        {"currentTracks", "2,,3", {"setCurrentTracks 2 3"}, R"(PropertiesUpdate {"currentTracks":[2,3]})"},
        {"currentTracks", "a,1", {"setCurrentTracks 0 1"}, R"(PropertiesUpdate {"currentTracks":[0,1]})"},
        {"currentTracks",
         " 4x,-1",
         {"setCurrentTracks 4 -1"},
         R"(PropertiesUpdate {"currentTracks":[4,-1]})"},
        {"currentTracks", "5", {"setCurrentTracks 5 -1"}, R"(PropertiesUpdate {"currentTracks":[5,-1]})"},
        {"currentTracks", ",", {}, ""},
        {"maxStreamingBuffer", 9, {}, ""},
        {"networkProfile", "3", {}, R"(PropertiesUpdate {"networkProfile":3})"},
        {"networkProfile", Variant(Variant::Array{}), {}, ""},
        {"throttled", "false", {}, R"(PropertiesUpdate {"throttled":false})"},
        {"throttled", Variant(Variant::Array{1}), {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(setProperty(c.property, c.value)) << c.property << " " << c.value.toString();
        EXPECT_EQ(c.passed, recorder->arguments()) << c.property << " " << c.value.toString();
        recorder->clearArguments();
        std::vector<std::string> updates;
        for (const std::string& line : settle())
            if (line.compare(0, 16, "PropertiesUpdate") == 0) updates.push_back(line);
        EXPECT_EQ(*c.update ? std::vector<std::string>{c.update} : std::vector<std::string>{}, updates)
            << c.property << " " << c.value.toString();
    }
    EXPECT_EQ(Variant(false), object->propertyMap(false)["throttled"]);
    EXPECT_EQ(Variant(3), object->propertyMap(false)["networkProfile"]);
}

TEST_F(PlayerBridgeTest, WithoutAPlayerPropertiesAreNullAndMethodsDoNothing) {
    object->setPlayer(nullptr);
    const Variant::StringMap properties = object->propertyMap(false);
    EXPECT_EQ(8u, properties.size());
    for (const auto& entry : properties)
        if (entry.first != "throttled") {
            EXPECT_TRUE(entry.second.isNull()) << entry.first;
        }
    for (const char* method : {"play", "pause", "unpause", "stop", "close", "getBufferRange"})
        EXPECT_EQ(Variant(true), call(method)) << method;
    EXPECT_EQ(Variant(true), call("open", parseJson(kTitle)));
    EXPECT_EQ(Variant(true), call("skip", parseJson(R"({"pts":1})")));
    EXPECT_EQ(
        (std::vector<std::string>{
            R"(Event IASPlayer {"currentPts":null,"endPts":null,"rebuffer":0,"startPts":null,"type":"bufferrange"})",
            R"(Event IASPlayer {"error":true,"pts":1,"type":"skip"})"}),
        settle());
}

TEST_F(PlayerBridgeTest, PlayerReportsBecomeEventsAndPropertyUpdates) {
    openTitle();
    typedef mediacontrol::IAdaptiveStreamingPlayer::Listener Listener;
    ZVErr stacked(ZVErr_Bad);
    stacked.push(0xF0010014);
    struct Case {
        const char* name;
        std::function<void(Listener&)> report;
        std::vector<std::string> sent;
    } cases[] = {
        {"updatePts throttled", [](Listener& l) { l.updatePts(1, ScaledTime(1234, 1)); }, {}},
        {"updateContentDuration",
         [](Listener& l) { l.updateContentDuration(1, 5000); },
         {R"(PropertiesUpdate {"duration":null})"}},
        {"openComplete",
         [](Listener& l) { l.openComplete(1); },
         {R"(PropertiesUpdate {"bufferPoolSize":{"audio":0,"video":0},"currentTracks":[0,0],"duration":null})",
          R"(Event IASPlayer {"type":"opencomplete"})"}},
        {"streamSelected unknown start",
         [](Listener& l) { l.streamSelected(1, 0, 1, 2, -1, 3); },
         {R"(Event IASPlayer {"manifestIndex":0,"rebuffer":3,"startPts":null,"streamIndex":2,"trackIndex":1,"type":"streamselected"})"}},
        {"streamPresenting",
         [](Listener& l) { l.streamPresenting(1, 0, 1, 0, 4000); },
         {R"(Event IASPlayer {"manifestIndex":0,"startPts":4000,"streamIndex":0,"trackIndex":1,"type":"streampresenting"})"}},
        {"buffering",
         [](Listener& l) { l.buffering(1, 40); },
         {R"(Event IASPlayer {"percentage":40,"type":"buffering"})"}},
        {"bufferingComplete",
         [](Listener& l) { l.bufferingComplete(1, true); },
         {R"(Event IASPlayer {"faststart":true,"type":"bufferingcomplete"})"}},
        {"endOfStream", [](Listener& l) { l.endOfStream(1); }, {R"(Event IASPlayer {"type":"endofstream"})"}},
        {"underflow", [](Listener& l) { l.underflow(1); }, {R"(Event IASPlayer {"type":"underflow"})"}},
        {"updateVideoBitrate",
         [](Listener& l) { l.updateVideoBitrate(1, -1); },
         {R"(Event IASPlayer {"bitsPerSecond":4294967295,"type":"updatevideobitrate"})"}},
        {"tracksChanged",
         [](Listener& l) {
             l.tracksChanged(1, {0, 1});
         },
         {R"(PropertiesUpdate {"currentTracks":[0,0]})", R"(Event IASPlayer {"type":"trackschanged"})"}},
        {"videoBitrateSelectionCompleted",
         [](Listener& l) { l.videoBitrateSelectionCompleted(1); },
         {R"(Event IASPlayer {"type":"videobitraterangechanged"})"}},
        {"videoWindowChanged",
         [](Listener& l) {
             l.videoWindowChanged(1, {1, 2, 3, 4});
         },
         {R"(Event IASPlayer {"height":4,"type":"videowindowchanged","width":3,"x":1,"y":2})"}},
        {"error bare",
         [](Listener& l) { l.error(1, ZVErr(0xF0010014)); },
         {R"(Event IASPlayer {"error":-268369900,"type":"error"})"}},
        {"error stacked",
         [stacked](Listener& l) { l.error(1, stacked); },
         {R"(Event IASPlayer {"error":-268369900,"type":"error"})"}},
        {"restartPlayback", [](Listener& l) { l.restartPlayback(1, ZVErr_Bad, ScaledTime(1, 1)); }, {}},
        {"manifestSelected", [](Listener& l) { l.manifestSelected(1, 0); }, {}},
        {"stateChanged 2",
         [](Listener& l) { l.stateChanged(1, 2); },
         // The state property is the player's own (stopped), not the report's.
         {R"(PropertiesUpdate {"bufferPoolSize":{"audio":0,"video":0},"state":3})",
          R"(Event IASPlayer {"state":2,"type":"statechanged"})"}},
    };
    for (const Case& c : cases) {
        recorder->post(c.report);
        EXPECT_EQ(c.sent, settle()) << c.name;
    }

    EXPECT_TRUE(setProperty("throttled", false));
    settle();
    recorder->post([](Listener& l) { l.updatePts(1, ScaledTime(1234, 1)); });
    recorder->post([](Listener& l) { l.updatePts(1, ScaledTime::invalid()); });
    EXPECT_EQ((std::vector<std::string>{R"(Event IASPlayer {"pts":1234,"type":"updatepts"})",
                                        R"(Event IASPlayer {"pts":null,"type":"updatepts"})"}),
              settle());
}

TEST_F(PlayerBridgeTest, TheClosedStateTakesTheListenerOffAndIsStillSent) {
    openTitle();
    ASSERT_TRUE(recorder->hasListener());
    call("close");
    EXPECT_EQ(
        (std::vector<std::string>{R"(PropertiesUpdate {"bufferPoolSize":{"audio":0,"video":0},"state":4})",
                                  R"(Event IASPlayer {"state":4,"type":"statechanged"})"}),
        settle());
    EXPECT_FALSE(recorder->hasListener());
    const std::vector<std::string> names = commands();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ("close", names[names.size() - 2]);
    EXPECT_EQ("removeListener", names.back());
}

// The application hears of an opening (state 0) and of a close (state 4)
// before the object's property update and event; on a close it hears first
// and the listener comes off next. Other states say nothing to it.
TEST_F(PlayerBridgeTest, OpeningAndClosedStatesReachTheApplicationFirst) {
    openTitle();
    test::RecordingApplication application([this] {
        return "calls " + std::to_string(recorder->calls().size()) + " written " +
               std::to_string(connection->writeCount());
    });
    for (int32_t state = 0; state <= 4; ++state) {
        SCOPED_TRACE(state);
        const size_t calls = recorder->calls().size();
        const size_t written = connection->writeCount();
        recorder->post(
            [state](mediacontrol::IAdaptiveStreamingPlayer::Listener& l) { l.stateChanged(7, state); });
        const std::vector<std::string> sent = settle();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(R"(Event IASPlayer {"state":)" + std::to_string(state) + R"(,"type":"statechanged"})",
                  sent.back());
        const std::string before = "calls " + std::to_string(calls) + " written " + std::to_string(written);
        const std::vector<std::string> notices = application.takeNotices();
        if (state == 0) {
            EXPECT_EQ(std::vector<std::string>{"started 7 " + before}, notices);
        } else if (state == 4) {
            EXPECT_EQ(std::vector<std::string>{"stopped 7 " + before}, notices);
            ASSERT_GT(recorder->calls().size(), calls);
            EXPECT_EQ("removeListener", recorder->calls()[calls]);
        } else {
            EXPECT_TRUE(notices.empty());
        }
    }
    EXPECT_FALSE(recorder->hasListener());
}

// A player object outside the hub: nothing delivers its events, but its
// handlers run and must stay safe.
TEST(PlayerBridgeLifeTest, ReportsAfterTheObjectIsGoneAreDropped) {
    auto recorder = std::make_shared<ArgumentPlayer>();
    auto object = std::make_shared<PlayerBridge>();
    object->setPlayer(recorder);
    ASSERT_EQ(Variant(true), object->handleRequest(Request(
                                 [] {
                                     Variant request = parseJson(kTitle);
                                     request["object"] = "player";
                                     request["method"] = "open";
                                     return request;
                                 }(),
                                 1)));
    const std::shared_ptr<PlayerBridge::ASPListener> listener = object->listener();
    object.reset();
    // The destructor took the listener off the player.
    EXPECT_EQ("removeListener", recorder->calls().back());
    // One that still holds it reaches nothing.
    listener->stateChanged(1, 4);
    listener->openComplete(1);
    EXPECT_EQ("removeListener", recorder->calls().back());
}

// Reports arrive on the player's thread while script requests replace the
// reporter on others and the object is destroyed under them.
TEST(PlayerBridgeLifeTest, ReportsRequestsAndDestructionRunAtOnce) {
    for (int round = 0; round < 20; ++round) {
        auto recorder = std::make_shared<ArgumentPlayer>();
        auto object = std::make_shared<PlayerBridge>();
        object->setPlayer(recorder);
        recorder->addListener(object->listener());
        std::atomic<bool> stop{false};
        std::thread reports([&] {
            while (!stop) {
                recorder->post([](mediacontrol::IAdaptiveStreamingPlayer::Listener& l) {
                    l.updatePts(1, ScaledTime(5, 1));
                    l.stateChanged(1, 2);
                    l.tracksChanged(1, {0, 0});
                });
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> requests;
        for (int t = 0; t < 3; ++t) {
            requests.emplace_back([object, t] {
                for (int i = 0; i < 30; ++i) {
                    Variant request =
                        t == 0 ? parseJson(R"({"method":"fail","movieId":2,"zverr":5})")
                               : parseJson(t == 1 ? R"({"method":"skip","pts":100})" : R"({"method":"stop"})");
                    request["object"] = "player";
                    object->handleRequest(Request(request, 1));
                    object->setProperty(PlayerBridge::Throttled, Variant(i % 2 == 0));
                }
            });
        }
        for (std::thread& thread : requests) thread.join();
        object.reset();
        stop = true;
        reports.join();
        recorder->drainEvents();
    }
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex

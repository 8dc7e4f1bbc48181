// The media object's playback rows over a recording media control: what
// each request makes media control do, and what the script hears back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "Instrumentation.h"
#include "MediaMethodsFixture.h"
#include "RecordingInstrumentationListener.h"
#include "WaitFor.h"

namespace quorvex {
namespace zeq {
namespace test {
namespace {

using base::Variant;
using Args = Variant::StringMap;

// Calls of media control other than the buffered-range query.
std::vector<std::string> commands(RecordingMediaControl& control) {
    std::vector<std::string> found;
    for (const std::string& call : control.calls())
        if (call != "getBufferRange") found.push_back(call);
    return found;
}

using MediaPlaybackTest = MediaMethodsTest;

TEST_F(MediaPlaybackTest, MissingArgumentsAreRefusedBeforeMediaControlIsCalled) {
    const struct {
        const char* method;
        Args arguments;
        const char* missing;
    } cases[] = {
        {"skip", {}, "pts"},
        {"skip", {{"pts", "soon"}}, "pts"},
        {"swim", {{"absolute", true}, {"fuzz", 100}}, "pts"},
        {"setVideoWindow", {{"x", 10}, {"width", 640}, {"height", 360}, {"transitionDuration", 0}}, "y"},
        {"setVideoWindow", {{"x", 10}, {"y", 0}, {"width", 640}, {"height", 360}}, "transitionDuration"},
        {"setVideoOutputMode", {}, "mode"},
        {"setVideoOutputMode", {{"mode", "INTERNAL"}}, "mode"},
        {"setVideoOutputMode", {{"mode", ""}}, "mode"},
    };
    for (const auto& c : cases) expectRefusedForMissing(c.method, c.arguments, c.missing);
}

TEST_F(MediaPlaybackTest, CommandsReachMediaControl) {
    const struct {
        const char* method;
        Args arguments;
        const char* call;
    } cases[] = {
        // Without "ms" play asks for no particular position.
        {"play", {}, "play -"},
        {"play", {{"ms", 0}}, "play 0/1"},
        {"play", {{"ms", "1500"}}, "play 1500/1"},
        {"pause", {}, "pause"},
        {"unpause", {}, "unpause"},
        {"stop", {}, "stop"},
        {"bringToFront", {}, "bringToFront"},
        {"sendToBack", {}, "sendToBack"},
        {"setVideoWindow",
         {{"x", 10}, {"y", 11}, {"width", 640}, {"height", 361}, {"transitionDuration", 200}},
         "setVideoWindow 10 11 640 361 200"},
        {"setVideoOutputMode", {{"mode", "internal"}}, "setVideoOutputMode 0"},
        {"setVideoOutputMode", {{"mode", "external"}}, "setVideoOutputMode 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + Variant(c.arguments).toString());
        control->clearCalls();
        EXPECT_EQ(Variant(true), call(c.method, c.arguments));
        EXPECT_EQ(std::vector<std::string>{c.call}, control->calls());
        EXPECT_EQ(std::vector<std::string>{}, mediaEvents());
    }
    // A refusal of media control does not change the answer.
    control->failWith("pause", ZVErr(ZVErr_MC_InvalidStateTransition_ShouldBePlaying));
    EXPECT_EQ(Variant(true), call("pause"));
}

// The video plane takes only even x and widths: an odd one is refused with
// an event, media control is not asked.
TEST_F(MediaPlaybackTest, OddVideoWindowIsRefused) {
    const struct { int x, y, width; } cases[] = {{11, 0, 640}, {10, 0, 641}, {-1, 0, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.width));
        control->clearCalls();
        EXPECT_EQ(
            Variant(true),
            call("setVideoWindow",
                 {{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", 360}, {"transitionDuration", 0}}));
        EXPECT_EQ(std::vector<std::string>{}, control->calls());
        EXPECT_EQ(std::vector<std::string>{R"({"error":true,"type":"videowindowchanged"})"}, mediaEvents());
    }
    // While a restart is pending the refusal is not reported either.
    media->restartPlayback(0, ZVErr(ZVErr_Bad), ScaledTime::fromMilliseconds(1000));
    mediaEvents();
    EXPECT_EQ(Variant(true),
              call("setVideoWindow",
                   {{"x", 11}, {"y", 0}, {"width", 640}, {"height", 360}, {"transitionDuration", 0}}));
    EXPECT_EQ(std::vector<std::string>{}, mediaEvents());
}

TEST_F(MediaPlaybackTest, SkipReportsItsTargetAndFailure) {
    EXPECT_EQ(Variant(true), call("skip", {{"pts", 5000}}));
    EXPECT_EQ(std::vector<std::string>{"skip 5000/1"}, control->calls());
    EXPECT_EQ(std::vector<std::string>{R"({"pts":5000,"type":"skip"})"}, mediaEvents());

    control->failWith("skip", ZVErr(ZVErr_Bad));
    EXPECT_EQ(Variant(true), call("skip", {{"pts", 7000}}));
    EXPECT_EQ(std::vector<std::string>{R"({"error":true,"pts":7000,"type":"skip"})"}, mediaEvents());
}

// A reposition drops the anchor of the throttled position reports: the
// first report after it sets a new anchor silently instead of counting as a
// drift from the old position.
TEST_F(MediaPlaybackTest, RepositioningRestartsThePositionThrottle) {
    const struct {
        const char* method;
        Args arguments;
    } cases[] = {
        {"skip", {{"pts", 60000}}},
        {"swim", {{"pts", 60000}, {"absolute", true}, {"allowRebuffer", true}}},
    };
    ASSERT_TRUE(media->setProperty(MediaBridge::Throttled, Variant(false)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Unthrottled, every report goes out and sets the anchor.
        ASSERT_TRUE(media->setProperty(MediaBridge::Throttled, Variant(false)));
        media->updatePts(0, ScaledTime::fromMilliseconds(1000));
        ASSERT_TRUE(media->setProperty(MediaBridge::Throttled, Variant(true)));
        mediaEvents();
        call(c.method, c.arguments);
        mediaEvents();
        // 59 s ahead of the anchor: a drift unless the move cleared it.
        media->updatePts(0, ScaledTime::fromMilliseconds(60000));
        EXPECT_EQ(std::vector<std::string>{}, mediaEvents());
    }
}

TEST_F(MediaPlaybackTest, SwimMovesInsideTheBufferOrRebuffers) {
    const ScaledTime none = ScaledTime::invalid();
    const auto ms = [](int64_t value) { return ScaledTime::fromMilliseconds(value); };
    const struct {
        const char* name;
        int32_t state;
        ScaledTime current, start, end;
        Args arguments;
        const char* failing;
        std::vector<std::string> calls;
        const char* event;
    } cases[] = {
        {"inside",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 20000}, {"absolute", true}},
         nullptr,
         {"pause", "skip 20000/1", "unpause"},
         R"({"pts":20000,"type":"swim"})"},
        {"within fuzz after the end goes to the end",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 41000}, {"absolute", true}, {"fuzz", 2000}},
         nullptr,
         {"pause", "skip 40000/1", "unpause"},
         R"({"pts":41000,"type":"swim"})"},
        {"within fuzz before the start goes to the start",
         mediacontrol::PLAYER_PAUSED,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 9000}, {"absolute", true}, {"fuzz", 2000}},
         nullptr,
         {"pause", "skip 10000/1", "unpause"},
         R"({"pts":9000,"type":"swim"})"},
        {"fuzz in the end's own unit",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ScaledTime(400000000, 3),
         {{"pts", 41000}, {"absolute", true}, {"fuzz", 2000}},
         nullptr,
         {"pause", "skip 400000000/3", "unpause"},
         R"({"pts":41000,"type":"swim"})"},
        {"outside without rebuffering",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 41000}, {"absolute", true}},
         nullptr,
         {},
         R"({"currentPts":15000,"endPts":40000,"error":true,"pts":41000,"startPts":10000,"type":"swim"})"},
        {"outside with rebuffering",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 41000}, {"absolute", true}, {"allowRebuffer", true}},
         nullptr,
         {"stop", "play 41000/1"},
         R"({"pts":41000,"type":"swim"})"},
        {"stopped always restarts at the target",
         mediacontrol::PLAYER_STOPPED,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 20000}, {"absolute", true}},
         nullptr,
         {"stop", "play 20000/1"},
         R"({"pts":20000,"type":"swim"})"},
        {"empty buffer",
         mediacontrol::PLAYER_PLAYING,
         ms(10000),
         ms(10000),
         ms(10000),
         {{"pts", 10000}, {"absolute", true}, {"fuzz", 500}},
         nullptr,
         {},
         R"({"currentPts":10000,"endPts":10000,"error":true,"pts":10000,"startPts":10000,"type":"swim"})"},
        {"relative forward",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 5000}},
         nullptr,
         {"pause", "skip 20000/1", "unpause"},
         R"({"pts":5000,"type":"swim"})"},
        {"relative forward from a 90 kHz position",
         mediacontrol::PLAYER_PLAYING,
         ScaledTime(1350000, 2),
         ms(10000),
         ms(40000),
         {{"pts", 5000}},
         nullptr,
         {"pause", "skip 20000/1", "unpause"},
         R"({"pts":5000,"type":"swim"})"},
        {"relative backward stops at 0",
         mediacontrol::PLAYER_PLAYING,
         ms(3000),
         ms(0),
         ms(30000),
         {{"pts", -5000}},
         nullptr,
         {"pause", "skip 0/1", "unpause"},
         R"({"pts":-5000,"type":"swim"})"},
        {"relative backward by the lowest number",
         mediacontrol::PLAYER_PLAYING,
         ms(3000),
         ms(0),
         ms(30000),
         {{"pts", INT_MIN}},
         nullptr,
         {"pause", "skip 0/1", "unpause"},
         R"({"pts":-2147483648,"type":"swim"})"},
        {"relative backward",
         mediacontrol::PLAYER_PLAYING,
         ms(25000),
         ms(0),
         ms(30000),
         {{"pts", -5000}},
         nullptr,
         {"pause", "skip 20000/1", "unpause"},
         R"({"pts":-5000,"type":"swim"})"},
        {"a failed skip is reported and not followed by unpause",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 20000}, {"absolute", true}},
         "skip",
         {"pause", "skip 20000/1"},
         R"({"currentPts":15000,"endPts":40000,"error":true,"pts":20000,"startPts":10000,"type":"swim"})"},
        {"a failed pause is not",
         mediacontrol::PLAYER_PLAYING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 20000}, {"absolute", true}},
         "pause",
         {"pause", "skip 20000/1", "unpause"},
         R"({"pts":20000,"type":"swim"})"},
        {"a failed play after rebuffering",
         mediacontrol::PLAYER_STOPPED,
         ms(15000),
         none,
         none,
         {{"pts", 20000}, {"absolute", true}},
         "play",
         {"stop", "play 20000/1"},
         R"({"currentPts":15000,"endPts":null,"error":true,"pts":20000,"startPts":null,"type":"swim"})"},
        {"closed",
         mediacontrol::PLAYER_CLOSED,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 20000}, {"absolute", true}},
         nullptr,
         {},
         R"({"error":true,"pts":20000,"type":"swim"})"},
        {"opening",
         mediacontrol::PLAYER_OPENING,
         ms(15000),
         ms(10000),
         ms(40000),
         {{"pts", 20000}, {"absolute", true}, {"allowRebuffer", true}},
         nullptr,
         {},
         R"({"error":true,"pts":20000,"type":"swim"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->reset();
        control->setState(c.state);
        control->setPositions(c.current, c.start, c.end);
        if (c.failing) control->failWith(c.failing, ZVErr(ZVErr_Bad));
        EXPECT_EQ(Variant(true), call("swim", c.arguments));
        EXPECT_EQ(c.calls, commands(*control));
        EXPECT_EQ(std::vector<std::string>{c.event}, mediaEvents());
    }
}

// With the collector running: every row leaves its interval, and a failed
// media-control call a marker named like it with the result.
class MediaPlaybackMarkersTest : public MediaMethodsTest {
protected:
    void SetUp() override {
        MediaMethodsTest::SetUp();
        zoklog::Instrumentation::addListener(records);
        zoklog::Instrumentation::start();
    }
    void TearDown() override {
        hub->shutdown();
        zoklog::Instrumentation::shutdown();
        zoklog::Instrumentation::resetAfterShutdown();
        MediaMethodsTest::TearDown();
    }
    // "<name> <data>" of the media rows' records from the first one that is
    // firstRecord on, waiting for count of them ending with last.
    std::vector<std::string> mediaRecords(const std::string& firstRecord, const std::string& last,
                                          size_t count) {
        std::vector<std::string> found;
        quorvex::test::waitFor([&] {
            found.clear();
            for (const Variant& record : records->records())
                if (record[0].string().compare(0, 6, "media.") == 0)
                    found.push_back(record[0].string() + " " + record[4].toString());
            // Earlier tests' records may still arrive first: keep the tail
            // from the first record of this test on.
            const auto first = std::find(found.rbegin(), found.rend(), firstRecord).base();
            if (first == found.begin())
                found.clear();
            else
                found.erase(found.begin(), first - 1);
            return found.size() >= count && found.back() == last;
        });
        return found;
    }
    std::shared_ptr<quorvex::test::RecordingListener> records =
        std::make_shared<quorvex::test::RecordingListener>();
};

TEST_F(MediaPlaybackMarkersTest, FailedCallsLeaveAMarker) {
    // A code no other test fails with marks where this test begins.
    control->failWith("skip", ZVErr(ZVErr_Pending));
    EXPECT_EQ(Variant(true), call("skip", {{"pts", 5000}}));
    EXPECT_EQ(Variant(true), call("unpause"));
    control->failWith("unpause", ZVErr(ZVErr_Bad));
    EXPECT_EQ(Variant(true), call("unpause"));
    // The marker goes out before its interval ends.
    EXPECT_EQ(
        std::vector<std::string>({R"(media.skip {"result":[{"errorcode":"ZVErr_Pending"}]})",
                                  R"(media.skip {"pts":5000})", "media.unpause {}",
                                  R"(media.unpause {"result":[{"errorcode":"ZVErr_Bad"}]})",
                                  "media.unpause {}"}),
        mediaRecords(R"(media.skip {"result":[{"errorcode":"ZVErr_Pending"}]})", "media.unpause {}", 5));
}

}  // namespace
}  // namespace test
}  // namespace zeq
}  // namespace quorvex

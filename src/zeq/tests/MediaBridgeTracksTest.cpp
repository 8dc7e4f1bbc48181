// The media object's track, buffer, statistics and limit rows over a
// recording media control, and its statistics over the runtime's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MediaMethodsFixture.h"
#include "RecordingPlayer.h"
#include "StreamingStatReport.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace test {
namespace {

using base::Variant;
using Args = Variant::StringMap;

using MediaTracksTest = MediaMethodsTest;

TEST_F(MediaTracksTest, MissingArgumentsAreRefusedBeforeAnythingIsCalled) {
    const struct {
        const char* method;
        Args arguments;
        const char* missing;
    } cases[] = {
        {"selectTracks", {{"subtitle", "none"}}, "audio"},
        {"selectTracks", {{"audio", "A-en"}}, "subtitle"},
        {"setCacheManifestType", {}, "type"},
        {"setMaxCacheByteSize", {{"size", "big"}}, "size"},
        {"setMaxCacheSize", {}, "size"},
        // powerSaving first, then the maximum, then the minimum.
        {"setStreamingBuffer", {{"minBufferLen", 1000}, {"maxBufferLen", 2000}}, "powerSaving"},
        {"setStreamingBuffer", {{"powerSaving", true}, {"minBufferLen", 1000}}, "maxBufferLen"},
        {"setStreamingBuffer", {{"powerSaving", true}, {"maxBufferLen", 2000}}, "minBufferLen"},
        {"setAudioBitrateRange", {{"maxBitrate", 192}}, "minBitrate"},
        {"setAudioBitrateRange", {{"minBitrate", 64}}, "maxBitrate"},
        {"setVideoResolutionRange", {{"maxWidth", 1920}, {"minHeight", 0}, {"maxHeight", 1080}}, "minWidth"},
        {"setVideoResolutionRange", {{"minWidth", 0}, {"maxWidth", 1920}, {"minHeight", 0}}, "maxHeight"},
    };
    for (const auto& c : cases) expectRefusedForMissing(c.method, c.arguments, c.missing);
}

// A successful selection is remembered for a restart; a refused one leaves
// the saved tracks and warns the script.
TEST_F(MediaTracksTest, SelectTracksKeepsTheOpenArgumentsInStep) {
    EXPECT_TRUE(media->savedOpenArguments().isNull());
    EXPECT_EQ(Variant(true), call("selectTracks", {{"audio", "default"}, {"subtitle", "none"}}));
    EXPECT_EQ(std::vector<std::string>{"selectTracks default none"}, control->calls());
    EXPECT_EQ(R"({"audioTrack":"default","subtitleTrack":"none"})", media->savedOpenArguments().toString());
    EXPECT_EQ(std::vector<std::string>{}, mediaEvents());

    control->failWith("selectTracks", ZVErr(ZVErr_Bad));
    EXPECT_EQ(Variant(true), call("selectTracks", {{"audio", "A-fr"}, {"subtitle", "T-fr"}}));
    EXPECT_EQ(R"({"audioTrack":"default","subtitleTrack":"none"})", media->savedOpenArguments().toString());
    const std::vector<std::string> events = mediaEvents();
    ASSERT_EQ(1u, events.size());
    const Variant warning = [&] {
        std::istringstream in(events[0]);
        return Variant::fromJSON(in);
    }();
    EXPECT_EQ(Variant("warning"), warning["type"]);
    EXPECT_EQ(-268435455, warning["error"].integer());
    EXPECT_FALSE(warning["stack"].isNull());
}

TEST_F(MediaTracksTest, BufferRangeReportsUnknownPositionsAsNull) {
    const struct {
        ScaledTime current, start, end;
        int32_t rebuffer, bandwidth;
        const char* event;
    } cases[] = {
        {ScaledTime::fromMilliseconds(15000), ScaledTime::fromMilliseconds(10000),
         ScaledTime::fromMilliseconds(40000), 2, 5000,
         R"({"bandwidth":5000,"currentPts":15000,"endPts":40000,"rebuffer":2,"startPts":10000,"type":"bufferrange"})"},
        {ScaledTime::invalid(), ScaledTime::invalid(), ScaledTime::invalid(), 0, 0,
         R"({"bandwidth":0,"currentPts":null,"endPts":null,"rebuffer":0,"startPts":null,"type":"bufferrange"})"},
        // Positions in other units; one beyond the script's numbers
        // saturates instead of wrapping.
        {ScaledTime(1350000, 2), ScaledTime(20, 0), ScaledTime(uint64_t(1) << 50, 3), 1, -1,
         R"({"bandwidth":4294967295,"currentPts":15000,"endPts":2147483647,"rebuffer":1,"startPts":40,"type":"bufferrange"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        control->setPositions(c.current, c.start, c.end);
        control->setRebufferAndBandwidth(c.rebuffer, c.bandwidth);
        EXPECT_EQ(Variant(true), call("getBufferRange"));
        EXPECT_EQ(std::vector<std::string>{c.event}, mediaEvents());
    }
}

TEST_F(MediaTracksTest, StreamingBufferAndBitrateRanges) {
    EXPECT_EQ(Variant(true), call("setStreamingBuffer",
                                  {{"powerSaving", true}, {"minBufferLen", 1000}, {"maxBufferLen", 30000}}));
    // Maximum before minimum.
    EXPECT_EQ(std::vector<std::string>{"setStreamingBuffer true 30000 1000"}, control->calls());
    EXPECT_EQ(std::vector<std::string>{}, mediaEvents());

    const struct {
        Variant ranges;
        std::vector<std::string> expected;  // "min max profile"
        bool fail;
        const char* event;
    } cases[] = {
        // A bound given as text is no bound; the profile comes from the one
        // profile table.
        {Variant::Array{Args{{"min", "100"}, {"max", 2000}, {"profile", "playready-h264mpl30-dash"}}},
         {"0 2000 7"},
         false,
         R"({"type":"setvideobitrateranges"})"},
        {Variant::Array{Args{{"min", 100}, {"max", 200}, {"profile", 7}}, 5, Args{{"profile", "no such"}}},
         {"100 200 -1", "0 0 -1"},
         false,
         R"({"type":"setvideobitrateranges"})"},
        {Variant("none"), {}, false, R"({"type":"setvideobitrateranges"})"},
        {Variant(), {}, true, R"({"error":true,"type":"setvideobitrateranges"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ranges.toString());
        control->reset();
        if (c.fail) control->failWith("setVideoBitrateRanges", ZVErr(ZVErr_NotAllowed));
        Args arguments;
        if (!c.ranges.isNull()) arguments["ranges"] = c.ranges;
        EXPECT_EQ(Variant(true), call("setVideoBitrateRanges", arguments));
        std::vector<std::string> got;
        for (const ase::BitrateRange& r : control->ranges())
            got.push_back(std::to_string(r.minBitrate) + " " + std::to_string(r.maxBitrate) + " " +
                          std::to_string(r.contentProfile));
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ(std::vector<std::string>{c.event}, mediaEvents());
    }
}

// The runtime's media control makes the shared player; a device that
// reports no counters gives -1 in all fourteen.
class MediaStatisticsTest : public MediaMethodsTest {
protected:
    void SetUp() override {
        recordControl = false;
        MediaMethodsTest::SetUp();
    }
};

TEST_F(MediaStatisticsTest, UnreportedCountersAreMinusOne) {
    EXPECT_EQ(Variant(true), call("obtainPlaybackStat"));
    EXPECT_EQ(std::vector<std::string>{unreportedPlaybackStat()}, mediaEvents());
    EXPECT_EQ(Variant(true), call("obtainStreamingStat"));
    EXPECT_EQ(std::vector<std::string>{R"({"error":"no report","type":"streamingstat"})"}, mediaEvents());
}

// The player's last report as the script reads it: each stream in the
// report's order, the location with its confidence back from thousandths.
// A report of no streams has no "stat"; a report without a location says
// nothing of one.
TEST_F(MediaStatisticsTest, StreamingReportsAsTheScriptReadsThem) {
    const auto core = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib());
    ASSERT_TRUE(core);
    const auto player = std::make_shared<quorvex::test::RecordingPlayer>();
    core->sharedStreamingPlayer() = player;

    auto video = std::make_shared<ase::StreamingMediaStat>();
    video->mediaType = 1;
    video->playbackBitrate = 1750;
    video->currentBitrate = 3000;
    video->streamingPositionMs = 64000;
    video->bufferedMs = 4000;
    video->pendingMs = 500;
    video->queuedBytes = 900000;
    video->freeBufferBytes = 0x80000000u;
    auto audio = std::make_shared<ase::StreamingMediaStat>();
    audio->mediaType = 0;
    audio->playbackBitrate = 96;
    audio->currentBitrate = 96;
    audio->streamingPositionMs = 63000;
    auto location = std::make_shared<ase::LocationStat>();
    location->throughput = 5300;
    location->throughputValue = 875;
    location->monitorValue = 42;
    location->locationName = "edge-1";
    const auto report = [](uint64_t positionMs, std::vector<std::shared_ptr<ase::StreamingMediaStat>> stats,
                           std::shared_ptr<ase::LocationStat> where) {
        auto made = std::make_shared<ase::StreamingStatReport>();
        made->playbackPositionMs = positionMs;
        made->mediaStats = std::move(stats);
        made->locationStat = std::move(where);
        return made;
    };
    const std::string where =
        R"("location":{"avgConnectTime":42,"bandwidth":5300,"confidece":0.875,"name":"edge-1"})";
    const struct {
        const char* name;
        std::shared_ptr<ase::StreamingStatReport> report;
        std::string sent;
    } cases[] = {
        {"none", nullptr, R"({"error":"no report","type":"streamingstat"})"},
        {"two streams", report(61000, {video, audio}, location),
         "{" + where +
             R"(,"playbackTime":61000,"stat":[)"
             R"({"availableMediaBuffer":2147483648,"completeBuffer":4000,"incompleteBuffer":500,)"
             R"("playbackBitrate":1750,"streamingBitrate":3000,"streamingTime":64000,"type":1,)"
             R"("usedMediaBuffer":900000},)"
             R"({"availableMediaBuffer":0,"completeBuffer":0,"incompleteBuffer":0,"playbackBitrate":96,)"
             R"("streamingBitrate":96,"streamingTime":63000,"type":0,"usedMediaBuffer":0}],)"
             R"("type":"streamingstat"})"},
        {"no streams", report(0, {}, location), "{" + where + R"(,"playbackTime":0,"type":"streamingstat"})"},
        {"no location", report(5, {}, nullptr), R"({"playbackTime":5,"type":"streamingstat"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player->setStreamingReport(c.report);
        EXPECT_EQ(Variant(true), call("obtainStreamingStat"));
        EXPECT_EQ(std::vector<std::string>{c.sent}, mediaEvents());
    }

    // Without a shared player neither method has anything to ask.
    core->sharedStreamingPlayer() = nullptr;
    EXPECT_EQ(Variant(true), call("obtainPlaybackStat"));
    EXPECT_EQ(Variant(true), call("obtainStreamingStat"));
    EXPECT_EQ((std::vector<std::string>{R"({"error":"no player","type":"playbackstat"})",
                                        R"({"error":"no player","type":"streamingstat"})"}),
              mediaEvents());
}

}  // namespace
}  // namespace test
}  // namespace zeq
}  // namespace quorvex

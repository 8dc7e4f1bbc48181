#include "SimpleStreamSelector.h"

#include <gtest/gtest.h>

#include "LocationSelectionFixture.h"
#include "SimulatedTitle.h"

namespace quorvex {
namespace ase {
namespace {

using quorvex::test::SimBufferedFragment;
using quorvex::test::SimFragment;
using quorvex::test::SimStream;
using quorvex::test::SimTrack;
using quorvex::test::SimTrackBuffer;

const uint32_t FRAGMENT_MS = 2000;

// Fragments of a stream of `bitrate` kbit/s: 2 s each, sized by the rate.
std::vector<SimFragment> fragments(uint32_t bitrate, uint32_t count) {
    return std::vector<SimFragment>(count, SimFragment{FRAGMENT_MS, bitrate * FRAGMENT_MS / 8});
}

// One audio and one video track of a 10-minute title whose streams take
// their location sets from a real location selector over a table monitor.
struct StreamSelectorFixture {
    explicit StreamSelectorFixture(std::vector<uint32_t> videoRates = {500, 1000, 2000, 4000},
                                   std::vector<uint32_t> audioRates = {64, 96, 128, 192}) {
        h.standardTitle();
        audio = std::make_shared<SimTrack>(1, MEDIA_AUDIO);
        video = std::make_shared<SimTrack>(2, MEDIA_VIDEO);
        audioBuffer = std::make_shared<SimTrackBuffer>(1, MEDIA_AUDIO);
        videoBuffer = std::make_shared<SimTrackBuffer>(2, MEDIA_VIDEO);
        uint32_t id = 10;
        for (uint32_t rate : audioRates) addStream(*audio, id++, rate, "a1");
        id = 20;
        for (uint32_t rate : videoRates) addStream(*video, id++, rate, "v1");
    }
    void addStream(SimTrack& track, uint32_t id, uint32_t rate, const std::string& key) {
        auto stream = std::make_shared<SimStream>(id, rate, fragments(rate, 300));
        auto* harness = &h;
        stream->locationSource = [harness, key](std::shared_ptr<IStreamingLocationSet>& set) {
            return harness->selector->selectLocation(key, set, 2);
        };
        track.streams.push_back(stream);
    }
    void create() {
        h.create();
        selector = std::make_shared<SimpleStreamSelector>(h.config, h.network);
    }
    // Every location predicts the same.
    void throughput(uint32_t kbps, double confidence = 0.9) {
        for (const char* key : {"A", "B", "C"}) h.network->set(key, kbps, confidence);
    }
    // levelMs of complete fragments of the current stream from playMs on.
    static void fill(SimTrackBuffer& buffer, uint64_t playMs, uint32_t levelMs, uint32_t rate) {
        buffer.startMs = playMs;
        buffer.fragments.assign(levelMs / FRAGMENT_MS,
                                SimBufferedFragment{FRAGMENT_MS, rate * 250, rate * 250});
    }
    void buffered(uint64_t playMs, uint32_t audioMs, uint32_t videoMs) {
        fill(*audioBuffer, playMs, audioMs, 128);
        fill(*videoBuffer, playMs, videoMs, 1000);
        for (auto& stream : video->streams) stream->nextFragmentMs = playMs + videoMs;
    }

    struct Out {
        int32_t result = 0;
        int32_t sustainability = -9;
        int32_t trackId = -9;
        int32_t streamId = -9;
        int32_t requestEnabled = -9;
        int32_t probeFragmentTime = -9;
        uint32_t expectedRebuffers = 999;
    };
    Out select(double rate, uint64_t playMs, int32_t forced = -1, int32_t hold = 0) {
        Out out;
        out.result =
            selector->select(hold, forced, rate, TimeValue(playMs, 1000), {audioBuffer, videoBuffer},
                             8 * 1024 * 1024, {audio, video}, out.sustainability, out.trackId, out.streamId,
                             out.requestEnabled, out.probeFragmentTime, out.expectedRebuffers);
        return out;
    }

    SelectorHarness h;
    std::shared_ptr<SimTrack> audio;
    std::shared_ptr<SimTrack> video;
    std::shared_ptr<SimTrackBuffer> audioBuffer;
    std::shared_ptr<SimTrackBuffer> videoBuffer;
    std::shared_ptr<SimpleStreamSelector> selector;
};

TEST(SimpleStreamSelectorTest, Parameters) {
    struct Case {
        const char* name;
        const char* value;
        const char* member;
        uint32_t expected;
    } cases[] = {
        {"", "", "maxBufferingAllowed", 60000},
        {"bandwidthMargin", "101", "bandwidthMargin", 10},
        {"bandwidthMargin", "100", "bandwidthMargin", 100},
        {"minPrebufSize", "60001", "minPrebufSize", 4000},
        {"maxSimuLength", "5000", "maxSimuLength", 108000000},
        {"maxSimuLength", "600000", "maxSimuLength", 600000},
        {"supportVideoSeamlessSwitch", "false", "maxBufferingTime", 6000},
        {"totalBufferSize", "4194303", "totalBufferSize", 33554432},
        {"minRequiredBuffer", "7999", "minRequiredBuffer", 12000},
        {"maxBufferingTime", "-1", "maxBufferingTime", 2000},
    };
    for (const Case& c : cases) {
        StreamSelectorFixture f;
        f.h.config->values[c.name] = c.value;
        f.h.config->values["maxBufferingTime"] = std::string(c.name) == "maxBufferingTime" ? c.value : "9000";
        f.create();
        const SimpleStreamSelector& s = *f.selector;
        const std::string m = c.member;
        const uint32_t read = m == "maxBufferingAllowed" ? s.maxBufferingAllowed()
                              : m == "bandwidthMargin"   ? s.bandwidthMargin()
                              : m == "minPrebufSize"     ? s.minPrebufSize()
                              : m == "maxSimuLength"     ? s.maxSimuLength()
                              : m == "maxBufferingTime"  ? s.maxBufferingTime()
                              : m == "totalBufferSize"   ? s.totalBufferSize()
                                                         : s.minRequiredBuffer();
        EXPECT_EQ(c.expected, read) << c.name << "=" << c.value;
    }
}

TEST(SimpleStreamSelectorTest, BitratesSharesAndRebufferEstimates) {
    StreamSelectorFixture f;
    f.throughput(1000);
    f.create();
    uint32_t audioShare = 0;
    uint32_t videoShare = 0;
    f.selector->startupBandwidthShares(*f.video->streams[0], audioShare, videoShare);
    EXPECT_EQ(135u, audioShare);
    EXPECT_EQ(765u, videoShare);
    f.throughput(1000, 0.1);
    f.selector->startupBandwidthShares(*f.video->streams[0], audioShare, videoShare);
    EXPECT_EQ(1u, audioShare) << "low confidence counts as no throughput";
    EXPECT_EQ(1u, videoShare);

    SimStream paired(1, 5000, {});
    paired.pairs = {{3000000, TimeValue(1, 1)}};
    EXPECT_EQ(1952u, SimpleStreamSelector::effectiveBitrate(paired));

    struct Case {
        uint32_t bitrate;
        uint32_t bandwidth;
        uint32_t expected;
    } cases[] = {{2000, 1000, 27}, {1050, 1000, 1}, {1000, 1000, 1}, {0, 0, 0}, {5000, 0, 60}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, f.selector->expectedRebuffersPerHour(c.bitrate, c.bandwidth))
            << c.bitrate << "/" << c.bandwidth;
}

TEST(SimpleStreamSelectorTest, StartupPicksAudioByShareAndVideoFirst) {
    StreamSelectorFixture f;
    f.throughput(1000);
    f.create();
    f.buffered(0, 0, 0);
    // The first selection serves video although audio has less buffered.
    StreamSelectorFixture::Out out = f.select(0, 0);
    EXPECT_EQ(2, out.trackId);
    EXPECT_EQ(0, out.result);
    EXPECT_EQ(20, out.streamId) << "none starts within 2 s at 765 kbit/s: the first is taken";
    EXPECT_EQ(-1, out.probeFragmentTime);
    EXPECT_EQ(1, out.requestEnabled);
    uint32_t required = 0;
    uint32_t estimate = 0;
    f.selector->getPrebufferTarget(required, estimate);
    EXPECT_EQ(4000u, required);
    EXPECT_EQ(4000u * 500 / 765, estimate);
    EXPECT_EQ(0u, out.expectedRebuffers);
    EXPECT_EQ(1, out.sustainability);

    out = f.select(0, 0, 1);
    EXPECT_EQ(1, out.trackId);
    EXPECT_EQ(12, out.streamId) << "128 kbit/s: the last stream within 135";

    // At 10000 kbit/s (video share 7650) 2000 kbit/s starts within 2 s
    // (6000 x 2000 / 7650 ms), 4000 does not.
    StreamSelectorFixture g;
    g.throughput(10000);
    g.create();
    g.buffered(0, 0, 0);
    EXPECT_EQ(22, g.select(0, 0).streamId);
    // A cap refuses the higher streams, a floor passes the lower ones over.
    StreamSelectorFixture capped;
    capped.h.config->values["maxInitVideoBitrate"] = "1500";
    capped.h.config->values["minInitVideoBitrate"] = "1000";
    capped.throughput(10000);
    capped.create();
    capped.buffered(0, 0, 0);
    EXPECT_EQ(21, capped.select(0, 0).streamId);
}

TEST(SimpleStreamSelectorTest, TrackChoiceByBufferedEnd) {
    struct Case {
        const char* name;
        uint32_t audioMs;
        uint32_t videoMs;
        bool audioEnded;
        bool videoEnded;
        int32_t expected;
    } cases[] = {
        {"video handicapped by 2 s", 10000, 8500, false, false, 1},
        {"video well behind", 10000, 7900, false, false, 2},
        {"ended audio is never chosen", 2000, 20000, true, false, 2},
        {"all ended", 2000, 2000, true, true, -1},
    };
    for (const Case& c : cases) {
        StreamSelectorFixture f;
        f.throughput(5000);
        f.create();
        f.buffered(0, 0, 0);
        f.select(0, 0);  // the restart serves video
        f.audio->current = 2;
        f.video->current = 1;
        f.fill(*f.audioBuffer, 0, 0, 128);
        f.fill(*f.videoBuffer, 0, 0, 1000);
        f.audioBuffer->fragments.assign(c.audioMs / 500, SimBufferedFragment{500, 100, 100});
        f.videoBuffer->fragments.assign(c.videoMs / 100, SimBufferedFragment{100, 100, 100});
        f.audio->endOfTrack = c.audioEnded;
        f.video->endOfTrack = c.videoEnded;
        const StreamSelectorFixture::Out out = f.select(0, 0);
        EXPECT_EQ(c.expected, out.trackId) << c.name;
        if (c.expected < 0) {
            EXPECT_EQ(1, out.result) << c.name;
        }
    }
}

// The simulation's own edges, on a stream of 2 s fragments.
TEST(SimpleStreamSelectorTest, SimulationEdges) {
    struct Case {
        const char* name;
        uint32_t bitrate;
        uint32_t bandwidth;
        uint32_t bufferedMs;  // 0: empty buffer
        const char* totalBufferSize;
        int32_t verdict;
    } cases[] = {
        {"empty buffer, faster network", 999, 1000, 0, "", 1},
        {"empty buffer, equal network", 1000, 1000, 0, "", 0},
        {"11184 ms of buffer is too little", 3000, 100000, 20000, "4194304", 0},
        {"12000 ms fits", 2796, 100000, 20000, "4194304", 1},
        {"unknown throughput", 1000, 1, 20000, "", 2},
        {"slow network drains the buffer", 4000, 1000, 20000, "", 0},
        {"fast network holds", 1000, 4000, 20000, "", 1},
        {"no bitrate is never sustainable", 0, 4000, 20000, "", 0},
    };
    for (const Case& c : cases) {
        StreamSelectorFixture f;
        f.h.config->values["totalBufferSize"] = c.totalBufferSize;
        f.create();
        SimStream stream(1, c.bitrate, fragments(c.bitrate, 300));
        auto holder = std::make_shared<SimStream>(stream);
        SimTrackBuffer buffer(2, MEDIA_VIDEO);
        auto bufferHolder = std::make_shared<SimTrackBuffer>(buffer);
        StreamSelectorFixture::fill(*bufferHolder, 0, c.bufferedMs, c.bitrate);
        uint64_t freeBytes = 8 * 1024 * 1024;
        std::deque<uint32_t> sizes;
        const SimpleStreamSelector::SimulationResult r =
            f.selector->simulate(c.bandwidth, 0, TimeValue::ZERO, 1.0, c.bufferedMs, *bufferHolder, *holder,
                                 freeBytes, 90000, sizes);
        EXPECT_EQ(c.verdict, r.verdict) << c.name;
    }
}

TEST(SimpleStreamSelectorTest, SimulationWatermarksAndFullBuffer) {
    StreamSelectorFixture f;
    f.create();
    auto stream = std::make_shared<SimStream>(1, 2000, fragments(2000, 300));
    auto buffer = std::make_shared<SimTrackBuffer>(2, MEDIA_VIDEO);
    // 4 s buffered (below the 6 s lowest watermark) and a network that keeps
    // up: the first iteration may dip, the run holds.
    StreamSelectorFixture::fill(*buffer, 0, 4000, 2000);
    uint64_t freeBytes = 8 * 1024 * 1024;
    std::deque<uint32_t> sizes;
    EXPECT_EQ(
        1,
        f.selector->simulate(4000, 0, TimeValue::ZERO, 1.0, 4000, *buffer, *stream, freeBytes, 60000, sizes)
            .verdict);
    // 2 s buffered on a slow network: one fragment played leaves less than one second.
    StreamSelectorFixture::fill(*buffer, 0, 2000, 2000);
    freeBytes = 8 * 1024 * 1024;
    sizes.clear();
    EXPECT_EQ(
        0,
        f.selector->simulate(1000, 0, TimeValue::ZERO, 1.0, 2000, *buffer, *stream, freeBytes, 60000, sizes)
            .verdict);
    // A full media buffer takes no bytes until playback has freed more than
    // 262144: 100000-byte fragments, so two played fragments are not enough.
    auto small = std::make_shared<SimStream>(2, 400, fragments(400, 300));
    StreamSelectorFixture::fill(*buffer, 0, 20000, 400);
    freeBytes = 0;
    sizes.clear();
    const auto full =
        f.selector->simulate(100000, 0, TimeValue::ZERO, 1.0, 20000, *buffer, *small, freeBytes, 6000, sizes);
    EXPECT_EQ(1, full.verdict);
    EXPECT_EQ(16000, full.endLevel);
    freeBytes = 0;
    sizes.clear();
    EXPECT_EQ(
        20000,
        f.selector->simulate(100000, 0, TimeValue::ZERO, 1.0, 20000, *buffer, *small, freeBytes, 8000, sizes)
            .endLevel)
        << "the third played fragment passes the mark";
    // With latency the first download step is shorter by the latency.
    freeBytes = 8 * 1024 * 1024;
    sizes.clear();
    const auto late = f.selector->simulate(2000, 500, TimeValue::ZERO, 1.0, 20000, *buffer, *stream,
                                           freeBytes, 2000, sizes);
    freeBytes = 8 * 1024 * 1024;
    sizes.clear();
    const auto prompt =
        f.selector->simulate(2000, 0, TimeValue::ZERO, 1.0, 20000, *buffer, *stream, freeBytes, 2000, sizes);
    EXPECT_EQ(18000, late.endLevel) << "1500 ms of 2000 kbit/s is less than one fragment";
    EXPECT_EQ(20000, prompt.endLevel);
    EXPECT_EQ(2000, prompt.fragmentTime) << "500000 bytes at 2000 kbit/s";
}

TEST(SimpleStreamSelectorTest, PrebufferSearch) {
    StreamSelectorFixture f;
    f.create();
    auto stream = std::make_shared<SimStream>(1, 1000, fragments(1000, 300));
    auto buffer = std::make_shared<SimTrackBuffer>(2, MEDIA_VIDEO);
    StreamSelectorFixture::fill(*buffer, 0, 4000, 1000);
    // Every trial holds (fast network): the start level.
    EXPECT_EQ(5000u, f.selector->searchPrebufferTarget(8000, TimeValue::ZERO, *buffer, *stream,
                                                       8 * 1024 * 1024, 108000000, 5000));
    // No trial holds (slow network): the upper bound.
    EXPECT_EQ(60000u, f.selector->searchPrebufferTarget(300, TimeValue::ZERO, *buffer, *stream,
                                                        8 * 1024 * 1024, 108000000, 5000));
    // A run holds only when the start level reaches the stream's end at
    // 32500 ms (no bytes arrive at 2 kbit/s): the search finds exactly that
    // level, so it was its first trial, halfway between 5000 and 60000.
    std::vector<SimFragment> list = fragments(1000, 14);
    list.push_back(SimFragment{500, 62500});
    auto ending = std::make_shared<SimStream>(2, 1000, list);
    EXPECT_EQ(32500u, f.selector->searchPrebufferTarget(2, TimeValue::ZERO, *buffer, *ending, 8 * 1024 * 1024,
                                                        108000000, 5000));
    // Nothing to search: the upper bound.
    EXPECT_EQ(60000u, f.selector->searchPrebufferTarget(8000, TimeValue::ZERO, *buffer, *stream,
                                                        8 * 1024 * 1024, 108000000, 58500));
}

// Playing on 1000 kbit/s of 2 s fragments with the network dropping, then
// recovering: down at once, up again only after the lock period.
TEST(SimpleStreamSelectorTest, DownswitchLocksUpswitchesForFifteenSecondsOfMedia) {
    StreamSelectorFixture f;
    f.throughput(800);
    f.create();
    f.buffered(80000, 20000, 20000);
    f.select(0, 80000);  // start-up
    f.audio->current = 2;
    f.video->current = 2;  // 2000 kbit/s
    // 100 s is the next fragment time of the video track.
    StreamSelectorFixture::Out out = f.select(1.0, 80000, 2);
    EXPECT_EQ(1, out.result);
    EXPECT_EQ(20, out.streamId) << "down to 500";
    EXPECT_EQ(1, out.sustainability);
    f.video->current = 0;

    f.throughput(20000);
    struct Step {
        uint64_t playMs;
        uint32_t levelMs;
        int32_t streamId;
    } steps[] = {
        {94000, 20000, 20},   // next fragment at 114 s: locked
        {95000, 20000, 20},   // 115 s: still locked
        {96000, 14000, 20},   // 110 s, locked anyway
        {102000, 14000, 20},  // 116 s but the buffer is at the low watermark or below
        {102000, 16000, 21},  // 118 s with 16 s: one step up
    };
    for (const Step& s : steps) {
        f.buffered(s.playMs, s.levelMs, s.levelMs);
        out = f.select(1.0, s.playMs, 2);
        EXPECT_EQ(s.streamId, out.streamId) << s.playMs << " " << s.levelMs;
        EXPECT_EQ(1, out.result);
    }
    bool blocked = true;
    f.selector->isUpswitchBlocked(blocked);
    EXPECT_FALSE(blocked);
}

TEST(SimpleStreamSelectorTest, HoldDownswitchKeepsTheStream) {
    for (const char* probing : {"false", "true"}) {
        StreamSelectorFixture f;
        f.h.config->values["allowBitrateProbingUnknownLocation"] = probing;
        f.throughput(600);
        f.create();
        f.buffered(80000, 20000, 20000);
        f.select(0, 80000);
        f.audio->current = 2;
        f.video->current = 3;
        const StreamSelectorFixture::Out out = f.select(1.0, 80000, 2, 1);
        EXPECT_EQ(23, out.streamId) << probing;
        EXPECT_EQ(std::string(probing) == "true" ? 2 : 0, out.sustainability) << probing;
        EXPECT_GT(out.expectedRebuffers, 0u) << probing;
    }
}

TEST(SimpleStreamSelectorTest, AudioDoesNotChangeWhilePlaying) {
    StreamSelectorFixture f;
    f.throughput(100000);
    f.create();
    f.buffered(0, 20000, 20000);
    f.select(0, 0);
    f.audio->current = 0;
    f.video->current = 1;
    const StreamSelectorFixture::Out out = f.select(1.0, 0, 1);
    EXPECT_EQ(10, out.streamId);
}

TEST(SimpleStreamSelectorTest, SkipScanJumpsToTheHighestSustainable) {
    StreamSelectorFixture f;
    f.h.config->values["skipBitrateInUpswitch"] = "true";
    f.throughput(3000);
    f.create();
    f.buffered(0, 20000, 20000);
    f.select(0, 0);
    f.audio->current = 0;
    f.video->current = 0;
    StreamSelectorFixture::Out out = f.select(1.0, 0, 2);
    EXPECT_EQ(22, out.streamId) << "2000 kbit/s, two steps at once";
    EXPECT_EQ(1, out.result);
    bool blocked = false;
    f.selector->isUpswitchBlocked(blocked);
    EXPECT_TRUE(blocked);
    // At or below the skip watermark the normal one-step rule applies.
    f.buffered(0, 8000, 8000);
    out = f.select(1.0, 0, 2);
    EXPECT_EQ(21, out.streamId);
}

TEST(SimpleStreamSelectorTest, ZeroBitrateStreamIsNeverSelected) {
    StreamSelectorFixture f({0, 1000, 2000}, {0, 64});
    f.throughput(5000);
    f.create();
    f.buffered(0, 0, 0);
    StreamSelectorFixture::Out out = f.select(0, 0);
    EXPECT_NE(20, out.streamId);
    out = f.select(0, 0, 1);
    EXPECT_EQ(11, out.streamId);
    f.audio->current = 1;
    f.video->current = 1;
    f.throughput(100);
    f.buffered(0, 20000, 20000);
    out = f.select(1.0, 0, 2);
    EXPECT_EQ(21, out.streamId) << "the walk down stops above the stream without a bitrate";
}

}  // namespace
}  // namespace ase
}  // namespace quorvex

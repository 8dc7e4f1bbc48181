// A media track's own rules: walking and filtering its streams, its buffer
// level, the played fragments it lets go and the engine's logger switches.
#include <gtest/gtest.h>

#include "AseConfig.h"
#include "LogRecorder.h"
#include "MapConfig.h"
#include "MediaTrack.h"
#include "TraceArea.h"
#include "TrackNeighbours.h"

using namespace quorvex;
using namespace quorvex::ase;

namespace {

constexpr int32_t PROFILE_A = 2;
constexpr int32_t PROFILE_B = 6;

struct StreamShape {
    int32_t bitrate;
    int32_t profile;
    int32_t width, height;
};

struct TrackFixture {
    explicit TrackFixture(const std::vector<StreamShape>& shapes,
                          const std::map<std::string, std::string>& params = {}) {
        config->values = params;
        auto manifest = std::make_shared<Manifest>();
        manifestTrack = std::make_shared<ManifestTrack>(manifest);
        manifestTrack->type = ManifestTrack::VIDEO;
        for (const StreamShape& shape : shapes) {
            auto stream = std::make_shared<ManifestStream>(manifestTrack);
            stream->nominalBitrate = shape.bitrate;
            stream->contentProfile = shape.profile;
            stream->width = shape.width;
            stream->height = shape.height;
            stream->mimeType.parse("video/x-qvrx-mp4");
            stream->streamKey = "s" + std::to_string(shape.bitrate);
            manifestTrack->streams.push_back(stream);
        }
        result = MediaTrack::create(presentation, manifestTrack, sink, 0, 1, pool, nullptr, selector, config,
                                    track);
    }
    std::vector<bool> enabled() const {
        std::vector<bool> out;
        for (size_t i = 0; i < track->getStreamCount(); ++i) out.push_back(track->getStream(i)->isEnabled());
        return out;
    }
    std::shared_ptr<MediaFragment> fragment(uint32_t startMs, uint32_t durationMs, uint32_t size = 4096) {
        std::shared_ptr<MediaFragment> f;
        MediaFragment::create(0, 1, TimeValue(startMs, 1000),
                              MediaFragmentInfo(TimeValue(durationMs, 1000), size), track->getStream(0),
                              presentation, sink, 4096, false, ByteRange{0, int64_t(size) - 1}, false, f);
        return f;
    }

    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<ManifestTrack> manifestTrack;
    std::shared_ptr<BlockRecordingSink> sink = std::make_shared<BlockRecordingSink>();
    std::shared_ptr<HeapBlockPool> pool = std::make_shared<HeapBlockPool>();
    std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
    std::shared_ptr<TestLocationSelector> selector = std::make_shared<TestLocationSelector>();
    std::shared_ptr<MediaTrack> track;
    int result = 0;
};

const std::vector<StreamShape> THREE = {
    {235, PROFILE_A, 1280, 720}, {560, PROFILE_A, 960, 540}, {1050, PROFILE_B, 1280, 720}};

TEST(MediaTrackTest, TrackWithoutUsableStreamsFails) {
    TrackFixture none({});
    EXPECT_EQ(-207, none.result);
    ASSERT_TRUE(none.track);
    EXPECT_EQ(-1, none.track->streamsBegin().index);
    EXPECT_EQ(0, none.track->streamsEnd().index);

    auto manifest = std::make_shared<Manifest>();
    auto manifestTrack = std::make_shared<ManifestTrack>(manifest);
    auto stream = std::make_shared<ManifestStream>(manifestTrack);
    stream->mimeType.parse("text/unknown");
    manifestTrack->streams.push_back(stream);
    std::shared_ptr<MediaTrack> track;
    EXPECT_EQ(-207, MediaTrack::create(std::weak_ptr<IPresentationLink>(), manifestTrack, nullptr, 0, 0,
                                       std::make_shared<HeapBlockPool>(), nullptr, nullptr,
                                       std::make_shared<MapConfig>(), track));
}

TEST(MediaTrackTest, WalksEnabledStreams) {
    TrackFixture f(THREE, {{"supportVideoSeamlessSwitch", "false"}});
    ASSERT_EQ(0, f.result);
    f.track->enableStreams({0, 2});
    struct Step {
        int32_t from;
        bool forward;
        int32_t to;
    };
    for (const Step& s : {Step{0, true, 2}, Step{2, false, 0}, Step{2, true, 3}, Step{0, false, -1}}) {
        ITrackInfo::StreamIterator it{f.track, s.from};
        s.forward ? f.track->nextStream(it) : f.track->previousStream(it);
        EXPECT_EQ(s.to, it.index) << s.from << (s.forward ? " forward" : " back");
    }
    // Without seamless switching only the nearest enabled stream counts,
    // and it must have the same picture size.
    f.track->enableStreams({0, 1, 2});
    EXPECT_FALSE(f.track->hasNextStream({f.track, 0}));
    f.track->enableStreams({0, 2});
    EXPECT_TRUE(f.track->hasNextStream({f.track, 0}));
    EXPECT_TRUE(f.track->streamIteratorsEqual({f.track, -1}, {f.track, 3}));
    EXPECT_FALSE(f.track->streamIteratorsEqual({f.track, 1}, {f.track, 3}));
    EXPECT_FALSE(f.track->streamAt({f.track, 3}));
}

TEST(MediaTrackTest, EnablesListedStreams) {
    const std::vector<StreamShape> four = {THREE[0], THREE[1], THREE[2], {3000, PROFILE_B, 1920, 1080}};
    struct Case {
        std::vector<uint32_t> list;
        std::vector<bool> enabled;
    };
    for (const Case& c : {Case{{2, 0}, {true, false, true, false}}, Case{{7}, {false, false, false, false}},
                          Case{{0}, {true, false, false, false}}, Case{{}, {true, true, true, true}}}) {
        TrackFixture f(four);
        f.track->enableStreams(c.list);
        EXPECT_EQ(c.enabled, f.enabled()) << ::testing::PrintToString(c.list);
    }
}

TEST(MediaTrackTest, BitrateRangesWithoutUpperLimit) {
    const uint32_t NO_LIMIT = BitrateRange::noUpperLimit;
    struct Case {
        const char* name;
        std::vector<BitrateRange> ranges;
        std::vector<bool> enabled;
        bool errorLine;
    };
    const Case cases[] = {
        // "No limit" is the largest bitrate, not a negative one that would
        // shut out every stream.
        {"no upper limit", {{0, NO_LIMIT, PROFILE_A}}, {true, true, false}, false},
        {"floor without upper limit", {{500, NO_LIMIT, PROFILE_A}}, {false, true, false}, false},
        {"two profiles", {{0, 300, PROFILE_A}, {1000, NO_LIMIT, PROFILE_B}}, {true, false, true}, false},
        {"nothing inside", {{0, 100, PROFILE_A}}, {true, true, true}, true},
    };
    for (const Case& c : cases) {
        TrackFixture f(THREE);
        std::vector<std::shared_ptr<BitrateRange>> ranges;
        for (const BitrateRange& r : c.ranges) ranges.push_back(std::make_shared<BitrateRange>(r));
        f.config->values["logger.MediaPresentationLog"] = "false";
        setLoggerLevels(*f.config);
        test::ScopedRecordingSink log;
        f.track->setBitrateRanges(ranges);
        EXPECT_EQ(c.enabled, f.enabled()) << c.name;
        // Error reports do not depend on the logger's switch.
        EXPECT_EQ(
            c.errorLine ? "MediaPresentationLog: provided invalid bitrate ranges. enable all streams\n" : "",
            log->joined(TRACE_STREAMINGMANAGER))
            << c.name;
        // An empty list changes nothing.
        f.track->enableStreams({1});
        f.track->setBitrateRanges({});
        EXPECT_EQ((std::vector<bool>{false, true, false}), f.enabled()) << c.name;
    }
    setLoggerLevels(MapConfig());
}

TEST(MediaTrackTest, EngineLoggersAreListed) {
    std::vector<std::string> names;
    for (const auto& logger : configLoggerList()) names.push_back(logger.first);
    for (const char* name : {"MediaPresentationLog", "MediaStreamLog", "MediaFragmentLog",
                             "HttpRequestManager", "BaseTrackDownloader", "IsoMediaFile"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
    MapConfig config;
    config.values = {{"logger.default", "false"}, {"logger.MediaStreamLog", "true"}};
    setLoggerLevels(config);
    for (const auto& logger : configLoggerList())
        EXPECT_EQ(std::string(logger.first) == "MediaStreamLog", *logger.second) << logger.first;
    config.values = {{"logger.default", "FALSE"}};
    setLoggerLevels(config);
    for (const auto& logger : configLoggerList()) EXPECT_TRUE(*logger.second) << logger.first;
}

TEST(MediaTrackTest, BufferLevel) {
    struct Case {
        const char* name;
        uint32_t playbackMs, streamingMs, pendingMs;
        bool complete;
        uint32_t buffered, pending;
    };
    const Case cases[] = {
        {"ahead", 10000, 30000, 4000, false, 16000, 4000},
        {"mostly pending", 10000, 30000, 25000, false, 0, 25000},
        {"behind playback", 30000, 10000, 0, false, 0, 0},
        // A finished track whose queue has played out holds everything up to
        // its streaming position; no sentinel start time adds a second.
        {"complete, queue played out", 30000, 30000, 0, true, 30000, 0},
    };
    for (const Case& c : cases) {
        TrackFixture f(THREE);
        if (c.pendingMs) f.track->appendFragment(f.fragment(c.streamingMs - c.pendingMs, c.pendingMs));
        if (c.complete) f.track->fragmentDelivered(TimeValue::ZERO, 0, true);
        f.track->setStreamingPosition(TimeValue(c.streamingMs, 1000));
        f.track->setPlaybackPosition(TimeValue(c.playbackMs, 1000));
        uint32_t buffered = 1, pending = 1;
        f.track->getBufferLevel(buffered, pending);
        EXPECT_EQ(c.buffered, buffered) << c.name;
        EXPECT_EQ(c.pending, pending) << c.name;
        EXPECT_EQ(c.complete ? 1u : 0u, f.sink->ends.size()) << c.name;
    }
}

TEST(MediaTrackTest, ReleasesPlayedFragments) {
    struct Case {
        uint32_t playedMs;
        size_t left;
    };
    for (const Case& c : {Case{4000, 1}, Case{3900, 2}, Case{10000, 1}}) {
        TrackFixture f(THREE);
        auto pool = std::make_shared<HeapBlockPool>();
        std::vector<std::shared_ptr<MediaFragment>> fragments = {
            f.fragment(0, 2000, 100), f.fragment(2000, 2000, 200), f.fragment(4000, 2000, 400)};
        for (const auto& fragment : fragments) f.track->appendFragment(fragment);
        for (size_t i = 0; i < 2; ++i) {
            std::shared_ptr<AseBuffer> block;
            HeapBuffer::create(4096, block);
            block->end = fragments[i]->getSummary().size;
            fragments[i]->bufferReceived(block, 0);
        }
        const auto view = f.track->getTrackBufferInfo();
        EXPECT_EQ(3u, f.track->getQueuedFragmentCount());
        EXPECT_EQ(700u, f.track->getQueuedBytes());
        f.track->setPlaybackPosition(TimeValue(c.playedMs, 1000));
        EXPECT_EQ(c.left, f.track->getQueuedFragmentCount()) << c.playedMs;
        EXPECT_EQ(c.left == 1 ? 400u : 600u, f.track->getQueuedBytes()) << c.playedMs;
        EXPECT_EQ(c.left == 1 ? TimeValue(4000, 1000) : TimeValue(2000, 1000), view->getStartTime());
        EXPECT_TRUE(view->fragmentIteratorsEqual({view, -1}, {view, 5}));
        EXPECT_FALSE(view->fragmentIteratorsEqual({view, 0}, {view, c.left == 1 ? 1 : 5}));
        EXPECT_EQ(0u, view->fragmentAt({view, 7}).size);
    }
    TrackFixture empty(THREE);
    const auto view = empty.track->getTrackBufferInfo();
    EXPECT_TRUE(view->isEmpty());
    EXPECT_EQ(TimeValue::INVALID, view->getStartTime());
    EXPECT_TRUE(view->fragmentIteratorsEqual(view->fragmentsBegin(), view->fragmentsEnd()));
    EXPECT_EQ(0, empty.track->getPlaybackBitrate());
}

}  // namespace

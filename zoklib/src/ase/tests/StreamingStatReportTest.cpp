// The two-second statistics report: what it reads of real tracks, the
// network monitor and the pool, what it feeds the streaming statistics, and
// the order of the two reporter calls.
#include <gtest/gtest.h>

#include "IPersistentStore.h"
#include "MapConfig.h"
#include "MediaTrack.h"
#include "NetworkMonitor.h"
#include "RecordingStreamingReporter.h"
#include "SimpleStreamingStatistics.h"
#include "StreamingStatReport.h"
#include "StubLocationSetMonitor.h"
#include "TrackNeighbours.h"

using namespace quorvex;
using namespace quorvex::ase;

namespace {

struct Neighbours {
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<BlockRecordingSink> sink = std::make_shared<BlockRecordingSink>();
    std::shared_ptr<HeapBlockPool> pool = std::make_shared<HeapBlockPool>();
    std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
    std::shared_ptr<TestLocationSelector> selector = std::make_shared<TestLocationSelector>();

    // A track of one 1050 kbit/s stream whose queue holds one fragment of
    // queuedBytes, streamed up to streamedMs and played to playedMs.
    std::shared_ptr<MediaTrack> track(ManifestTrack::Type type, int32_t index, uint32_t queuedBytes,
                                      uint32_t streamedMs, uint32_t playedMs) {
        auto manifestTrack = std::make_shared<ManifestTrack>(std::make_shared<Manifest>());
        manifestTrack->type = type;
        auto stream = std::make_shared<ManifestStream>(manifestTrack);
        stream->nominalBitrate = 1050;
        stream->mimeType.parse(type == ManifestTrack::VIDEO ? "video/x-qvrx-mp4" : "audio/mp4");
        stream->streamKey = "s" + std::to_string(index);
        manifestTrack->streams.push_back(stream);
        std::shared_ptr<MediaTrack> out;
        EXPECT_EQ(0, MediaTrack::create(presentation, manifestTrack, sink, 0, index, pool, nullptr, selector,
                                        config, out));
        std::shared_ptr<MediaFragment> fragment;
        MediaFragment::create(0, index, TimeValue(streamedMs - 2000, 1000),
                              MediaFragmentInfo(TimeValue(2000, 1000), queuedBytes), out->getStream(0),
                              presentation, sink, 4096, false, ByteRange{0, int64_t(queuedBytes) - 1}, false,
                              fragment);
        out->appendFragment(fragment);
        out->setStreamingPosition(TimeValue(streamedMs, 1000));
        out->setPlaybackPosition(TimeValue(playedMs, 1000));
        return out;
    }
};

std::shared_ptr<ManifestServingLocation> location(const std::string& id) {
    auto l = std::make_shared<ManifestServingLocation>();
    l->id = id;
    l->level = 1;
    return l;
}

TEST(StreamingStatReportTest, ReportsEveryTrackAndTheLocation) {
    struct Case {
        const char* name;
        bool videoFirst;
    };
    // Whatever the track order, the audio bytes come first in the status.
    for (const Case& c : {Case{"video, audio", true}, Case{"audio, video", false}}) {
        SCOPED_TRACE(c.name);
        Neighbours n;
        n.pool->available = 100;
        const auto video = n.track(ManifestTrack::VIDEO, 0, 2000000, 30000, 12000);
        const auto audio = n.track(ManifestTrack::AUDIO, 1, 300000, 20000, 12000);

        auto networkMonitor = NetworkMonitor::create(n.config, nullptr, {location("far")}, nullptr, "");
        auto near = std::make_shared<quorvex::test::StubLocationSetMonitor>("near", 4200, 0.75);
        near->meanConnectTime = 35;
        networkMonitor->setCurrentMonitor(near);
        auto statistics = std::make_shared<SimpleStreamingStatistics>();
        auto reporter = std::make_shared<quorvex::test::RecordingStreamingReporter>();

        StatReportSources sources;
        sources.tracks = c.videoFirst ? std::vector<std::shared_ptr<MediaTrack>>{video, audio}
                                      : std::vector<std::shared_ptr<MediaTrack>>{audio, video};
        sources.playbackPosition = TimeValue(12000, 1000);
        sources.selectorValue = 500;
        sources.throughput = 4200;
        sources.throughputValue = 750;
        sources.locationName = "near";
        sources.networkMonitor = networkMonitor;
        sources.statistics = statistics;
        sources.pool = n.pool;
        sources.reporter = reporter;
        const auto report = sendStatReport(sources);

        ASSERT_EQ(2u, reporter->calls.size());
        const base::Variant& status = reporter->calls[0];
        EXPECT_EQ("streamingStatus", status["call"].string());
        EXPECT_EQ(300000, status["audioQueuedBytes"].integer());
        EXPECT_EQ(2000000, status["videoQueuedBytes"].integer());
        EXPECT_EQ(500, status["selectorValue"].integer());
        EXPECT_EQ(4200, status["throughput"].integer());
        EXPECT_EQ("statReport", reporter->calls[1]["call"].string());
        ASSERT_EQ(1u, reporter->reports.size());
        EXPECT_EQ(report, reporter->reports[0]);

        EXPECT_EQ(12000u, report->playbackPositionMs);
        ASSERT_TRUE(report->locationStat);
        EXPECT_EQ(4200u, report->locationStat->throughput);
        EXPECT_EQ(750u, report->locationStat->throughputValue);
        EXPECT_EQ(35u, report->locationStat->monitorValue);
        EXPECT_EQ("near", report->locationStat->locationName);

        ASSERT_EQ(2u, report->mediaStats.size());
        for (size_t i = 0; i < 2; ++i) {
            const StreamingMediaStat& stat = *report->mediaStats[i];
            const bool isVideo = (i == 0) == c.videoFirst;
            EXPECT_EQ(isVideo ? 1 : 0, stat.mediaType);
            EXPECT_EQ(isVideo ? 2000000u : 300000u, stat.queuedBytes);
            EXPECT_EQ(isVideo ? 30000u : 20000u, stat.streamingPositionMs);
            EXPECT_EQ(100u * 4096u, stat.freeBufferBytes);
            uint32_t buffered = 0, pending = 0;
            (isVideo ? video : audio)->getBufferLevel(buffered, pending);
            EXPECT_EQ(buffered, stat.bufferedMs);
            EXPECT_EQ(pending, stat.pendingMs);
        }
        // The statistics now know both tracks' ends and the position: the
        // level is the shorter track's lead.
        EXPECT_EQ(8000u, statistics->getBufferLevel());
        EXPECT_EQ(20000u, statistics->getMinimumBufferEnd());
    }
}

TEST(StreamingStatReportTest, WideValuesSaturate) {
    Neighbours n;
    n.pool->blockSize = 131072;
    n.pool->available = 1L << 20;
    StatReportSources sources;
    sources.tracks = {n.track(ManifestTrack::VIDEO, 0, 4096, 4000, 0)};
    sources.pool = n.pool;
    sources.selectorValue = uint64_t(1) << 40;
    auto reporter = std::make_shared<quorvex::test::RecordingStreamingReporter>();
    sources.reporter = reporter;
    const auto report = sendStatReport(sources);
    EXPECT_EQ(0xFFFFFFFF, reporter->calls.at(0)["selectorValue"].integer());
    ASSERT_EQ(1u, report->mediaStats.size());
    EXPECT_EQ(0xFFFFFFFFu, report->mediaStats[0]->freeBufferBytes);
}

TEST(StreamingStatReportTest, WithoutTracksOrMonitorTheReportIsEmpty) {
    auto reporter = std::make_shared<quorvex::test::RecordingStreamingReporter>();
    auto statistics = std::make_shared<SimpleStreamingStatistics>();
    StatReportSources sources;
    sources.reporter = reporter;
    sources.statistics = statistics;
    const auto report = sendStatReport(sources);
    EXPECT_TRUE(report->mediaStats.empty());
    ASSERT_TRUE(report->locationStat);
    EXPECT_EQ("", report->locationStat->locationName);
    ASSERT_EQ(2u, reporter->calls.size());
    EXPECT_EQ(0, reporter->calls[0]["audioQueuedBytes"].integer());
    EXPECT_EQ(0, reporter->calls[0]["throughput"].integer());
}

}  // namespace

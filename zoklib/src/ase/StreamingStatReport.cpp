#include "StreamingStatReport.h"

#include <algorithm>
#include <limits>

#include "IMediaBufferPool.h"
#include "INetworkMonitor.h"
#include "IStreamingReporter.h"
#include "IStreamingStatistics.h"
#include "MediaTrack.h"

namespace quorvex {
namespace ase {

namespace {

uint32_t saturated(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

int32_t saturatedSigned(uint32_t value) {
    return static_cast<int32_t>(std::min<uint32_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::shared_ptr<StreamingStatReport> sendStatReport(const StatReportSources& sources) {
    auto report = std::make_shared<StreamingStatReport>();
    auto location = std::make_shared<LocationStat>();
    location->throughput = sources.throughput;
    location->throughputValue = sources.throughputValue;
    location->locationName = sources.locationName;
    if (sources.networkMonitor)
        if (const auto monitor = sources.networkMonitor->currentMonitor()) {
            uint32_t variance = 0;
            monitor->connectTimeStats(location->monitorValue, variance);
        }
    report->locationStat = location;
    report->playbackPositionMs = sources.playbackPosition.isValid() ? sources.playbackPosition.ms() : 0;

    const std::shared_ptr<MediaTrack> first = sources.tracks.empty() ? nullptr : sources.tracks.front();
    if (sources.statistics && first) sources.statistics->setPlaybackPosition(sources.playbackPosition);

    uint32_t audioQueued = 0, videoQueued = 0;
    const uint32_t blockSize = sources.pool ? sources.pool->getBlockSize() : 0;
    for (const std::shared_ptr<MediaTrack>& track : sources.tracks) {
        if (!track) continue;
        auto stat = std::make_shared<StreamingMediaStat>();
        track->getBufferLevel(stat->bufferedMs, stat->pendingMs);
        stat->mediaType = static_cast<int32_t>(track->getMediaType());
        stat->queuedBytes = track->getQueuedBytes();
        // Only video counts as video; every other type shares the audio figure.
        (stat->mediaType == 1 ? videoQueued : audioQueued) = stat->queuedBytes;
        if (sources.pool)
            stat->freeBufferBytes =
                saturated(uint64_t(sources.pool->getFreeBlockCount(stat->mediaType)) * blockSize);
        const TimeValue& streaming = track->getStreamingPosition();
        if (sources.statistics)
            sources.statistics->setTrackBufferEnd(static_cast<uint32_t>(track->getTrackIndex()), streaming);
        stat->playbackBitrate = track->getPlaybackBitrate();
        stat->currentBitrate = track->getCurrentStreamBitrate();
        stat->streamingPositionMs = streaming.isValid() ? streaming.ms() : 0;
        report->mediaStats.push_back(stat);
    }

    if (sources.reporter) {
        sources.reporter->streamingStatus(saturatedSigned(audioQueued), saturatedSigned(videoQueued),
                                          saturated(sources.selectorValue), location->throughput);
        sources.reporter->statReport(report);
    }
    return report;
}

}  // namespace ase
}  // namespace quorvex

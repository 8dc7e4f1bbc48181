#ifndef QUORVEX_ASE_STREAMINGSTATREPORT_H
#define QUORVEX_ASE_STREAMINGSTATREPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TimeValue.h"

namespace quorvex {
namespace ase {

class IMediaBufferPool;
class INetworkMonitor;
class IStreamingReporter;
class IStreamingStatistics;
class MediaTrack;

// One track's share of a statistics report.
struct StreamingMediaStat {
    int32_t mediaType = -1;
    int32_t playbackBitrate = 0;
    int32_t currentBitrate = 0;
    uint64_t streamingPositionMs = 0;
    uint32_t bufferedMs = 0;
    uint32_t pendingMs = 0;
    // Bytes of the track's fragment queue.
    uint32_t queuedBytes = 0;
    // Free bytes of the pool of the track's media type.
    uint32_t freeBufferBytes = 0;
};

// The location the session downloads from, as the network monitor sees it.
struct LocationStat {
    // The presentation's throughput estimate in kbit/s and its second value
    // (the predictor's confidence in thousandths).
    uint32_t throughput = 0;
    uint64_t throughputValue = 0;
    // Mean connect time of the current location-set monitor, ms.
    uint32_t monitorValue = 0;
    std::string locationName;
};

// What the session reports of itself every two seconds while it streams.
// Plain data, built and handed on; nobody keeps it in the engine.
struct StreamingStatReport {
    uint64_t playbackPositionMs = 0;
    std::vector<std::shared_ptr<StreamingMediaStat>> mediaStats;
    std::shared_ptr<LocationStat> locationStat;
};

// What one report is made of: the presentation's tracks in track order (the
// first one's playback position is the report's), its latest selector value
// and throughput estimate, and the services the report is read from and sent
// to. Empty services are skipped.
struct StatReportSources {
    std::vector<std::shared_ptr<MediaTrack>> tracks;
    TimeValue playbackPosition = TimeValue::ZERO;
    // Passed on saturated at 32 bits.
    uint64_t selectorValue = 0;
    uint32_t throughput = 0;
    uint64_t throughputValue = 0;
    std::string locationName;
    // Its current location-set monitor gives the mean connect time.
    std::shared_ptr<INetworkMonitor> networkMonitor;
    std::shared_ptr<IStreamingStatistics> statistics;
    std::shared_ptr<IMediaBufferPool> pool;
    std::shared_ptr<IStreamingReporter> reporter;
};

// Builds one report, feeds the streaming statistics with the playback and
// streaming positions, then tells the reporter `streamingStatus` and
// `statReport`, in that order. The report is also returned. (Inside the
// presentation, whose own member has this name, call it as ase::sendStatReport.)
std::shared_ptr<StreamingStatReport> sendStatReport(const StatReportSources& sources);

}  // namespace ase
}  // namespace quorvex

#endif

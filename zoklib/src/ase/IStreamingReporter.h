#ifndef QUORVEX_ASE_ISTREAMINGREPORTER_H
#define QUORVEX_ASE_ISTREAMINGREPORTER_H

#include <cstdint>
#include <memory>
#include <string>

#include "TimeValue.h"

namespace quorvex {
namespace ase {

class ILocationSetMonitor;
struct StreamingStatReport;

// What the streaming engine reports of a playback's streaming. The engine
// calls it from its request manager and downloader threads, times in ms;
// nothing is returned and nothing may fail. Streams are named by manifest
// number, track index and stream index.
class IStreamingReporter {
public:
    virtual ~IStreamingReporter() = default;

    virtual void headersReady(uint64_t contentDurationMs, uint32_t count) = 0;
    virtual void contentDurationChanged(uint64_t contentDurationMs) = 0;
    virtual void manifestSelected(uint32_t manifest) = 0;
    virtual void streamingStarted(int32_t first, int32_t second) = 0;
    virtual void skipStarted() = 0;
    virtual void bufferingComplete(uint32_t startPositionMs, int64_t initialBufferingMs,
                                   int32_t initialBandwidth, int32_t actualBandwidth) = 0;
    virtual void bufferingProgress(uint32_t target, uint32_t done) = 0;
    virtual void streamingFailure(uint32_t manifest, uint32_t track, uint32_t stream, int32_t code,
                                  int32_t value, const std::string& text) = 0;
    virtual void networkError(int32_t aseErrorCode, int32_t httpStatus) = 0;
    virtual void streamSelected(uint32_t manifest, uint32_t track, uint32_t stream, const TimeValue& position,
                                int32_t bandwidth, int32_t secondBandwidth) = 0;
    virtual void bufferLevelChanged(int32_t value, uint32_t track, const TimeValue& bufferedTo) = 0;
    virtual void bufferedBytesChanged(int32_t audioBytes, int32_t videoBytes) = 0;
    // With every statistics report (every 2 s while streaming): bytes queued
    // per media type, the selector's latest value and the throughput, kbit/s.
    virtual void streamingStatus(int32_t audioQueuedBytes, int32_t videoQueuedBytes, uint32_t selectorValue,
                                 uint32_t throughput) = 0;
    virtual void statReport(const std::shared_ptr<StreamingStatReport>& report) = 0;
    virtual void streamingObjectAttached(const std::shared_ptr<void>& object) = 0;
    virtual void cdnSelected(int32_t cdnId, const std::string& cdnName, int32_t rtt, int32_t bandwidth,
                             const std::string& cdnBandwidthData, const std::string& testReason,
                             const std::string& selectionReason, int32_t fastSelectionThreshold) = 0;
    virtual void audioTrackChangeRequested(const std::string& oldLanguage, int32_t oldChannels,
                                           const std::string& newLanguage, int32_t newChannels) = 0;
    virtual void audioTrackChangeCompleted() = 0;
    virtual void trackSwitchNotice(bool flag) = 0;
    virtual void connectionLimitChanged(uint32_t originalMax, uint32_t actualMax, uint32_t rtt) = 0;
    virtual void connectionCountSelected(uint32_t defaultCount, uint32_t selectedCount,
                                         uint32_t maxCount) = 0;
    virtual void videoBitrateSelectionCompleted() = 0;
    virtual void startupEvent(const std::string& name) = 0;
    virtual void pipelineDisabled() = 0;
    virtual void serverSelected(uint32_t serverId, const std::shared_ptr<ILocationSetMonitor>& monitor,
                                int32_t reason, int32_t bitrate) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif

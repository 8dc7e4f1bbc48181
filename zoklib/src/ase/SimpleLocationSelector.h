#ifndef QUORVEX_ASE_SIMPLELOCATIONSELECTOR_H
#define QUORVEX_ASE_SIMPLELOCATIONSELECTOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "IAseConfigParameter.h"
#include "ILocationSelector.h"
#include "IStreamingReporter.h"
#include "Manifest.h"
#include "MicroTime.h"

namespace quorvex {
namespace ase {

class INetworkMonitor;
class ServingStream;

// Network-error state of one stream.
struct NetworkErrorRecord {
    bool active = false;
    net::MicroTime firstErrorTime = net::MicroTime::INFINITE;
    int32_t lastError = 0;
    bool exhausted = false;
};

// Whether the selector has marked a serving location failed.
struct LocationRecord {
    bool failed = false;
};

// The last recorded choice for a stream.
struct ServerSelectionRecord {
    std::shared_ptr<IStreamingLocationSet> locationSet;
    int32_t serverId = 0;
    net::MicroTime time;
};

// The location selector: one serving stream per audio or video stream, a
// 500 ms reuse of each stream's last choice, the failure limits that end a
// playback, low-grade mode with hysteresis, and the selection reports.
class SimpleLocationSelector : public ILocationSelector,
                               public std::enable_shared_from_this<SimpleLocationSelector> {
public:
    // Builds the selector, stores it in `selector` and applies `manifest`; 0.
    static int32_t create(const std::shared_ptr<Manifest>& manifest,
                          const std::shared_ptr<IAseConfigParameter>& config,
                          const std::shared_ptr<IStreamingReporter>& reporter,
                          const std::shared_ptr<INetworkMonitor>& networkMonitor,
                          std::shared_ptr<ILocationSelector>& selector);

    int32_t selectLocation(const std::string& streamKey, std::shared_ptr<IStreamingLocationSet>& locationSet,
                           uint32_t audio) override;
    void addManifest(const std::shared_ptr<Manifest>& manifest) override;
    void setImmediateSelection(int32_t flag) override;
    void setPlaybackState(int32_t state) override;
    void updateBufferLevel(uint32_t bufferLevel, bool flag) override;
    bool isSelectionReported() override { return m_selectionReported; }
    bool isLowGradeMode() override { return m_lowGradeMode; }
    bool isLowGradeOrProbing() override { return m_lowGradeMode || m_probing; }

    // For the serving streams, levels and sets.
    void getPlaybackStates(int32_t& previous, int32_t& current) const;
    int32_t playbackState() const { return m_playbackState; }
    uint32_t bufferLevel() const { return m_bufferLevel; }
    uint32_t getLocationChangeCount() const { return m_locationChangeCount; }
    void setProbing(bool probing) { m_probing = probing; }
    void setSelectionReason(int32_t reason) { m_lastSelectionReason = reason; }
    void reportLocationStatus(const std::string& locationKey, int32_t status);
    std::shared_ptr<LocationRecord> getLocationRecord(const std::string& locationKey);
    void recordNetworkError(const std::string& streamKey, int32_t error);
    void clearNetworkErrors(const std::string& streamKey);
    void markStreamExhausted(const std::string& streamKey);
    void reportLocationSelection(uint32_t serverId, const std::string& serverName, int32_t rtt,
                                 int32_t bandwidth, const std::string& testReason,
                                 const std::string& selectionReason, int32_t threshold);

    // The serving stream of a stream key; empty when none.
    std::shared_ptr<ServingStream> servingStream(const std::string& streamKey) const {
        const auto found = m_servingStreams.find(streamKey);
        return found == m_servingStreams.end() ? nullptr : found->second;
    }
    // Read once at construction.
    uint32_t lowGradeModeEnterThreshold() const { return m_lowGradeModeEnterThreshold; }
    uint32_t lowGradeModeExitThreshold() const { return m_lowGradeModeExitThreshold; }
    uint32_t maxDomainFailureWaitDuration() const { return m_maxDomainFailureWaitDuration; }
    uint32_t maxAttemptsOnFailure() const { return m_maxAttemptsOnFailure; }
    bool exhaustAllLocationsForFailure() const { return m_exhaustAllLocationsForFailure; }

private:
    SimpleLocationSelector(const std::shared_ptr<IAseConfigParameter>& config,
                           const std::shared_ptr<IStreamingReporter>& reporter,
                           const std::shared_ptr<INetworkMonitor>& networkMonitor);

    void updateLocations(const std::shared_ptr<Manifest>& manifest);
    std::shared_ptr<IStreamingLocationSet> getCachedSelection(const std::string& streamKey,
                                                              std::shared_ptr<ServerSelectionRecord>& record);
    int32_t checkFailure(const ServingStream& stream);
    int32_t fail(int32_t code, const ServingStream& stream);
    void reportServerChange(const ServingStream& stream, const std::shared_ptr<IStreamingLocationSet>& set,
                            uint32_t serverId, int32_t reason);

    std::shared_ptr<IAseConfigParameter> m_config;
    std::shared_ptr<INetworkMonitor> m_networkMonitor;
    std::shared_ptr<IStreamingReporter> m_reporter;
    std::map<std::string, std::shared_ptr<ServingStream>> m_servingStreams;
    bool m_selectionReported = false;
    bool m_reselectPending = false;
    bool m_lowGradeMode = false;
    bool m_probing = false;
    int32_t m_previousPlaybackState = PLAYBACK_STOPPED;
    int32_t m_playbackState = PLAYBACK_STOPPED;
    uint32_t m_bufferLevel = 0;
    bool m_bufferFlag = false;
    uint32_t m_lowGradeModeEnterThreshold;
    uint32_t m_lowGradeModeExitThreshold;
    uint32_t m_maxNetworkErrorsDuringBuffering;
    uint32_t m_maxBufferingTimeAllowedWithNetworkError;
    uint32_t m_locationChangeCount = 0;
    uint32_t m_selectionChangeCount = 0;
    std::map<std::string, std::shared_ptr<LocationRecord>> m_locationRecords;
    const uint32_t m_selectionReuseWindow = 500;
    std::string m_lastVideoStreamKey;
    std::string m_lastAudioStreamKey;
    std::map<std::string, std::shared_ptr<ServerSelectionRecord>> m_serverSelections;
    int32_t m_lastSelectionReason = 0;
    uint32_t m_maxDomainFailureWaitDuration;
    uint32_t m_maxAttemptsOnFailure;
    bool m_exhaustAllLocationsForFailure;
    uint32_t m_failureCount = 0;
    bool m_failed = false;
    std::map<std::string, std::shared_ptr<NetworkErrorRecord>> m_networkErrors;
    // Handed over between threads with atomic exchanges only.
    std::shared_ptr<Manifest> m_pendingManifest;
    net::MicroTime m_bufferingStartTime = net::MicroTime::INFINITE;
    uint32_t m_networkErrorsDuringBuffering = 0;
    int32_t m_failureCode = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif

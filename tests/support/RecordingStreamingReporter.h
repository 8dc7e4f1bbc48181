#ifndef QUORVEX_TESTS_RECORDINGSTREAMINGREPORTER_H
#define QUORVEX_TESTS_RECORDINGSTREAMINGREPORTER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IStreamingReporter.h"

namespace quorvex {
namespace test {

// Keeps the engine reports that the heuristics send, in arrival order, as
// one line each; other reports are ignored. Any thread.
class RecordingStreamingReporter : public ase::IStreamingReporter {
public:
    struct DomainSelection {
        int32_t serverId;
        std::string serverName;
        int32_t rtt;
        int32_t bandwidth;
        std::string locationsJson;
        std::string testReason;
        std::string selectionReason;
        int32_t threshold;
    };
    struct ServerChange {
        uint32_t serverId;
        std::shared_ptr<ase::ILocationSetMonitor> monitor;
        int32_t reason;
        int32_t bitrate;
    };

    void networkError(int32_t code, int32_t httpStatus) override {
        add("networkError " + std::to_string(code) + " " + std::to_string(httpStatus));
    }
    void cdnSelected(int32_t cdnId, const std::string& cdnName, int32_t rtt, int32_t bandwidth,
                     const std::string& data, const std::string& testReason,
                     const std::string& selectionReason, int32_t threshold) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        domainSelections.push_back(
            {cdnId, cdnName, rtt, bandwidth, data, testReason, selectionReason, threshold});
        lines.push_back("cdnSelected " + std::to_string(cdnId) + " " + cdnName + " " + testReason + " " +
                        selectionReason);
    }
    void startupEvent(const std::string& name) override { add("startupEvent " + name); }
    void serverSelected(uint32_t serverId, const std::shared_ptr<ase::ILocationSetMonitor>& monitor,
                        int32_t reason, int32_t bitrate) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        serverChanges.push_back({serverId, monitor, reason, bitrate});
        lines.push_back("serverSelected " + std::to_string(serverId) + " " + std::to_string(reason));
    }
    void connectionLimitChanged(uint32_t originalMax, uint32_t actualMax, uint32_t rtt) override {
        add("connectionLimitChanged " + std::to_string(originalMax) + " " + std::to_string(actualMax) + " " +
            std::to_string(rtt));
    }
    void connectionCountSelected(uint32_t defaultCount, uint32_t selectedCount, uint32_t maxCount) override {
        add("connectionCountSelected " + std::to_string(defaultCount) + " " + std::to_string(selectedCount) +
            " " + std::to_string(maxCount));
    }

    void headersReady(uint64_t, uint32_t) override {}
    void contentDurationChanged(uint64_t) override {}
    void manifestSelected(uint32_t) override {}
    void streamingStarted(int32_t, int32_t) override {}
    void skipStarted() override {}
    void bufferingComplete(uint32_t, int64_t, int32_t, int32_t) override {}
    void bufferingProgress(uint32_t, uint32_t) override {}
    void streamingFailure(uint32_t, uint32_t, uint32_t, int32_t, int32_t, const std::string&) override {}
    void streamSelected(uint32_t, uint32_t, uint32_t, const ase::TimeValue&, int32_t, int32_t) override {}
    void bufferLevelChanged(int32_t, uint32_t, const ase::TimeValue&) override {}
    void bufferedBytesChanged(int32_t, int32_t) override {}
    void streamingObjectAttached(const std::shared_ptr<void>&) override {}
    void audioTrackChangeRequested(const std::string&, int32_t, const std::string&, int32_t) override {}
    void audioTrackChangeCompleted() override {}
    void trackSwitchNotice(bool) override {}
    void videoBitrateSelectionCompleted() override {}
    void pipelineDisabled() override {}

    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.clear();
        domainSelections.clear();
        serverChanges.clear();
    }

    std::vector<std::string> lines;
    std::vector<DomainSelection> domainSelections;
    std::vector<ServerChange> serverChanges;

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(line);
    }
    std::mutex m_mutex;
};

}  // namespace test
}  // namespace quorvex

#endif

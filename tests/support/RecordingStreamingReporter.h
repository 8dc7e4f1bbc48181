#ifndef QUORVEX_TESTS_RECORDINGSTREAMINGREPORTER_H
#define QUORVEX_TESTS_RECORDINGSTREAMINGREPORTER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ILocationSetMonitor.h"
#include "IStreamingReporter.h"
#include "StreamingStatReport.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// Keeps every report of the streaming engine in order, each as a map with
// "call" and the arguments under their names, for tests to compare. The
// engine reports from its threads: read `calls` and `reports` directly only
// once it has stopped, through named() and snapshot() while it runs.
class RecordingStreamingReporter : public ase::IStreamingReporter {
public:
    std::vector<base::Variant> calls;
    std::vector<std::shared_ptr<ase::StreamingStatReport>> reports;

    // The calls of one name, in order.
    std::vector<base::Variant> named(const std::string& call) const {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<base::Variant> out;
        for (const base::Variant& c : calls)
            if (c["call"].string() == call) out.push_back(c);
        return out;
    }

    void headersReady(uint64_t contentDurationMs, uint32_t count) override {
        add("headersReady", {{"contentDurationMs", int64(contentDurationMs)}, {"count", int64(count)}});
    }
    void contentDurationChanged(uint64_t contentDurationMs) override {
        add("contentDurationChanged", {{"contentDurationMs", int64(contentDurationMs)}});
    }
    void manifestSelected(uint32_t manifest) override {
        add("manifestSelected", {{"manifest", int64(manifest)}});
    }
    void streamingStarted(int32_t first, int32_t second) override {
        add("streamingStarted", {{"first", int64(first)}, {"second", int64(second)}});
    }
    void skipStarted() override { add("skipStarted", {}); }
    void bufferingComplete(uint32_t startPositionMs, int64_t initialBufferingMs, int32_t initialBandwidth,
                           int32_t actualBandwidth) override {
        add("bufferingComplete", {{"startPositionMs", int64(startPositionMs)},
                                  {"initialBufferingMs", int64(initialBufferingMs)},
                                  {"initialBandwidth", int64(initialBandwidth)},
                                  {"actualBandwidth", int64(actualBandwidth)}});
    }
    void bufferingProgress(uint32_t target, uint32_t done) override {
        add("bufferingProgress", {{"target", int64(target)}, {"done", int64(done)}});
    }
    void streamingFailure(uint32_t manifest, uint32_t track, uint32_t stream, int32_t code, int32_t value,
                          const std::string& text) override {
        add("streamingFailure", {{"manifest", int64(manifest)},
                                 {"track", int64(track)},
                                 {"stream", int64(stream)},
                                 {"code", int64(code)},
                                 {"value", int64(value)},
                                 {"text", base::Variant(text)}});
    }
    void networkError(int32_t aseErrorCode, int32_t httpStatus) override {
        add("networkError", {{"error", int64(aseErrorCode)}, {"status", int64(httpStatus)}});
    }
    void streamSelected(uint32_t manifest, uint32_t track, uint32_t stream, const ase::TimeValue& position,
                        int32_t bandwidth, int32_t secondBandwidth) override {
        add("streamSelected", {{"manifest", int64(manifest)},
                               {"track", int64(track)},
                               {"stream", int64(stream)},
                               {"positionMs", int64(position.ms())},
                               {"bandwidth", int64(bandwidth)},
                               {"secondBandwidth", int64(secondBandwidth)}});
    }
    void bufferLevelChanged(int32_t value, uint32_t track, const ase::TimeValue& bufferedTo) override {
        add("bufferLevelChanged",
            {{"value", int64(value)}, {"track", int64(track)}, {"bufferedToMs", int64(bufferedTo.ms())}});
    }
    void bufferedBytesChanged(int32_t audioBytes, int32_t videoBytes) override {
        add("bufferedBytesChanged", {{"audioBytes", int64(audioBytes)}, {"videoBytes", int64(videoBytes)}});
    }
    void streamingStatus(int32_t audioQueuedBytes, int32_t videoQueuedBytes, uint32_t selectorValue,
                         uint32_t throughput) override {
        add("streamingStatus", {{"audioQueuedBytes", int64(audioQueuedBytes)},
                                {"videoQueuedBytes", int64(videoQueuedBytes)},
                                {"selectorValue", int64(selectorValue)},
                                {"throughput", int64(throughput)}});
    }
    // The report itself is kept as well, in reports.
    void statReport(const std::shared_ptr<ase::StreamingStatReport>& report) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            reports.push_back(report);
        }
        add("statReport", {{"playbackPositionMs", int64(report ? int64_t(report->playbackPositionMs) : -1)}});
    }
    void streamingObjectAttached(const std::shared_ptr<void>&) override {
        add("streamingObjectAttached", {});
    }
    void cdnSelected(int32_t cdnId, const std::string& cdnName, int32_t rtt, int32_t bandwidth,
                     const std::string& cdnBandwidthData, const std::string& testReason,
                     const std::string& selectionReason, int32_t fastSelectionThreshold) override {
        add("cdnSelected", {{"serverId", int64(cdnId)},
                            {"serverName", base::Variant(cdnName)},
                            {"rtt", int64(rtt)},
                            {"bandwidth", int64(bandwidth)},
                            {"locationsJson", base::Variant(cdnBandwidthData)},
                            {"testReason", base::Variant(testReason)},
                            {"selectionReason", base::Variant(selectionReason)},
                            {"threshold", int64(fastSelectionThreshold)}});
    }
    void audioTrackChangeRequested(const std::string& oldLanguage, int32_t oldChannels,
                                   const std::string& newLanguage, int32_t newChannels) override {
        add("audioTrackChangeRequested", {{"oldLanguage", base::Variant(oldLanguage)},
                                          {"oldChannels", int64(oldChannels)},
                                          {"newLanguage", base::Variant(newLanguage)},
                                          {"newChannels", int64(newChannels)}});
    }
    void audioTrackChangeCompleted() override { add("audioTrackChangeCompleted", {}); }
    void trackSwitchNotice(bool flag) override { add("trackSwitchNotice", {{"flag", base::Variant(flag)}}); }
    void connectionLimitChanged(uint32_t originalMax, uint32_t actualMax, uint32_t rtt) override {
        add("connectionLimitChanged", {{"previousMax", int64(originalMax)},
                                       {"limitedMax", int64(actualMax)},
                                       {"meanConnectTime", int64(rtt)}});
    }
    void connectionCountSelected(uint32_t defaultCount, uint32_t selectedCount, uint32_t maxCount) override {
        add("connectionCountSelected", {{"initialCount", int64(defaultCount)},
                                        {"selectedCount", int64(selectedCount)},
                                        {"maxCount", int64(maxCount)}});
    }
    void videoBitrateSelectionCompleted() override { add("videoBitrateSelectionCompleted", {}); }
    void startupEvent(const std::string& name) override {
        add("startupEvent", {{"name", base::Variant(name)}});
    }
    void pipelineDisabled() override { add("pipelineDisabled", {}); }
    void serverSelected(uint32_t serverId, const std::shared_ptr<ase::ILocationSetMonitor>& monitor,
                        int32_t reason, int32_t bitrate) override {
        add("serverSelected",
            {{"serverId", int64(serverId)},
             {"monitor", base::Variant(monitor ? monitor->locationSetKey() : std::string())},
             {"reason", int64(reason)},
             {"bitrate", int64(bitrate)}});
    }

    std::vector<base::Variant> snapshot() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return calls;
    }

private:
    static base::Variant int64(int64_t value) { return base::Variant(static_cast<long long>(value)); }
    void add(const char* call, std::vector<std::pair<std::string, base::Variant>> arguments) {
        base::Variant record;
        record["call"] = call;
        for (auto& a : arguments) record[a.first] = std::move(a.second);
        std::lock_guard<std::mutex> guard(m_lock);
        calls.push_back(std::move(record));
    }
    mutable std::mutex m_lock;
};

}  // namespace test
}  // namespace quorvex

#endif

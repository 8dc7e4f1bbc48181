#ifndef QUORVEX_ASE_STREAMINGLOCATIONLEVEL_H
#define QUORVEX_ASE_STREAMINGLOCATIONLEVEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IAseConfigParameter.h"
#include "IStreamingLocationLevel.h"
#include "Manifest.h"
#include "MicroTime.h"
#include "SingleStreamingLocationSet.h"

namespace quorvex {
namespace ase {

class INetworkMonitor;
class ServingStream;
class SimpleLocationSelector;

// Cause and method codes of a location-selection report.
enum SelectionCause : int32_t {
    CAUSE_PERFPROBE = 0,
    CAUSE_STARTUP,
    CAUSE_REBUFFER,
    CAUSE_SEEK,
    CAUSE_DLFAIL
};
enum SelectionMethod : int32_t {
    METHOD_MAXWEIGHTEDBW = 0,
    METHOD_FASTSELECTION = 1,
    METHOD_REUSEPREVIOUS = 2,
    METHOD_NEXTDOMAIN = 3,
    METHOD_MCQUEEN = 5,
};
// Why the returned location changed, as the selector reports it.
enum SwitchReason : int32_t {
    SWITCH_MEASURING = 2,
    SWITCH_PROBING_DONE = 3,
    SWITCH_PROBING_STOPPED = 4,
    SWITCH_THROUGHPUT = 5,
    SWITCH_KEY_CHANGED = 6,
    SWITCH_SERVER_CHANGED = 7,
    SWITCH_FAILOVER = 8,
};

// The common part of the location levels: one location set per serving
// location that has URLs, failover to the next usable set, the selection
// report. By itself it always returns its first set.
class StreamingLocationLevel : public IStreamingLocationLevel {
public:
    // `locations` is in the level's order; sets are built for those that
    // have URLs among `urls`.
    StreamingLocationLevel(const std::shared_ptr<SimpleLocationSelector>& selector,
                           const std::shared_ptr<ServingStream>& stream,
                           const std::shared_ptr<IAseConfigParameter>& config, uint32_t levelIndex,
                           bool lowGrade);

    int32_t selectLocationSet(std::shared_ptr<IStreamingLocationSet>& out, bool audio) override;
    int32_t checkState() override { return m_state; }
    void reevaluate() override {}
    void recoverFromFailure() override;
    void setLevelIndex(uint32_t index) override { m_levelIndex = index; }
    uint32_t levelIndex() const override { return m_levelIndex; }
    void playbackStateChanged() override { m_playbackStateChangePending = true; }
    void enterLowGradeMode() override;
    void exitLowGradeMode() override;
    void setImmediateSelection(bool immediate) override { m_immediateSelection = immediate; }

    int32_t state() const { return m_state; }
    size_t setCount() const { return m_sets.size(); }
    const std::shared_ptr<SingleStreamingLocationSet>& setAt(size_t index) const { return m_sets[index]; }
    const CdnParamTable& cdnParams() const { return m_cdnParams; }

    static std::string causeText(int32_t cause);
    static std::string methodText(int32_t method);
    // The "cdnconfig" table: a JSON array of maps with "cdntype" and the
    // three settings; anything else gives an empty table.
    static CdnParamTable parseCdnConfig(const std::string& text);

protected:
    // What a selection reads of the selector first.
    struct SelectorView {
        std::shared_ptr<SimpleLocationSelector> selector;
        bool reported = false;
        uint32_t count = 0;
        int32_t previousState = 0;
        int32_t currentState = 0;
    };
    // False when the selector is gone.
    bool readSelector(SelectorView& view) const;
    // Ends a pending playback-state change with the selector's states.
    void takeOverPlaybackStates(const SelectorView& view);

    void buildLocationSets(const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
                           const std::vector<std::shared_ptr<ManifestServingLocation>>& locations,
                           const std::shared_ptr<INetworkMonitor>& networkMonitor);
    uint32_t nextUsableIndex();
    void sendSelectionReport(uint32_t index, uint32_t param);
    void noteSelection(const std::shared_ptr<IStreamingLocationSet>& chosen);
    // The throughput the network monitor predicts for set i.
    uint32_t predictedThroughput(uint32_t i, double& confidence, int32_t& source) const;

    std::weak_ptr<SimpleLocationSelector> m_selector;
    std::weak_ptr<ServingStream> m_stream;
    std::shared_ptr<IAseConfigParameter> m_config;
    uint32_t m_levelIndex;
    bool m_lowGrade;
    bool m_immediateSelection = false;
    bool m_playbackStateChangePending = false;
    bool m_afterRecovery = false;
    int32_t m_savedState = 0;
    int32_t m_state = LEVEL_INITIAL;
    uint32_t m_current = 0;
    uint32_t m_lastReturned = 0;
    uint32_t m_lastServerId = 0;
    int32_t m_switchReason = 0;
    uint32_t m_probe = 0;
    uint32_t m_primary = 0;
    std::vector<std::shared_ptr<SingleStreamingLocationSet>> m_sets;
    double m_throughputLowConfidenceLevel;
    double m_throughputHighConfidenceLevel;
    CdnParamTable m_cdnParams;
    int32_t m_selectionCause = CAUSE_STARTUP;
    // Defined from the start: a report can come before any method was chosen.
    int32_t m_selectionMethod = METHOD_MAXWEIGHTEDBW;
    int32_t m_previousPlaybackState = 0;
    int32_t m_playbackState = 0;
    std::shared_ptr<INetworkMonitor> m_networkMonitor;
};

// Evaluates the locations in order: the first confidently fast one wins,
// else the best throughput times weight; a location not yet measured with
// confidence is used while it is measured.
class OrigStreamingLocationLevel : public StreamingLocationLevel {
public:
    OrigStreamingLocationLevel(const std::shared_ptr<SimpleLocationSelector>& selector,
                               const std::shared_ptr<ServingStream>& stream,
                               const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
                               const std::vector<std::shared_ptr<ManifestServingLocation>>& locations,
                               const std::shared_ptr<INetworkMonitor>& networkMonitor,
                               const std::shared_ptr<IAseConfigParameter>& config, uint32_t levelIndex,
                               bool lowGrade);

    int32_t selectLocationSet(std::shared_ptr<IStreamingLocationSet>& out, bool audio) override;
    int32_t checkState() override;
    void reevaluate() override;

    uint32_t fastDomainSelectionBwThreshold() const { return m_fastDomainSelectionBwThreshold; }

private:
    void evaluate(bool force, bool report);

    uint32_t m_fastDomainSelectionBwThreshold;
    uint32_t m_lastSelectionCount = 0;
};

// Keeps the best confidently measured location as primary and, while
// playback runs on a comfortable buffer, probes the others one at a time,
// switching when a probed one does better; optionally re-chooses on a timer.
class ContStreamingLocationLevel : public StreamingLocationLevel {
public:
    ContStreamingLocationLevel(const std::shared_ptr<SimpleLocationSelector>& selector,
                               const std::shared_ptr<ServingStream>& stream,
                               const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
                               const std::vector<std::shared_ptr<ManifestServingLocation>>& locations,
                               const std::shared_ptr<INetworkMonitor>& networkMonitor,
                               const std::shared_ptr<IAseConfigParameter>& config, uint32_t levelIndex,
                               bool lowGrade);

    int32_t selectLocationSet(std::shared_ptr<IStreamingLocationSet>& out, bool audio) override;
    int32_t checkState() override;
    void reevaluate() override;

    uint32_t probingEnterThreshold() const { return m_throughputProbingEnterThreshold; }
    uint32_t probingExitThreshold() const { return m_throughputProbingExitThreshold; }
    uint32_t primary() const { return m_primary; }

private:
    uint32_t weightedThroughput(uint32_t i, double& confidence, int32_t& source) const;
    uint32_t weightedThroughput(uint32_t i) const;
    double monitorConfidence(uint32_t i) const;
    bool isSettled(uint32_t i) const;
    bool needsProbing(uint32_t i) const;
    void pickBestConfident();
    uint32_t nextProbeCandidate(bool& found) const;
    void considerProbeResult(uint32_t i);
    void initialPick();
    void probeStep();

    uint32_t m_throughputProbingEnterThreshold;
    uint32_t m_throughputProbingExitThreshold;
    uint32_t m_locationProbingTimeout;
    uint32_t m_locationSelectionCheckTimeout;
    net::MicroTime m_probeStart = net::MicroTime::INFINITE;
    net::MicroTime m_lastSelectionCheck = net::MicroTime::INFINITE;
};

}  // namespace ase
}  // namespace quorvex

#endif

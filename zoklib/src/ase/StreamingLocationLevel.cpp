#include "StreamingLocationLevel.h"

#include <sstream>

#include "AseParameterReader.h"
#include "ILocationSetMonitor.h"
#include "INetworkMonitor.h"
#include "ServingStream.h"
#include "SimpleLocationSelector.h"
#include "Variant.h"

namespace quorvex {
namespace ase {

namespace {

// A member of a "cdnconfig" record as a 32-bit integer; `fallback` when it
// does not convert.
int32_t cdnInteger(const base::Variant& value, int32_t fallback) {
    if (value.type() == base::Variant::Type::Integer) return static_cast<int32_t>(value.integer());
    const base::Variant converted = value.convert(base::Variant::Type::Integer);
    return converted.isNull() ? fallback : static_cast<int32_t>(converted.integer());
}

net::MicroTime afterMs(const net::MicroTime& start, uint32_t ms) {
    return start + net::MicroTime(static_cast<int64_t>(ms) * 1000);
}

}  // namespace

StreamingLocationLevel::StreamingLocationLevel(const std::shared_ptr<SimpleLocationSelector>& selector,
                                               const std::shared_ptr<ServingStream>& stream,
                                               const std::shared_ptr<IAseConfigParameter>& config,
                                               uint32_t levelIndex, bool lowGrade)
    : m_selector(selector),
      m_stream(stream),
      m_config(config),
      m_levelIndex(levelIndex),
      m_lowGrade(lowGrade),
      m_throughputLowConfidenceLevel(readDoubleParameter(*config, "throughputLowConfidenceLevel", 0.4)),
      m_throughputHighConfidenceLevel(readDoubleParameter(*config, "throughputHighConfidenceLevel", 0.75)),
      m_cdnParams(parseCdnConfig(config->getParameter("cdnconfig"))) {}

CdnParamTable StreamingLocationLevel::parseCdnConfig(const std::string& text) {
    CdnParamTable table;
    std::istringstream in(text);
    const base::Variant document = base::Variant::fromJSON(in);
    if (document.type() != base::Variant::Type::Array) return table;
    for (const base::Variant& element : document.array()) {
        if (element.type() != base::Variant::Type::StringMap) continue;
        auto param = std::make_shared<CdnParam>();
        std::string type;
        for (const auto& member : element.map()) {
            const base::Variant& value = member.second;
            if (member.first == "cdntype") {
                if (value.type() == base::Variant::Type::String) {
                    type = value.string();
                } else {
                    const base::Variant converted = value.convert(base::Variant::Type::String);
                    type = converted.isNull() ? std::string() : converted.string();
                }
            } else if (member.first == "connectionFailureThreshold") {
                param->connectionFailureThreshold = cdnInteger(value, 3);
            } else if (member.first == "httpConnectTimeout") {
                param->httpConnectTimeout = cdnInteger(value, 8000);
            } else if (member.first == "httpStallTimeout") {
                param->httpStallTimeout = cdnInteger(value, 8000);
            }
        }
        if (!type.empty()) table[type] = param;
    }
    return table;
}

std::string StreamingLocationLevel::causeText(int32_t cause) {
    switch (cause) {
        case CAUSE_PERFPROBE:
            return "perfprobe";
        case CAUSE_STARTUP:
            return "startup";
        case CAUSE_REBUFFER:
            return "rebuffer";
        case CAUSE_SEEK:
            return "seek";
        case CAUSE_DLFAIL:
            return "dlfail";
        default:
            return std::string();
    }
}

std::string StreamingLocationLevel::methodText(int32_t method) {
    switch (method) {
        case METHOD_MAXWEIGHTEDBW:
            return "maxweightedbw";
        case METHOD_FASTSELECTION:
            return "fastselection";
        case METHOD_REUSEPREVIOUS:
            return "reuseprevious";
        case METHOD_NEXTDOMAIN:
            return "nextdomain";
        case METHOD_MCQUEEN:
            return "mcqueen";
        default:
            return std::string();
    }
}

bool StreamingLocationLevel::readSelector(SelectorView& view) const {
    view.selector = m_selector.lock();
    if (!view.selector) return false;
    view.reported = view.selector->isSelectionReported();
    view.count = view.selector->getLocationChangeCount();
    view.selector->getPlaybackStates(view.previousState, view.currentState);
    return true;
}

void StreamingLocationLevel::takeOverPlaybackStates(const SelectorView& view) {
    m_playbackState = view.currentState;
    m_playbackStateChangePending = false;
    m_previousPlaybackState = view.previousState;
}

void StreamingLocationLevel::buildLocationSets(
    const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
    const std::vector<std::shared_ptr<ManifestServingLocation>>& locations,
    const std::shared_ptr<INetworkMonitor>& networkMonitor) {
    m_sets.clear();
    m_networkMonitor = networkMonitor;
    for (const auto& location : locations) {
        std::vector<std::shared_ptr<const ManifestUrl>> own;
        for (const auto& url : urls)
            if (url->locationId == location->id) own.push_back(url);
        const std::shared_ptr<ILocationSetMonitor> monitor = networkMonitor->locationSetMonitor(location->id);
        if (own.empty()) continue;
        const std::shared_ptr<ServingStream> stream = m_stream.lock();
        if (!stream) continue;
        m_sets.push_back(std::make_shared<SingleStreamingLocationSet>(stream, m_cdnParams, own, location,
                                                                      monitor, m_config));
    }
    m_state = m_lowGrade ? LEVEL_PARKED : LEVEL_INITIAL;
    m_savedState = m_lowGrade ? LEVEL_SELECTED : LEVEL_INITIAL;
}

uint32_t StreamingLocationLevel::predictedThroughput(uint32_t i, double& confidence, int32_t& source) const {
    const std::shared_ptr<ILocationSetMonitor> monitor = m_sets[i]->monitor();
    if (!monitor) {
        confidence = 0;
        source = 0;
        return 0;
    }
    return m_networkMonitor->predictThroughput(monitor, source, confidence);
}

uint32_t StreamingLocationLevel::nextUsableIndex() {
    if (m_state == LEVEL_INITIAL || m_state == LEVEL_FAILED || m_state == LEVEL_PERMANENTLY_FAILED)
        return m_current;
    if (!isFailedStatus(m_sets[m_current]->status())) return m_current;
    const uint32_t candidate = nextUsableEntry(m_current, static_cast<uint32_t>(m_sets.size()),
                                               [this](uint32_t i) { return m_sets[i]->status(); });
    if (m_state == LEVEL_EVALUATING) m_probe = candidate;
    if (m_state == LEVEL_SELECTED) m_primary = candidate;
    const int32_t status = m_sets[candidate]->status();
    if (isFailedStatus(status)) {
        if (m_state == LEVEL_PARKED)
            m_savedState = status;
        else
            m_state = status;
    }
    return candidate;
}

void StreamingLocationLevel::sendSelectionReport(uint32_t index, uint32_t param) {
    const std::shared_ptr<SingleStreamingLocationSet>& set = m_sets[index];
    std::list<std::shared_ptr<const ManifestUrl>> servers;
    set->currentServers(servers);
    double confidence = 0;
    int32_t source = 0;
    const uint32_t throughput = predictedThroughput(index, confidence, source);
    uint32_t mean = 0;
    uint32_t variance = 0;
    if (const auto monitor = set->monitor()) monitor->connectTimeStats(mean, variance);
    if (const auto stream = m_stream.lock())
        stream->reportSelection(servers.front(), static_cast<int32_t>(mean), static_cast<int32_t>(throughput),
                                causeText(m_selectionCause), methodText(m_selectionMethod),
                                static_cast<int32_t>(param));
}

void StreamingLocationLevel::noteSelection(const std::shared_ptr<IStreamingLocationSet>& chosen) {
    const std::shared_ptr<SingleStreamingLocationSet>& previous = m_sets[m_lastReturned];
    if (const auto selector = m_selector.lock()) {
        if (chosen->key() == previous->key()) {
            if (chosen->currentServerId() != m_lastServerId)
                selector->setSelectionReason(SWITCH_SERVER_CHANGED);
        } else {
            selector->setSelectionReason(m_switchReason);
        }
    }
    m_lastReturned = m_current;
    m_lastServerId = chosen->currentServerId();
}

void StreamingLocationLevel::recoverFromFailure() {
    if (m_state != LEVEL_FAILED) return;
    const uint32_t index = nextUsableIndex();
    for (const auto& set : m_sets) set->resetFailures();
    m_state = LEVEL_SELECTED;
    m_afterRecovery = true;
    m_primary = index;
}

void StreamingLocationLevel::enterLowGradeMode() {
    if (m_lowGrade) m_state = m_savedState;
}

void StreamingLocationLevel::exitLowGradeMode() {
    if (!m_lowGrade) return;
    m_savedState = m_state;
    m_state = LEVEL_PARKED;
}

int32_t StreamingLocationLevel::selectLocationSet(std::shared_ptr<IStreamingLocationSet>& out,
                                                  bool /*audio*/) {
    out = m_sets[0];
    return 0;
}

// --- the level that evaluates in order

OrigStreamingLocationLevel::OrigStreamingLocationLevel(
    const std::shared_ptr<SimpleLocationSelector>& selector, const std::shared_ptr<ServingStream>& stream,
    const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
    const std::vector<std::shared_ptr<ManifestServingLocation>>& locations,
    const std::shared_ptr<INetworkMonitor>& networkMonitor,
    const std::shared_ptr<IAseConfigParameter>& config, uint32_t levelIndex, bool lowGrade)
    : StreamingLocationLevel(selector, stream, config, levelIndex, lowGrade) {
    buildLocationSets(urls, locations, networkMonitor);
    m_fastDomainSelectionBwThreshold =
        readBoundedParameter(*config, "fastDomainSelectionBwThreshold", 2000, 100, 1000000);
}

void OrigStreamingLocationLevel::evaluate(bool force, bool report) {
    uint32_t best = 0;
    int64_t bestIndex = -1;
    bool decided = false;
    bool walkedAll = true;
    for (uint32_t i = 0; i < m_sets.size(); ++i) {
        if (isFailedStatus(m_sets[i]->status())) continue;
        double confidence = 0;
        int32_t source = 0;
        const uint32_t throughput = predictedThroughput(i, confidence, source);
        if (bestIndex < 0) bestIndex = i;
        if (confidence < m_throughputHighConfidenceLevel) {
            m_current = i;
            m_switchReason = SWITCH_MEASURING;
            m_state = LEVEL_EVALUATING;
            walkedAll = false;
            break;
        }
        if (throughput > m_fastDomainSelectionBwThreshold) {
            m_current = i;
            m_state = LEVEL_SELECTED;
            m_switchReason = SWITCH_THROUGHPUT;
            m_selectionMethod = METHOD_FASTSELECTION;
            if (report) sendSelectionReport(i, m_fastDomainSelectionBwThreshold);
            decided = true;
            walkedAll = false;
            break;
        }
        const uint32_t score = throughput * m_sets[i]->weight();
        if (score > best) {
            best = score;
            bestIndex = i;
        }
    }
    if (walkedAll && bestIndex >= 0) {
        m_state = LEVEL_SELECTED;
        m_current = static_cast<uint32_t>(bestIndex);
        m_switchReason = SWITCH_THROUGHPUT;
        m_selectionMethod = METHOD_MAXWEIGHTEDBW;
        if (report) sendSelectionReport(m_current, m_fastDomainSelectionBwThreshold);
        decided = true;
    }
    if (!decided && force) {
        m_current = bestIndex < 0 ? 0 : static_cast<uint32_t>(bestIndex);
        m_state = LEVEL_SELECTED;
        if (m_immediateSelection && report) {
            m_selectionMethod = METHOD_MCQUEEN;
            sendSelectionReport(m_current, m_fastDomainSelectionBwThreshold);
        }
    }
}

int32_t OrigStreamingLocationLevel::selectLocationSet(std::shared_ptr<IStreamingLocationSet>& out,
                                                      bool /*audio*/) {
    SelectorView view;
    if (!readSelector(view)) return 0;
    const uint32_t count = view.count;
    const int32_t currentState = view.currentState;
    if (!view.reported) {
        if (m_state == LEVEL_INITIAL) {
            if (count != 0) {
                m_selectionCause = CAUSE_SEEK;
                evaluate(false, true);
            } else {
                m_selectionCause = CAUSE_STARTUP;
                evaluate(m_immediateSelection, true);
            }
        } else {
            if (m_playbackStateChangePending) {
                if (currentState == PLAYBACK_BUFFERING) {
                    if (count == 0) {
                        m_selectionCause = CAUSE_STARTUP;
                        m_state = LEVEL_EVALUATING;
                    } else {
                        m_selectionCause = CAUSE_SEEK;
                        m_selectionMethod = METHOD_REUSEPREVIOUS;
                        sendSelectionReport(m_current, m_fastDomainSelectionBwThreshold);
                    }
                } else if (currentState == PLAYBACK_REBUFFERING) {
                    m_state = LEVEL_EVALUATING;
                    m_selectionCause = CAUSE_REBUFFER;
                }
                takeOverPlaybackStates(view);
            }
            if (m_state == LEVEL_EVALUATING) evaluate(false, true);
        }
    } else if (count > m_lastSelectionCount) {
        evaluate(true, false);
        m_lastSelectionCount = count;
    }
    out = m_sets[m_current];
    noteSelection(out);
    return 0;
}

int32_t OrigStreamingLocationLevel::checkState() {
    const uint32_t index = nextUsableIndex();
    if (index != m_current) {
        m_current = index;
        m_selectionMethod = METHOD_NEXTDOMAIN;
        m_selectionCause = CAUSE_DLFAIL;
        m_switchReason = SWITCH_FAILOVER;
        sendSelectionReport(index, m_fastDomainSelectionBwThreshold);
    }
    return m_state;
}

void OrigStreamingLocationLevel::reevaluate() {
    if (m_state == LEVEL_EVALUATING)
        evaluate(true, false);
    else
        m_current = nextUsableIndex();
}

// --- the level that probes

ContStreamingLocationLevel::ContStreamingLocationLevel(
    const std::shared_ptr<SimpleLocationSelector>& selector, const std::shared_ptr<ServingStream>& stream,
    const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
    const std::vector<std::shared_ptr<ManifestServingLocation>>& locations,
    const std::shared_ptr<INetworkMonitor>& networkMonitor,
    const std::shared_ptr<IAseConfigParameter>& config, uint32_t levelIndex, bool lowGrade)
    : StreamingLocationLevel(selector, stream, config, levelIndex, lowGrade) {
    buildLocationSets(urls, locations, networkMonitor);
    m_throughputProbingEnterThreshold =
        readUnsignedParameter(*config, "throughputProbingEnterThreshold", 40000);
    m_throughputProbingExitThreshold =
        readUnsignedParameter(*config, "throughputProbingExitThreshold", 34000);
    m_locationProbingTimeout = readUnsignedParameter(*config, "locationProbingTimeout", 10000);
    m_locationSelectionCheckTimeout = readUnsignedParameter(*config, "locationSelectionCheckTimeout", 0);
    if (m_throughputProbingExitThreshold >= m_throughputProbingEnterThreshold) {
        m_throughputProbingEnterThreshold = 40000;
        m_throughputProbingExitThreshold = 20000;
    }
}

uint32_t ContStreamingLocationLevel::weightedThroughput(uint32_t i, double& confidence,
                                                        int32_t& source) const {
    if (isFailedStatus(m_sets[i]->status())) return 0;
    return predictedThroughput(i, confidence, source) * m_sets[i]->weight();
}

uint32_t ContStreamingLocationLevel::weightedThroughput(uint32_t i) const {
    double confidence = 0;
    int32_t source = 0;
    return weightedThroughput(i, confidence, source);
}

double ContStreamingLocationLevel::monitorConfidence(uint32_t i) const {
    const auto monitor = m_sets[i]->monitor();
    return monitor ? monitor->confidence() : 0.0;
}

bool ContStreamingLocationLevel::isSettled(uint32_t i) const {
    return isFailedStatus(m_sets[i]->status()) || monitorConfidence(i) > m_throughputHighConfidenceLevel;
}

bool ContStreamingLocationLevel::needsProbing(uint32_t i) const {
    return !isFailedStatus(m_sets[i]->status()) && monitorConfidence(i) < m_throughputLowConfidenceLevel;
}

void ContStreamingLocationLevel::pickBestConfident() {
    uint32_t best = 0;
    for (uint32_t i = 0; i < m_sets.size(); ++i) {
        if (isFailedStatus(m_sets[i]->status())) continue;
        double confidence = 0;
        int32_t source = 0;
        const uint32_t weighted = weightedThroughput(i, confidence, source);
        if (confidence >= m_throughputLowConfidenceLevel && weighted > best) {
            m_primary = i;
            best = weighted;
        }
    }
}

uint32_t ContStreamingLocationLevel::nextProbeCandidate(bool& found) const {
    found = false;
    const uint32_t n = static_cast<uint32_t>(m_sets.size());
    if (m_probe != m_primary && needsProbing(m_probe)) {
        found = true;
        return m_probe;
    }
    for (uint32_t i = (m_probe + 1) % n; i != m_probe; i = (i + 1) % n) {
        if (i == m_primary) continue;
        if (needsProbing(i)) {
            found = true;
            return i;
        }
    }
    return (m_probe + 1) % n;
}

void ContStreamingLocationLevel::considerProbeResult(uint32_t i) {
    double confidence = 0;
    int32_t source = 0;
    const uint32_t weighted = weightedThroughput(i, confidence, source);
    if (confidence >= m_throughputLowConfidenceLevel && weighted != 0 &&
        weighted > weightedThroughput(m_primary)) {
        m_primary = i;
        m_selectionCause = CAUSE_PERFPROBE;
        m_selectionMethod = METHOD_MAXWEIGHTEDBW;
        m_switchReason = SWITCH_THROUGHPUT;
        sendSelectionReport(i, 0);
    }
}

void ContStreamingLocationLevel::initialPick() {
    m_current = m_primary = m_probe = 0;
    pickBestConfident();
    m_current = m_primary;
    m_state = LEVEL_SELECTED;
    m_probe = (m_primary + 1) % static_cast<uint32_t>(m_sets.size());
    m_lastSelectionCheck = net::MicroTime::now();
}

void ContStreamingLocationLevel::probeStep() {
    const std::shared_ptr<SimpleLocationSelector> selector = m_selector.lock();
    if (!selector) return;
    const int32_t playbackState = selector->playbackState();
    const uint32_t bufferLevel = selector->bufferLevel();
    const uint32_t oldPrimary = m_primary;
    const net::MicroTime now = net::MicroTime::now();
    if (m_state == LEVEL_EVALUATING) {
        const bool ends = bufferLevel <= m_throughputProbingExitThreshold ||
                          afterMs(m_probeStart, m_locationProbingTimeout) < now;
        if (ends && m_playbackState != PLAYBACK_REBUFFERING) {
            considerProbeResult(m_current);
            m_state = LEVEL_SELECTED;
            selector->setProbing(false);
            m_current = m_primary;
            if (m_primary == oldPrimary) m_switchReason = SWITCH_PROBING_STOPPED;
            // An ended probe leaves the primary in use; the next probe waits
            // for the next step rather than starting under a cleared flag.
            return;
        }
        if (isSettled(m_current)) {
            considerProbeResult(m_current);
            bool found = false;
            m_probe = nextProbeCandidate(found);
            if (found) {
                m_current = m_probe;
                m_switchReason = SWITCH_MEASURING;
                m_probeStart = now;
            } else {
                m_state = LEVEL_SELECTED;
                m_current = m_primary;
                if (m_primary == oldPrimary) m_switchReason = SWITCH_PROBING_DONE;
                const bool reported = selector->isSelectionReported();
                selector->setProbing(false);
                if (m_playbackState == PLAYBACK_REBUFFERING && !reported) sendSelectionReport(m_primary, 0);
            }
        }
    } else if (m_state == LEVEL_SELECTED) {
        if (playbackState == PLAYBACK_PLAYING && bufferLevel > m_throughputProbingEnterThreshold) {
            bool found = false;
            m_probe = nextProbeCandidate(found);
            if (found) {
                m_current = m_probe;
                m_state = LEVEL_EVALUATING;
                m_probeStart = now;
                selector->setProbing(true);
                m_switchReason = SWITCH_MEASURING;
            }
        }
    }
}

int32_t ContStreamingLocationLevel::selectLocationSet(std::shared_ptr<IStreamingLocationSet>& out,
                                                      bool audio) {
    SelectorView view;
    if (!readSelector(view)) return 0;
    const uint32_t count = view.count;
    const int32_t currentState = view.currentState;
    if (!view.reported) {
        if (m_state == LEVEL_INITIAL) {
            initialPick();
            if (count == 0) {
                m_selectionMethod = METHOD_MAXWEIGHTEDBW;
                m_selectionCause = CAUSE_STARTUP;
                sendSelectionReport(m_primary, 0);
            }
        } else if (m_playbackStateChangePending) {
            if (currentState == PLAYBACK_BUFFERING && count != 0) {
                m_selectionCause = CAUSE_SEEK;
                m_selectionMethod = METHOD_REUSEPREVIOUS;
                sendSelectionReport(m_primary, 0);
            } else if (currentState == PLAYBACK_REBUFFERING) {
                m_state = LEVEL_EVALUATING;
                m_selectionCause = CAUSE_REBUFFER;
            }
            takeOverPlaybackStates(view);
        }
    } else if (m_state == LEVEL_INITIAL) {
        initialPick();
    }
    if (!isFailedStatus(m_state) && !m_afterRecovery && !audio) probeStep();
    const net::MicroTime now = net::MicroTime::now();
    if (m_locationSelectionCheckTimeout != 0 &&
        afterMs(m_lastSelectionCheck, m_locationSelectionCheckTimeout) < now) {
        const uint32_t oldPrimary = m_primary;
        pickBestConfident();
        m_lastSelectionCheck = now;
        if (m_state == LEVEL_SELECTED) m_current = m_primary;
        if (m_primary != oldPrimary) {
            m_selectionCause = CAUSE_PERFPROBE;
            m_selectionMethod = METHOD_MAXWEIGHTEDBW;
            m_switchReason = SWITCH_THROUGHPUT;
            sendSelectionReport(m_primary, 0);
        }
    }
    out = m_sets[m_current];
    noteSelection(out);
    return 0;
}

int32_t ContStreamingLocationLevel::checkState() {
    const uint32_t oldPrimary = m_primary;
    const uint32_t oldProbe = m_probe;
    nextUsableIndex();
    if (m_state == LEVEL_SELECTED && m_primary != oldPrimary) {
        m_selectionMethod = METHOD_NEXTDOMAIN;
        m_selectionCause = CAUSE_DLFAIL;
        m_switchReason = SWITCH_FAILOVER;
        sendSelectionReport(m_primary, 0);
        m_current = m_primary;
    } else if (m_state == LEVEL_EVALUATING && m_probe != oldProbe) {
        m_current = m_probe;
    }
    return m_state;
}

void ContStreamingLocationLevel::reevaluate() {
    uint32_t best = weightedThroughput(m_primary);
    for (uint32_t i = 0; i < m_sets.size(); ++i) {
        double confidence = 0;
        int32_t source = 0;
        const uint32_t weighted = weightedThroughput(i, confidence, source);
        if (confidence >= m_throughputHighConfidenceLevel && weighted > best) {
            m_primary = i;
            best = weighted;
            if (m_state == LEVEL_SELECTED) m_current = i;
        }
    }
}

}  // namespace ase
}  // namespace quorvex

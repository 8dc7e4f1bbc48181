#include "ConnectionConfiguration.h"

#include <algorithm>
#include <string>
#include <vector>

#include "AseConfig.h"
#include "StringTokenizer.h"

namespace quorvex {
namespace ase {
namespace {

uint32_t atLeastOne(uint32_t value) {
    return value == 0 ? 1 : value;
}

}  // namespace

BaseConnectionConfiguration::BaseConnectionConfiguration(
    const std::shared_ptr<IAseConfigParameter>& configParameter,
    const std::shared_ptr<INetworkMonitor>& networkMonitor,
    const std::shared_ptr<IStreamingReporter>& reporter)
    : m_configParameter(configParameter), m_networkMonitor(networkMonitor), m_reporter(reporter) {
    const IAseConfigParameter& config = *configParameter;
    m_pipelineEnabled = getConfigBool(config, "pipelineEnabled", false);
    m_maxParallelConnections = atLeastOne(readUnsignedParameter(config, "maxParallelConnections", 3));
    m_targetPrimaryConnections =
        atLeastOne(readUnsignedParameter(config, "targetPrimaryConnections", m_maxParallelConnections));

    // Slow connection set-up limits how many connections are worth opening.
    const std::string limits = config.getParameter("rttsForMaxConnectionsLimit");
    if (!limits.empty()) {
        std::vector<std::string> thresholds;
        base::StringTokenizer::tokenize(limits, thresholds, ":");
        const std::shared_ptr<ILocationSetMonitor> monitor =
            m_networkMonitor ? m_networkMonitor->currentMonitor() : nullptr;
        uint32_t mean = 0, variance = 0;
        if (monitor) monitor->connectTimeStats(mean, variance);
        if (monitor && mean != 0 && !thresholds.empty()) {
            uint32_t n = static_cast<uint32_t>(thresholds.size()) + 1;
            bool readable = true;
            for (size_t i = 0; i < thresholds.size(); ++i) {
                uint32_t threshold = 0;
                if (!readUnsignedText(thresholds[i], threshold)) {
                    readable = false;
                    break;
                }
                if (mean < threshold) {
                    n = static_cast<uint32_t>(i) + 1;
                    break;
                }
            }
            if (!readable) {
                if (m_reporter)
                    m_reporter->connectionLimitChanged(m_maxParallelConnections, m_maxParallelConnections,
                                                       mean);
            } else {
                m_targetPrimaryConnections = std::min(m_targetPrimaryConnections, n);
                const uint32_t previous = m_maxParallelConnections;
                m_maxParallelConnections = std::min(m_maxParallelConnections, n);
                if (m_reporter) m_reporter->connectionLimitChanged(previous, m_maxParallelConnections, mean);
            }
        }
    }

    m_timerInterval = readIntParameter(config, "connectionConfigurationTimer", 0);
    m_socketReceiveBufferSize = readUnsignedParameter(config, "socketReceiveBufferSize", 0);
    m_audioSettings.socketReceiveBufferSize =
        readUnsignedParameter(config, "audioSocketReceiveBufferSize", m_socketReceiveBufferSize);
    m_videoSettings.socketReceiveBufferSize =
        readUnsignedParameter(config, "videoSocketReceiveBufferSize", m_socketReceiveBufferSize);
}

void BaseConnectionConfiguration::setPipeliningSupported(bool supported) {
    if (m_pipelineEnabled && supported != m_pipeliningSupported) m_timerDeadline = net::MicroTime::now();
    m_pipeliningSupported = supported;
    if (m_videoSettings.pipelined && !supported) singleVideoConnection();
}

net::MicroTime BaseConnectionConfiguration::nextTimerDeadline() {
    if (m_timerDeadline.isInfinite() && m_timerInterval > 0)
        m_timerDeadline =
            net::MicroTime::now() + net::MicroTime(static_cast<int64_t>(m_timerInterval) * 1000);
    return m_timerDeadline;
}

ConnectionSettings BaseConnectionConfiguration::getConnectionSettings(MediaType mediaType) {
    return mediaType == MEDIA_AUDIO ? m_audioSettings : m_videoSettings;
}

void BaseConnectionConfiguration::rearm() {
    m_timerDeadline = m_timerInterval <= 0 ? net::MicroTime::INFINITE
                                           : net::MicroTime::now() +
                                                 net::MicroTime(static_cast<int64_t>(m_timerInterval) * 1000);
}

void BaseConnectionConfiguration::singleVideoConnection() {
    m_videoSettings.pipelined = false;
    m_videoSettings.connectionCount = 1;
    m_videoSettings.primaryConnectionCount = 1;
}

uint32_t BaseConnectionConfiguration::currentThroughput() const {
    const std::shared_ptr<ILocationSetMonitor> monitor =
        m_networkMonitor ? m_networkMonitor->currentMonitor() : nullptr;
    return monitor ? monitor->currentThroughput(net::MicroTime::now()) : 0;
}

SimpleConnectionConfiguration::SimpleConnectionConfiguration(
    const std::shared_ptr<IAseConfigParameter>& configParameter,
    const std::shared_ptr<INetworkMonitor>& networkMonitor,
    const std::shared_ptr<IStreamingReporter>& reporter)
    : BaseConnectionConfiguration(configParameter, networkMonitor, reporter),
      m_singleConnectionThreshold(readUnsignedParameter(*configParameter, "singleConnectionThreshold", 0)) {
    if (m_pipelineEnabled) {
        m_videoSettings.pipelined = true;
        m_videoSettings.connectionCount = m_maxParallelConnections;
        m_videoSettings.primaryConnectionCount = m_targetPrimaryConnections;
    }
}

void SimpleConnectionConfiguration::onTimer() {
    if (m_singleConnectionThreshold != 0 && m_videoSettings.pipelined &&
        currentThroughput() > m_singleConnectionThreshold)
        singleVideoConnection();
    rearm();
}

AutoTuneConnectionConfiguration::AutoTuneConnectionConfiguration(
    const std::shared_ptr<IAseConfigParameter>& configParameter,
    const std::shared_ptr<IPersistentStore>& persistentStore,
    const std::shared_ptr<INetworkMonitor>& networkMonitor,
    const std::shared_ptr<IStreamingStatistics>& statistics,
    const std::shared_ptr<IStreamingReporter>& reporter)
    : BaseConnectionConfiguration(configParameter, networkMonitor, reporter),
      m_persistentStore(persistentStore),
      m_statistics(statistics) {
    const IAseConfigParameter& config = *configParameter;
    m_probingWatermarkLevel = readIntParameter(config, "probingWatermarkLevel", 45000);
    m_probingLength = readIntParameter(config, "probingLength", 60000);
    m_improvementThreshold = readIntParameter(config, "improvementThresholdForNewSetting", 5);
    uint32_t remembered = 1;
    if (!m_persistentStore ||
        !readUnsignedText(m_persistentStore->loadString(IPersistentStore::PersistedLnc), remembered))
        remembered = 1;
    remembered = std::min(std::max(remembered, m_minimumConnections), m_maxParallelConnections);
    m_initialConnections = m_currentConnections = remembered;
    if (m_pipelineEnabled && remembered > 1) applyToVideo(remembered);
}

AutoTuneConnectionConfiguration::~AutoTuneConnectionConfiguration() {
    if (m_persistentStore)
        m_persistentStore->saveString(IPersistentStore::PersistedLnc, std::to_string(m_currentConnections));
}

void AutoTuneConnectionConfiguration::applyToVideo(int64_t count) {
    if (count <= 1) {
        singleVideoConnection();
        return;
    }
    m_videoSettings.pipelined = true;
    m_videoSettings.connectionCount = static_cast<uint32_t>(count);
    m_videoSettings.primaryConnectionCount =
        std::min(static_cast<uint32_t>(count), m_targetPrimaryConnections);
}

int32_t AutoTuneConnectionConfiguration::firstCandidate() const {
    if (m_currentConnections < m_maxParallelConnections)
        return static_cast<int32_t>(m_currentConnections + 1);
    if (m_currentConnections > m_minimumConnections) return static_cast<int32_t>(m_currentConnections - 1);
    return -1;
}

int32_t AutoTuneConnectionConfiguration::candidateAfterProbe(bool improved) const {
    if (improved) {
        if (m_currentConnections > m_initialConnections)
            return m_currentConnections < m_maxParallelConnections
                       ? static_cast<int32_t>(m_currentConnections + 1)
                       : -1;
        if (m_currentConnections < m_initialConnections)
            return m_currentConnections > m_minimumConnections
                       ? static_cast<int32_t>(m_currentConnections - 1)
                       : -1;
        return -1;
    }
    if (m_currentConnections == m_initialConnections &&
        m_candidate > static_cast<int64_t>(m_currentConnections) &&
        m_currentConnections > m_minimumConnections)
        return static_cast<int32_t>(m_currentConnections - 1);
    return -1;
}

void AutoTuneConnectionConfiguration::startProbe() {
    m_probeStart = net::MicroTime::now();
    if (m_baselineThroughput == 0 && m_networkMonitor && m_networkMonitor->currentMonitor())
        m_baselineThroughput = currentThroughput();
    applyToVideo(m_candidate);
    m_state = Probing;
}

void AutoTuneConnectionConfiguration::evaluateProbe() {
    const uint32_t measured = currentThroughput();
    // In 64 bits, so a fast baseline does not wrap into a tiny bar.
    const int64_t percent = std::max<int64_t>(100 + static_cast<int64_t>(m_improvementThreshold), 0);
    const bool improved = measured > static_cast<uint64_t>(m_baselineThroughput) * percent / 100;
    if (improved) {
        m_baselineThroughput = measured;
        m_currentConnections = static_cast<uint32_t>(m_candidate);
    }
    m_candidate = candidateAfterProbe(improved);
    if (m_candidate <= 0) {
        applyToVideo(m_currentConnections);
        m_state = Done;
        if (m_reporter)
            m_reporter->connectionCountSelected(m_initialConnections, m_currentConnections,
                                                m_maxParallelConnections);
        return;
    }
    applyToVideo(m_candidate);
    m_state = WaitingForBuffer;
}

void AutoTuneConnectionConfiguration::onTimer() {
    const bool usable = m_pipelineEnabled && m_pipeliningSupported;
    switch (m_state) {
        case Idle:
            if (usable) {
                m_candidate = firstCandidate();
                if (m_candidate > 0) m_state = WaitingForBuffer;
            }
            break;
        case WaitingForBuffer:
            if (usable && m_statistics &&
                static_cast<int64_t>(m_statistics->getBufferLevel()) >
                    static_cast<int64_t>(m_probingWatermarkLevel))
                startProbe();
            break;
        case Probing:
            if (net::MicroTime::now() >
                m_probeStart + net::MicroTime(static_cast<int64_t>(std::max(m_probingLength, 0)) * 1000))
                evaluateProbe();
            break;
        default:
            break;
    }
    rearm();
}

void AutoTuneConnectionConfiguration::disableParallelConnections() {
    singleVideoConnection();
    m_state = Done;
}

}  // namespace ase
}  // namespace quorvex

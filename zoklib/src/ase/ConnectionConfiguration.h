#ifndef QUORVEX_ASE_CONNECTIONCONFIGURATION_H
#define QUORVEX_ASE_CONNECTIONCONFIGURATION_H

#include <cstdint>
#include <memory>

#include "IAseConfigParameter.h"
#include "IConnectionConfiguration.h"
#include "INetworkMonitor.h"
#include "IPersistentStore.h"
#include "IStreamingReporter.h"
#include "IStreamingStatistics.h"

namespace quorvex {
namespace ase {

// The common part of both strategies: the connection parameters, the cap of
// the connection count by the mean connect time ("rttsForMaxConnectionsLimit",
// thresholds in ms separated by ":"), the timer and the two records.
class BaseConnectionConfiguration : public IConnectionConfiguration {
public:
    BaseConnectionConfiguration(const std::shared_ptr<IAseConfigParameter>& configParameter,
                                const std::shared_ptr<INetworkMonitor>& networkMonitor,
                                const std::shared_ptr<IStreamingReporter>& reporter);

    void setPipeliningSupported(bool supported) override;
    net::MicroTime nextTimerDeadline() override;
    ConnectionSettings getConnectionSettings(MediaType mediaType) override;

    uint32_t maxParallelConnections() const { return m_maxParallelConnections; }
    uint32_t targetPrimaryConnections() const { return m_targetPrimaryConnections; }

protected:
    void rearm();
    void singleVideoConnection();
    // The current monitor's throughput now; 0 without one.
    uint32_t currentThroughput() const;

    net::MicroTime m_timerDeadline = net::MicroTime::INFINITE;
    std::shared_ptr<IAseConfigParameter> m_configParameter;
    std::shared_ptr<INetworkMonitor> m_networkMonitor;
    std::shared_ptr<IStreamingReporter> m_reporter;
    bool m_pipelineEnabled;
    bool m_pipeliningSupported = false;
    uint32_t m_maxParallelConnections;
    uint32_t m_targetPrimaryConnections;
    int32_t m_timerInterval;
    uint32_t m_socketReceiveBufferSize;
    ConnectionSettings m_audioSettings;
    ConnectionSettings m_videoSettings;
};

// Video over the configured pipelined connections when "pipelineEnabled";
// back to one connection when the measured throughput passes
// "singleConnectionThreshold".
class SimpleConnectionConfiguration : public BaseConnectionConfiguration {
public:
    SimpleConnectionConfiguration(const std::shared_ptr<IAseConfigParameter>& configParameter,
                                  const std::shared_ptr<INetworkMonitor>& networkMonitor,
                                  const std::shared_ptr<IStreamingReporter>& reporter);

    void onTimer() override;
    void disableParallelConnections() override {}

private:
    uint32_t m_singleConnectionThreshold;
};

// Starts from the connection count remembered under store key 3, probes one
// connection more (or fewer) while the buffer is comfortably full, keeps a
// count that improves the throughput by more than the threshold, and
// remembers the result when destroyed.
class AutoTuneConnectionConfiguration : public BaseConnectionConfiguration {
public:
    enum State { Idle = 0, WaitingForBuffer = 1, Probing = 2, Done = 3 };

    AutoTuneConnectionConfiguration(const std::shared_ptr<IAseConfigParameter>& configParameter,
                                    const std::shared_ptr<IPersistentStore>& persistentStore,
                                    const std::shared_ptr<INetworkMonitor>& networkMonitor,
                                    const std::shared_ptr<IStreamingStatistics>& statistics,
                                    const std::shared_ptr<IStreamingReporter>& reporter);
    ~AutoTuneConnectionConfiguration() override;

    void onTimer() override;
    void disableParallelConnections() override;

    State state() const { return static_cast<State>(m_state); }
    uint32_t currentConnections() const { return m_currentConnections; }
    uint32_t initialConnections() const { return m_initialConnections; }
    int32_t candidate() const { return m_candidate; }

private:
    void applyToVideo(int64_t count);
    int32_t firstCandidate() const;
    int32_t candidateAfterProbe(bool improved) const;
    void startProbe();
    void evaluateProbe();

    std::shared_ptr<IPersistentStore> m_persistentStore;
    std::shared_ptr<IStreamingStatistics> m_statistics;
    uint32_t m_initialConnections;
    uint32_t m_currentConnections;
    uint32_t m_baselineThroughput = 0;
    net::MicroTime m_probeStart = net::MicroTime::ZERO;
    int32_t m_candidate = -1;
    int32_t m_probingWatermarkLevel;
    int32_t m_probingLength;
    int32_t m_improvementThreshold;
    uint32_t m_minimumConnections = 1;
    int32_t m_state = Idle;
};

}  // namespace ase
}  // namespace quorvex

#endif

#ifndef QUORVEX_ASE_SIMPLESTREAMINGHEURISTIC_H
#define QUORVEX_ASE_SIMPLESTREAMINGHEURISTIC_H

#include <cstdint>
#include <memory>
#include <string>

#include "IAseConfigParameter.h"
#include "INetworkMonitor.h"
#include "IPersistentStore.h"
#include "IStreamingHeuristic.h"
#include "IStreamingReporter.h"
#include "Manifest.h"

namespace quorvex {
namespace ase {

// Builds fresh parts for each title: the network monitor (restored from the
// store), the stream selector, the location selector, the connection
// configuration (auto-tuned when "autoTuneConnectionsEnabled") and the
// statistics. Destroying it makes the network monitor save its state, even
// while others still hold the monitor.
class SimpleStreamingHeuristic : public IStreamingHeuristic {
public:
    // Stores a new heuristic in `heuristic`, releasing what it held; 0.
    static int32_t create(const std::shared_ptr<Manifest>& manifest,
                          const std::shared_ptr<IAseConfigParameter>& configParameter,
                          const std::shared_ptr<IPersistentStore>& persistentStore,
                          const std::shared_ptr<IStreamingReporter>& reporter,
                          const std::shared_ptr<INetworkMonitor::EventListener>& networkMonitorListener,
                          const std::string& networkType, std::shared_ptr<IStreamingHeuristic>& heuristic);

    SimpleStreamingHeuristic(const std::shared_ptr<Manifest>& manifest,
                             const std::shared_ptr<IAseConfigParameter>& configParameter,
                             const std::shared_ptr<IPersistentStore>& persistentStore,
                             const std::shared_ptr<IStreamingReporter>& reporter,
                             const std::shared_ptr<INetworkMonitor::EventListener>& networkMonitorListener,
                             const std::string& networkType);
    ~SimpleStreamingHeuristic() override;

    std::shared_ptr<INetworkMonitor> getNetworkMonitor() override { return m_networkMonitor; }
    std::shared_ptr<IStreamSelector> getStreamSelector() override { return m_streamSelector; }
    std::shared_ptr<ILocationSelector> getLocationSelector() override { return m_locationSelector; }
    std::shared_ptr<IConnectionConfiguration> getConnectionConfiguration() override {
        return m_connectionConfiguration;
    }
    std::shared_ptr<IStreamingStatistics> getStreamingStatistics() override { return m_streamingStatistics; }

private:
    std::shared_ptr<INetworkMonitor> m_networkMonitor;
    std::shared_ptr<IStreamSelector> m_streamSelector;
    std::shared_ptr<ILocationSelector> m_locationSelector;
    std::shared_ptr<IConnectionConfiguration> m_connectionConfiguration;
    std::shared_ptr<IStreamingStatistics> m_streamingStatistics;
};

}  // namespace ase
}  // namespace quorvex

#endif

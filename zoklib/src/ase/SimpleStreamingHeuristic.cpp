#include "SimpleStreamingHeuristic.h"

#include "AseConfig.h"
#include "ConnectionConfiguration.h"
#include "IConnectionConfiguration.h"
#include "IStreamingStatistics.h"
#include "NetworkMonitor.h"
#include "SimpleLocationSelector.h"
#include "SimpleStreamSelector.h"
#include "SimpleStreamingStatistics.h"

namespace quorvex {
namespace ase {

int32_t SimpleStreamingHeuristic::create(
    const std::shared_ptr<Manifest>& manifest, const std::shared_ptr<IAseConfigParameter>& configParameter,
    const std::shared_ptr<IPersistentStore>& persistentStore,
    const std::shared_ptr<IStreamingReporter>& reporter,
    const std::shared_ptr<INetworkMonitor::EventListener>& networkMonitorListener,
    const std::string& networkType, std::shared_ptr<IStreamingHeuristic>& heuristic) {
    heuristic = std::make_shared<SimpleStreamingHeuristic>(manifest, configParameter, persistentStore,
                                                           reporter, networkMonitorListener, networkType);
    return 0;
}

SimpleStreamingHeuristic::SimpleStreamingHeuristic(
    const std::shared_ptr<Manifest>& manifest, const std::shared_ptr<IAseConfigParameter>& configParameter,
    const std::shared_ptr<IPersistentStore>& persistentStore,
    const std::shared_ptr<IStreamingReporter>& reporter,
    const std::shared_ptr<INetworkMonitor::EventListener>& networkMonitorListener,
    const std::string& networkType) {
    m_networkMonitor = NetworkMonitor::create(configParameter, persistentStore, manifest->servingLocations,
                                              networkMonitorListener, networkType);
    m_streamSelector = std::make_shared<SimpleStreamSelector>(configParameter, m_networkMonitor);
    SimpleLocationSelector::create(manifest, configParameter, reporter, m_networkMonitor, m_locationSelector);
    auto statistics = std::make_shared<SimpleStreamingStatistics>();
    m_streamingStatistics = statistics;
    if (getConfigBool(*configParameter, "autoTuneConnectionsEnabled", false))
        m_connectionConfiguration = std::make_shared<AutoTuneConnectionConfiguration>(
            configParameter, persistentStore, m_networkMonitor, statistics, reporter);
    else
        m_connectionConfiguration =
            std::make_shared<SimpleConnectionConfiguration>(configParameter, m_networkMonitor, reporter);
}

SimpleStreamingHeuristic::~SimpleStreamingHeuristic() {
    m_networkMonitor->close();
}

}  // namespace ase
}  // namespace quorvex

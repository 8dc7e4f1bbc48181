#ifndef QUORVEX_ASE_NETWORKMONITOR_H
#define QUORVEX_ASE_NETWORKMONITOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IAseConfigParameter.h"
#include "INetworkMonitor.h"
#include "IPersistentStore.h"

namespace quorvex {
namespace ase {

// The common part of the network monitor: the table of location-set
// monitors, the level aggregates and "global", predictions in their
// fallback order, and the state document saved under store key 0 at close
// (retried without the oldest monitors while the store refuses it). The
// monitor class is the variant's. No lock: callers keep calls from
// overlapping.
class NetworkMonitor : public INetworkMonitor,
                       public ILocationSetMonitor::Listener,
                       public std::enable_shared_from_this<NetworkMonitor> {
public:
    // "locationSetMonitorType" 1 builds the distribution-based variant, any
    // other value the measurement-window one; then starts it: the locations'
    // monitors, the first location's monitor current, the saved state loaded.
    static std::shared_ptr<INetworkMonitor> create(
        const std::shared_ptr<IAseConfigParameter>& config, const std::shared_ptr<IPersistentStore>& store,
        const std::vector<std::shared_ptr<ManifestServingLocation>>& servingLocations,
        const std::shared_ptr<EventListener>& listener, const std::string& networkType);

    void setCurrentMonitor(const std::shared_ptr<ILocationSetMonitor>& monitor) override {
        m_current = monitor;
    }
    std::shared_ptr<ILocationSetMonitor> locationSetMonitor(const std::string& key) override;
    std::shared_ptr<ILocationSetMonitor> currentMonitor() override { return m_current; }
    void close() override;
    base::Variant state() override { return buildState(1); }
    void setListener(const std::shared_ptr<EventListener>& listener) override;
    void addServingLocations(const std::vector<std::shared_ptr<ManifestServingLocation>>& locations) override;
    uint32_t predictThroughputForKey(const std::string& key, int32_t& source, double& confidence) override;
    uint32_t predictThroughput(const std::shared_ptr<ILocationSetMonitor>& monitor, int32_t& source,
                               double& confidence) override;

    void monitorUpdated(const std::string& key, const base::Variant& state) override;
    // The document of the monitors whose last data (wall-clock ms) is not
    // before since.
    virtual base::Variant buildState(uint64_t since);
    virtual void ensureMonitor(const std::string& key, int32_t level) = 0;

    std::shared_ptr<IThroughputPredictor> levelPredictor(int32_t level) const;
    std::shared_ptr<IThroughputPredictor> globalPredictor() const { return m_globalPredictor; }
    // Applies a document of this monitor's type; others are ignored.
    void load(const base::Variant& document);
    // Saves the state, dropping the oldest monitors while the store refuses.
    void store();
    int32_t type() const { return m_type; }
    const std::string& networkType() const { return m_networkType; }

protected:
    NetworkMonitor(const std::shared_ptr<IAseConfigParameter>& config,
                   const std::shared_ptr<IPersistentStore>& store, const std::string& networkType,
                   int32_t type);
    void start(const std::shared_ptr<EventListener>& listener,
               const std::vector<std::shared_ptr<ManifestServingLocation>>& servingLocations);
    void send(base::Variant document, const char* event);
    std::shared_ptr<ILocationSetMonitor::Listener> self();

    std::shared_ptr<IAseConfigParameter> m_config;
    std::shared_ptr<IPersistentStore> m_store;
    std::string m_networkType;
    int32_t m_type;
    std::map<std::string, std::shared_ptr<ILocationSetMonitor>> m_monitors;
    std::map<int32_t, std::shared_ptr<IThroughputPredictor>> m_levelPredictors;
    std::shared_ptr<IThroughputPredictor> m_globalPredictor;
    std::shared_ptr<ILocationSetMonitor> m_current;
    std::shared_ptr<EventListener> m_listener;
};

// The network monitor over one monitor class: LocationSetMonitor (type 1)
// or SimpleLocationSetMonitor (type 0).
template <class T>
class NetworkMonitorVariant : public NetworkMonitor {
public:
    NetworkMonitorVariant(const std::shared_ptr<IAseConfigParameter>& config,
                          const std::shared_ptr<IPersistentStore>& store, const std::string& networkType);

    void ensureMonitor(const std::string& key, int32_t level) override;
    virtual void assignLevel(const std::shared_ptr<T>& monitor, int32_t level);
    // The level's aggregate, made on first use as "Level <n>".
    std::shared_ptr<IThroughputPredictor> levelAggregate(int32_t level);
};

class LocationSetMonitor;
class SimpleLocationSetMonitor;
extern template class NetworkMonitorVariant<LocationSetMonitor>;
extern template class NetworkMonitorVariant<SimpleLocationSetMonitor>;

}  // namespace ase
}  // namespace quorvex

#endif

#include "NetworkMonitor.h"

#include <functional>
#include <queue>

#include "AseConfig.h"
#include "LocationSetMonitor.h"
#include "LocationSetMonitorAggregate.h"
#include "SimpleLocationSetMonitor.h"

namespace quorvex {
namespace ase {
namespace {

bool s_log = true;
ConfigLogger s_logger("NetworkMonitorLOG", s_log);

// What differs between the monitor classes: their aggregate and whether a
// monitor predicts against its level's distribution.
template <class T>
struct MonitorTraits;

template <>
struct MonitorTraits<LocationSetMonitor> {
    typedef LocationSetMonitorAggregate Aggregate;
    static constexpr int32_t TYPE = 1;
    static std::shared_ptr<Aggregate> aggregate(const std::shared_ptr<IAseConfigParameter>& config,
                                                const std::string& name) {
        return Aggregate::create(config, name);
    }
    static void setReference(LocationSetMonitor& monitor,
                             const std::shared_ptr<IThroughputPredictor>& aggregate) {
        monitor.setReferenceAggregate(aggregate);
    }
};

template <>
struct MonitorTraits<SimpleLocationSetMonitor> {
    typedef SimpleLocationSetMonitorAggregate Aggregate;
    static constexpr int32_t TYPE = 0;
    static std::shared_ptr<Aggregate> aggregate(const std::shared_ptr<IAseConfigParameter>&,
                                                const std::string& name) {
        return Aggregate::create(name);
    }
    static void setReference(SimpleLocationSetMonitor&, const std::shared_ptr<IThroughputPredictor>&) {}
};

}  // namespace

std::shared_ptr<INetworkMonitor> NetworkMonitor::create(
    const std::shared_ptr<IAseConfigParameter>& config, const std::shared_ptr<IPersistentStore>& store,
    const std::vector<std::shared_ptr<ManifestServingLocation>>& servingLocations,
    const std::shared_ptr<EventListener>& listener, const std::string& networkType) {
    int32_t type = readIntParameter(*config, "locationSetMonitorType", 0);
    if (type < 0 || type > 1) type = 0;
    std::shared_ptr<NetworkMonitor> monitor;
    if (type == 1)
        monitor = std::make_shared<NetworkMonitorVariant<LocationSetMonitor>>(config, store, networkType);
    else
        monitor =
            std::make_shared<NetworkMonitorVariant<SimpleLocationSetMonitor>>(config, store, networkType);
    monitor->start(listener, servingLocations);
    return monitor;
}

NetworkMonitor::NetworkMonitor(const std::shared_ptr<IAseConfigParameter>& config,
                               const std::shared_ptr<IPersistentStore>& store, const std::string& networkType,
                               int32_t type)
    : m_config(config), m_store(store), m_networkType(networkType), m_type(type) {}

void NetworkMonitor::start(const std::shared_ptr<EventListener>& listener,
                           const std::vector<std::shared_ptr<ManifestServingLocation>>& servingLocations) {
    setListener(listener);
    addServingLocations(servingLocations);
    if (!servingLocations.empty() && servingLocations.front())
        m_current = locationSetMonitor(servingLocations.front()->id);
    if (m_store) load(m_store->loadVariant(IPersistentStore::StreamDownloadSpeed));
}

std::shared_ptr<ILocationSetMonitor::Listener> NetworkMonitor::self() {
    return std::static_pointer_cast<ILocationSetMonitor::Listener>(shared_from_this());
}

std::shared_ptr<ILocationSetMonitor> NetworkMonitor::locationSetMonitor(const std::string& key) {
    const auto found = m_monitors.find(key);
    return found == m_monitors.end() ? nullptr : found->second;
}

void NetworkMonitor::addServingLocations(
    const std::vector<std::shared_ptr<ManifestServingLocation>>& locations) {
    for (const auto& location : locations)
        if (location) ensureMonitor(location->id, static_cast<int32_t>(location->level));
}

std::shared_ptr<IThroughputPredictor> NetworkMonitor::levelPredictor(int32_t level) const {
    const auto found = m_levelPredictors.find(level);
    return found == m_levelPredictors.end() ? nullptr : found->second;
}

uint32_t NetworkMonitor::predictThroughputForKey(const std::string& key, int32_t& source,
                                                 double& confidence) {
    return predictThroughput(locationSetMonitor(key), source, confidence);
}

uint32_t NetworkMonitor::predictThroughput(const std::shared_ptr<ILocationSetMonitor>& monitor,
                                           int32_t& source, double& confidence) {
    if (!monitor) {
        // A key without a monitor: nothing known about it.
        source = SOURCE_GLOBAL;
        confidence = 0.0;
        return 0;
    }
    const net::MicroTime now = net::MicroTime::now();
    const uint32_t measured = monitor->currentThroughput(now);
    if (measured > 0) {
        source = SOURCE_MEASURED;
        confidence = 1.0;
        return measured;
    }
    const uint32_t hint = (!m_current || m_current == monitor) ? 0 : m_current->currentThroughput(now);
    uint32_t predicted = monitor->predict(hint, confidence);
    if (predicted > 0) {
        source = SOURCE_MONITOR;
        return predicted;
    }
    if (const auto level = levelPredictor(monitor->level())) {
        predicted = level->predict(hint, confidence);
        if (predicted > 0) {
            source = SOURCE_LEVEL;
            return predicted;
        }
    }
    source = SOURCE_GLOBAL;
    return m_globalPredictor->predict(hint, confidence);
}

base::Variant NetworkMonitor::buildState(uint64_t since) {
    base::Variant document;
    document["type"] = static_cast<int64_t>(m_type);
    base::Variant monitors;
    for (const auto& entry : m_monitors)
        if (entry.second->lastDataTime() >= since) monitors[entry.first] = entry.second->toVariant();
    document["monitors"] = monitors;
    return document;
}

void NetworkMonitor::store() {
    if (!m_store) return;
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> times;
    for (const auto& entry : m_monitors) {
        const uint64_t time = entry.second->lastDataTime();
        if (time != 0) times.push(time);
    }
    while (!times.empty()) {
        const base::Variant document = buildState(times.top());
        if (m_store->saveVariant(IPersistentStore::StreamDownloadSpeed, document) == IPersistentStore::OK) {
            send(document, "store");
            return;
        }
        times.pop();
    }
}

void NetworkMonitor::load(const base::Variant& document) {
    if (document.type() != base::Variant::Type::StringMap) return;
    const base::Variant& storedType = document["type"];
    const int64_t type = storedType.type() == base::Variant::Type::Integer ? storedType.integer() : 0;
    if (type != m_type) return;
    const base::Variant& monitors = document["monitors"];
    if (monitors.type() == base::Variant::Type::StringMap) {
        for (const auto& entry : monitors.map()) {
            ensureMonitor(entry.first, -1);
            if (const auto monitor = locationSetMonitor(entry.first)) monitor->fromVariant(entry.second);
        }
    }
    send(document, "load");
}

void NetworkMonitor::send(base::Variant document, const char* event) {
    if (!m_listener) return;
    document["event"] = event;
    m_listener->networkMonitorEvent(document);
}

void NetworkMonitor::setListener(const std::shared_ptr<EventListener>& listener) {
    if (!m_listener != !listener) {
        const std::shared_ptr<ILocationSetMonitor::Listener> handle = listener ? self() : nullptr;
        for (const auto& entry : m_monitors) entry.second->setListener(handle);
    }
    m_listener = listener;
}

void NetworkMonitor::monitorUpdated(const std::string& key, const base::Variant& state) {
    if (!m_listener) return;
    base::Variant document;
    document["type"] = static_cast<int64_t>(m_type);
    document["monitors"][key] = state;
    send(document, "update");
}

void NetworkMonitor::close() {
    store();
    setListener(nullptr);
    m_monitors.clear();
    m_current.reset();
}

template <class T>
NetworkMonitorVariant<T>::NetworkMonitorVariant(const std::shared_ptr<IAseConfigParameter>& config,
                                                const std::shared_ptr<IPersistentStore>& store,
                                                const std::string& networkType)
    : NetworkMonitor(config, store, networkType, MonitorTraits<T>::TYPE) {
    m_globalPredictor = MonitorTraits<T>::aggregate(config, "global");
}

template <class T>
void NetworkMonitorVariant<T>::ensureMonitor(const std::string& key, int32_t level) {
    const auto found = m_monitors.find(key);
    if (found != m_monitors.end()) {
        assignLevel(std::static_pointer_cast<T>(found->second), level);
        return;
    }
    const std::shared_ptr<T> monitor = T::create(key, m_config);
    if (!monitor) return;
    m_monitors[key] = monitor;
    std::static_pointer_cast<typename MonitorTraits<T>::Aggregate>(m_globalPredictor)->addMonitor(monitor);
    if (m_listener) monitor->setListener(self());
    assignLevel(monitor, level);
}

template <class T>
void NetworkMonitorVariant<T>::assignLevel(const std::shared_ptr<T>& monitor, int32_t level) {
    typedef typename MonitorTraits<T>::Aggregate Aggregate;
    const int32_t old = monitor->level();
    if (old == level) return;
    if (old != -1)
        if (const auto aggregate = levelPredictor(old))
            std::static_pointer_cast<Aggregate>(aggregate)->removeMonitor(monitor);
    monitor->setLevel(level);
    if (level == -1) {
        MonitorTraits<T>::setReference(*monitor, m_globalPredictor);
        return;
    }
    const std::shared_ptr<IThroughputPredictor> aggregate = levelAggregate(level);
    std::static_pointer_cast<Aggregate>(aggregate)->addMonitor(monitor);
    MonitorTraits<T>::setReference(*monitor, aggregate);
}

template <class T>
std::shared_ptr<IThroughputPredictor> NetworkMonitorVariant<T>::levelAggregate(int32_t level) {
    if (const auto existing = levelPredictor(level)) return existing;
    const std::shared_ptr<IThroughputPredictor> aggregate =
        MonitorTraits<T>::aggregate(m_config, "Level " + std::to_string(static_cast<uint32_t>(level)));
    m_levelPredictors[level] = aggregate;
    return aggregate;
}

template class NetworkMonitorVariant<LocationSetMonitor>;
template class NetworkMonitorVariant<SimpleLocationSetMonitor>;

}  // namespace ase
}  // namespace quorvex

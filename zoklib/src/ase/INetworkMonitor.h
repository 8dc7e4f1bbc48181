#ifndef QUORVEX_ASE_INETWORKMONITOR_H
#define QUORVEX_ASE_INETWORKMONITOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ILocationSetMonitor.h"
#include "Manifest.h"
#include "Variant.h"

namespace quorvex {
namespace ase {

// The playback's single owner of throughput knowledge: one location-set
// monitor per location-set key, aggregates per location level and over all,
// and the state kept across playbacks. No lock: callers keep calls from
// overlapping.
class INetworkMonitor {
public:
    // Where a prediction came from.
    enum PredictionSource : int32_t {
        SOURCE_MEASURED = 0,  // the monitor's fresh measurement
        SOURCE_MONITOR = 1,   // the monitor's own prediction
        SOURCE_LEVEL = 2,     // the aggregate of the monitor's location level
        SOURCE_GLOBAL = 3,    // the aggregate over all monitors
    };

    // Receives "load", "update" and "store" event documents.
    class EventListener {
    public:
        virtual ~EventListener() = default;
        virtual void networkMonitorEvent(const base::Variant& event) = 0;
    };

    // The monitor of the location set in use; may be empty.
    virtual void setCurrentMonitor(const std::shared_ptr<ILocationSetMonitor>& monitor) = 0;
    // The monitor registered under key, or empty; never creates one.
    virtual std::shared_ptr<ILocationSetMonitor> locationSetMonitor(const std::string& key) = 0;
    virtual std::shared_ptr<ILocationSetMonitor> currentMonitor() = 0;
    // Saves the state, detaches from the monitors and forgets them.
    virtual void close() = 0;
    // The state document of every monitor that ever had data.
    virtual base::Variant state() = 0;
    virtual void setListener(const std::shared_ptr<EventListener>& listener) = 0;
    // Makes sure each location has a monitor at the location's level.
    virtual void addServingLocations(
        const std::vector<std::shared_ptr<ManifestServingLocation>>& locations) = 0;
    // predictThroughput for the monitor of key; 0 with source 3 and
    // confidence 0 for a key without a monitor.
    virtual uint32_t predictThroughputForKey(const std::string& key, int32_t& source, double& confidence) = 0;
    // kbit/s with its source and confidence.
    virtual uint32_t predictThroughput(const std::shared_ptr<ILocationSetMonitor>& monitor, int32_t& source,
                                       double& confidence) = 0;
    virtual ~INetworkMonitor() = default;
};

}  // namespace ase
}  // namespace quorvex

#endif

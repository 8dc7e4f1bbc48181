#ifndef QUORVEX_ASE_ILOCATIONSETMONITOR_H
#define QUORVEX_ASE_ILOCATIONSETMONITOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "IThroughputDistribution.h"
#include "MediaType.h"
#include "MicroTime.h"
#include "Variant.h"

namespace quorvex {
namespace ase {

// A predictor of the throughput of the next downloads, in kbit/s.
class IThroughputPredictor {
public:
    virtual ~IThroughputPredictor() = default;
    // current: the throughput measured now, 0 when none is known. Returns
    // the prediction (0 = none) and its confidence from 0 to 1.
    virtual uint32_t predict(uint32_t current, double& confidence) = 0;
    // How far the prediction can be trusted, from 0 to 1.
    virtual double confidence() = 0;
    // The distribution predicted from; empty for predictors without one.
    virtual std::shared_ptr<IThroughputDistribution> distribution() { return nullptr; }
    virtual const std::string& name() const = 0;
};

// The throughput monitor of one location set: the track downloaders report
// their data, stops and connection set-ups to it, the network monitor and the
// selectors read measurements and predictions from it, all on the engine's
// download thread; the playback report reads the measurement and the
// confidence from other threads. Every implementation serialises its own
// calls and tells its listener with no lock of its own held.
class ILocationSetMonitor : public virtual IThroughputPredictor {
public:
    // Told the monitor's state after its periodic updates; runs on the thread
    // that reported the data, inside that report.
    class Listener {
    public:
        virtual void monitorUpdated(const std::string& locationSetKey, const base::Variant& state) = 0;
        virtual ~Listener() = default;
    };

    // A chunk of response data of at least one byte; untimed as the
    // download layer flags it.
    virtual void dataReceived(MediaType mediaType, uint32_t bytes, bool untimed) = 0;
    // The track's last outstanding request ended.
    virtual void downloadStopped(MediaType mediaType) = 0;
    // A connection was set up in connectTime (a duration) to the server ip.
    virtual void connectionEstablished(const net::MicroTime& connectTime, const std::string& ip) = 0;
    // The set's measurement at the given time, in kbit/s; 0 when there is none.
    virtual uint32_t currentThroughput(const net::MicroTime& now) = 0;
    // Mean connection set-up time in ms and its variance in ms^2.
    virtual void connectTimeStats(uint32_t& mean, uint32_t& variance) = 0;
    // The key of the location set.
    virtual std::string locationSetKey() = 0;
    virtual std::string lastServerIp() = 0;
    // Location level of the set, -1 for none.
    virtual int32_t level() = 0;
    // Wall-clock ms of the last data taken in, 0 = never.
    virtual uint64_t lastDataTime() = 0;
    // The state kept across playbacks, and its restore; a restore accepts
    // any value, reading what is missing or malformed as nothing.
    virtual base::Variant toVariant() = 0;
    virtual void fromVariant(const base::Variant& state) = 0;
    // An empty pointer turns the notifications off.
    virtual void setListener(const std::shared_ptr<Listener>& listener) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif

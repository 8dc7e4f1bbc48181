#ifndef QUORVEX_ASE_ILOCATIONSETMONITOR_H
#define QUORVEX_ASE_ILOCATIONSETMONITOR_H

#include <cstdint>
#include <string>

#include "MicroTime.h"

namespace quorvex {
namespace ase {

// A predictor of the throughput of the next downloads.
class IThroughputPredictor {
public:
    virtual ~IThroughputPredictor() = default;
    // How far the prediction can be trusted, from 0 to 1.
    virtual double confidence() = 0;
};

// The throughput monitor of one location set, as far as the playback
// reporter reads it when a server selection ends. Any thread may call.
class ILocationSetMonitor : public virtual IThroughputPredictor {
public:
    // The set's estimate at the given time, in kbit/s; 0 when there is none.
    virtual uint32_t currentThroughput(const net::MicroTime& now) = 0;
    // The key of the location set.
    virtual std::string locationSetKey() = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif

#ifndef QUORVEX_ASE_BWENTRY_H
#define QUORVEX_ASE_BWENTRY_H

#include <cstdint>
#include <vector>

#include "MicroTime.h"

namespace quorvex {
namespace ase {

// One throughput sample of an HTTP attempt: the bytes that arrived in each
// sampling interval between start and end.
struct BwEntry {
    net::MicroTime start;
    net::MicroTime end;
    uint8_t flags = 0;
    uint32_t intervalMs = 0;
    std::vector<uint32_t> bytesPerInterval;
    // When the sample started, on the monotonic clock in ms.
    int64_t monoStartMs = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif

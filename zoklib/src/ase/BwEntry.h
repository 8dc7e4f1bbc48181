#ifndef QUORVEX_ASE_BWENTRY_H
#define QUORVEX_ASE_BWENTRY_H

#include <cstdint>
#include <vector>

#include "MicroTime.h"

namespace quorvex {
namespace ase {

// A run of throughput samples: the bytes that arrived in consecutive
// intervals of intervalMs from start; end is the latest time seen. Bin k
// covers [start + k * intervalMs, start + (k + 1) * intervalMs).
struct BwEntry {
    enum Flags : uint8_t { CLOSED = 1 };

    // Counts n bytes at t (times only when n is 0); the first sample starts
    // the run. Samples older than start move nothing into the bins.
    void addBytes(const net::MicroTime& t, uint32_t n);
    // Marks the run closed at t, with one trailing empty bin when t lies
    // past the last bin.
    void close(const net::MicroTime& t);
    bool isClosed() const { return flags & CLOSED; }
    // Index of the bin that holds time t.
    uint64_t binIndex(const net::MicroTime& t) const;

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

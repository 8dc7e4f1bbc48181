#include "BwEntry.h"

#include "Time.h"

namespace quorvex {
namespace ase {

uint64_t BwEntry::binIndex(const net::MicroTime& t) const {
    const net::MicroTime elapsed = t - start;
    if (elapsed.isInfinite() || intervalMs == 0) return UINT64_MAX;
    return static_cast<uint64_t>(elapsed.microseconds()) / 1000 / intervalMs;
}

void BwEntry::addBytes(const net::MicroTime& t, uint32_t n) {
    if (start == net::MicroTime::ZERO) {
        start = t;
        monoStartMs = static_cast<int64_t>(base::Time::monoMS());
    }
    if (end < t) end = t;
    if (t < start || n == 0) return;
    const uint64_t k = binIndex(t);
    // An infinite time has no bin; the sample only moved the times.
    if (k == UINT64_MAX) return;
    if (k >= bytesPerInterval.size()) bytesPerInterval.resize(k + 1, 0);
    bytesPerInterval.back() += n;
}

void BwEntry::close(const net::MicroTime& t) {
    flags |= CLOSED;
    if (start == net::MicroTime::ZERO) {
        start = t;
        monoStartMs = static_cast<int64_t>(base::Time::monoMS());
    }
    if (end < t) end = t;
    if (bytesPerInterval.empty()) return;
    if (binIndex(end) >= bytesPerInterval.size()) bytesPerInterval.push_back(0);
}

}  // namespace ase
}  // namespace quorvex

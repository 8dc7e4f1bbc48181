#include "RequestScheduling.h"

#include <algorithm>

namespace quorvex {
namespace ase {

uint64_t scheduleTarget(uint64_t throughput, uint64_t responseTimeMs, uint64_t outstanding,
                        uint64_t triggerFactor, uint64_t targetFactor, uint64_t targetScheduleTimeMs) {
    const uint64_t bdp = throughput * responseTimeMs / 8000;
    if (outstanding >= triggerFactor * bdp) return 0;
    return std::max(targetFactor * bdp, throughput * targetScheduleTimeMs / 8000);
}

void shareOutPendingBytes(std::vector<ScheduleNeed>& entries, uint64_t totalTarget, uint64_t totalNeed,
                          uint64_t pendingBytes) {
    if (entries.empty()) return;
    if (entries.size() == 1 || totalTarget == 0) {
        entries.front().need = pendingBytes;
        for (size_t i = 1; i < entries.size(); ++i) entries[i].need = 0;
        return;
    }
    const uint64_t base = totalTarget - std::min(totalNeed, totalTarget) + pendingBytes;
    uint64_t left = pendingBytes;
    for (size_t i = entries.size() - 1; i >= 1; --i) {
        ScheduleNeed& entry = entries[i];
        const uint64_t share = (entry.need + entry.outstanding) * base / totalTarget;
        entry.need = share > entry.outstanding ? share - entry.outstanding : 0;
        left = left > entry.need ? left - entry.need : 0;
    }
    entries.front().need = left;
}

}  // namespace ase
}  // namespace quorvex

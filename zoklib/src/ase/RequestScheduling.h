#ifndef QUORVEX_ASE_REQUESTSCHEDULING_H
#define QUORVEX_ASE_REQUESTSCHEDULING_H

#include <cstdint>
#include <vector>

namespace quorvex {
namespace ase {

// The arithmetic the pipelined downloaders use to decide how many bytes
// each connection should get in one scheduling pass. Unsigned 64-bit,
// truncating division.
struct ScheduleNeed {
    // Bytes this connection should still be given; 0 when it has enough.
    uint64_t need = 0;
    uint64_t outstanding = 0;
};

// A connection's target bytes in flight from its throughput (bit/s), the
// response time (ms) and the tunables: 0 when its outstanding bytes already
// reach triggerFactor bandwidth-delay products, else the larger of
// targetFactor products and targetScheduleTimeMs of data.
uint64_t scheduleTarget(uint64_t throughput, uint64_t responseTimeMs, uint64_t outstanding,
                        uint64_t triggerFactor, uint64_t targetFactor, uint64_t targetScheduleTimeMs);

// Shares pendingBytes, fewer than the entries need, in proportion to the
// entries' targets (need + outstanding at the time the needs were made):
// from the last entry back to the second each gets its proportional share
// above what it has outstanding, the first gets what is left. What is left
// saturates at 0, so the first entry never gets an unbounded need when the
// others already took everything.
void shareOutPendingBytes(std::vector<ScheduleNeed>& entries, uint64_t totalTarget, uint64_t totalNeed,
                          uint64_t pendingBytes);

}  // namespace ase
}  // namespace quorvex

#endif

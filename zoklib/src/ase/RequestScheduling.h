#ifndef QUORVEX_ASE_REQUESTSCHEDULING_H
#define QUORVEX_ASE_REQUESTSCHEDULING_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ByteRange.h"
#include "ByteRangeDownloader.h"
#include "IAseConfigParameter.h"
#include "Manifest.h"
#include "MicroTime.h"
#include "UrlRequestTask.h"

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

// The length of a range in the downloaders' byte bookkeeping: a range with a
// negative start counts as -2, an open one as -1 (unsigned 64-bit).
uint64_t bookkeepingLength(const ByteRange& range);

// The tunables both pipelined downloaders' passes read.
struct SchedulingParameters {
    // ms; the lowest response time a pass works with.
    int32_t minResponseTime = 100;
    int32_t schedulingTargetMultiplyFactor = 5;
    int32_t schedulingTriggerMultiplyFactor = 3;
    // ms of data a connection is filled with at least.
    int32_t targetScheduleTime = 2000;
    int32_t minRequestSize = 4096;
};
void readSchedulingParameters(const IAseConfigParameter& config, SchedulingParameters& parameters);

// A value that must not be negative, as unsigned (0 for a negative one).
inline uint64_t nonNegative(int64_t value) {
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// One connection considered by a scheduling pass.
struct ScheduleEntry {
    std::shared_ptr<ByteRangeDownloader> connection;
    // bit/s; 0 when the connection has no estimate.
    uint64_t throughput = 0;
    uint64_t need = 0;
    // Taken when the entry is made, for the order of the ready list.
    bool idle = false;
    net::MicroTime timeInState;
    uint64_t outstanding = 0;
    // Which of the downloader's groups (location) the connection belongs to.
    size_t owner = 0;
};

// The entry's need at the response time (raised to the minimum): false when
// its connection has enough in flight; else the need is set and the target
// and need are added to the totals.
bool addScheduleNeed(ScheduleEntry& entry, const net::MicroTime& responseTime, const SchedulingParameters& p,
                     uint64_t& totalTarget, uint64_t& totalNeed);

// Places an entry in the ready list: idle connections first, the one idle
// longest first; then the others, the one that drains its outstanding bytes
// soonest first (entries without a throughput right after the idle ones).
void insertScheduleEntry(std::vector<ScheduleEntry>& ready, const ScheduleEntry& entry);

// What a downloader lends the hand-out of a scheduling pass.
class ScheduleSource {
public:
    virtual ~ScheduleSource() = default;
    // Takes one more task from the request manager: 0 when one was taken (its
    // bytes now pending), nonzero when fetching stops for this pass.
    virtual int fetchTask() = 0;
    // The oldest held task that still has unrequested bytes; null when none.
    virtual std::shared_ptr<UrlRequestTask> nextTask() = 0;
    // Where the entry's connection asks for the task's bytes; false leaves
    // the entry out of this pass.
    virtual bool requestTarget(const ScheduleEntry& entry, const UrlRequestTask& task,
                               std::shared_ptr<const ManifestUrl>& manifestUrl, net::AseUrl& url) = 0;
    // The connection refused a request (the range is back in its task): 0
    // goes on without the entry, nonzero ends the pass with that result.
    virtual int requestRefused(const net::MicroTime& now, ScheduleEntry& entry) = 0;
};

// The hand-out of a scheduling pass over the ready list: fetches tasks while
// the pending bytes do not cover the needs (unless fetchResult already says
// no more), shares scarce bytes out once in proportion to the targets, then
// gives the entries ranges in turn, none smaller than minRequestSize unless
// the rest is, a remainder of at most minRequestSize merged into the request
// before it. pendingBytes shrinks by what is handed out. 0, or the nonzero
// answer of requestRefused.
int handOutRanges(const net::MicroTime& now, std::vector<ScheduleEntry>& ready, uint64_t totalTarget,
                  uint64_t totalNeed, uint64_t minRequestSize, int fetchResult, uint64_t& pendingBytes,
                  ScheduleSource& source);

}  // namespace ase
}  // namespace quorvex

#endif

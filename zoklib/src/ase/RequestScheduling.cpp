#include "RequestScheduling.h"

#include <algorithm>

#include "AseConfig.h"

namespace quorvex {
namespace ase {

namespace {

uint64_t saturatingSub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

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

void readSchedulingParameters(const IAseConfigParameter& c, SchedulingParameters& p) {
    p.minResponseTime = readIntParameter(c, "minResponseTime", p.minResponseTime);
    p.schedulingTargetMultiplyFactor =
        readIntParameter(c, "schedulingTargetMultiplyFactor", p.schedulingTargetMultiplyFactor);
    p.schedulingTriggerMultiplyFactor =
        readIntParameter(c, "schedulingTriggerMultiplyFactor", p.schedulingTriggerMultiplyFactor);
    p.targetScheduleTime = readIntParameter(c, "targetScheduleTime", p.targetScheduleTime);
    p.minRequestSize = readIntParameter(c, "minRequestSize", p.minRequestSize);
}

bool addScheduleNeed(ScheduleEntry& entry, const net::MicroTime& responseTime, const SchedulingParameters& p,
                     uint64_t& totalTarget, uint64_t& totalNeed) {
    const uint64_t rt =
        std::max<uint64_t>(nonNegative(responseTime.microseconds() / 1000), nonNegative(p.minResponseTime));
    const uint64_t target = scheduleTarget(
        entry.throughput, rt, entry.outstanding, nonNegative(p.schedulingTriggerMultiplyFactor),
        nonNegative(p.schedulingTargetMultiplyFactor), nonNegative(p.targetScheduleTime));
    if (target == 0) return false;
    entry.need = target > entry.outstanding ? target - entry.outstanding : 0;
    totalTarget += target;
    totalNeed += entry.need;
    return true;
}

uint64_t bookkeepingLength(const ByteRange& range) {
    if (range.first < 0) return static_cast<uint64_t>(-2);
    if (range.last < 0) return static_cast<uint64_t>(-1);
    return static_cast<uint64_t>(range.last - range.first + 1);
}

void insertScheduleEntry(std::vector<ScheduleEntry>& ready, const ScheduleEntry& entry) {
    auto it = ready.begin();
    if (entry.idle) {
        // Before the first idle entry idle no longer than this one, else after
        // the last idle entry.
        while (it != ready.end() && it->idle && it->timeInState > entry.timeInState) ++it;
        ready.insert(it, entry);
        return;
    }
    while (it != ready.end() && it->idle) ++it;
    if (entry.throughput == 0) {
        ready.insert(it, entry);
        return;
    }
    const uint64_t drain = entry.outstanding * 8000 / entry.throughput;
    for (; it != ready.end(); ++it) {
        if (it->throughput == 0) continue;
        if (it->outstanding * 8000 / it->throughput >= drain) break;
    }
    ready.insert(it, entry);
}

int handOutRanges(const net::MicroTime& now, std::vector<ScheduleEntry>& ready, uint64_t totalTarget,
                  uint64_t totalNeed, uint64_t minRequestSize, int fetchResult, uint64_t& pendingBytes,
                  ScheduleSource& source) {
    bool mayShareOut = true;
    size_t current = 0;
    while (!ready.empty()) {
        bool fetched = false;
        if (fetchResult == 0)
            while (pendingBytes < totalNeed) {
                fetchResult = source.fetchTask();
                if (fetchResult != 0) break;
                fetched = true;
            }
        if (pendingBytes == 0) break;
        if (pendingBytes < totalNeed && mayShareOut) {
            mayShareOut = false;
            std::vector<ScheduleNeed> needs;
            for (const ScheduleEntry& entry : ready)
                needs.push_back({entry.need, static_cast<uint64_t>(std::max<int64_t>(
                                                 entry.connection->getBytesOutstanding(), 0))});
            shareOutPendingBytes(needs, totalTarget, totalNeed, pendingBytes);
            for (size_t i = 0; i < ready.size(); ++i) ready[i].need = needs[i].need;
        }
        bool handedOut = false;
        while (!ready.empty()) {
            const std::shared_ptr<UrlRequestTask> task = source.nextTask();
            if (!task) break;
            if (current >= ready.size()) current = 0;
            ScheduleEntry& entry = ready[current];
            std::shared_ptr<const ManifestUrl> manifestUrl;
            net::AseUrl url;
            if (!source.requestTarget(entry, *task, manifestUrl, url)) {
                ready.erase(ready.begin() + static_cast<long>(current));
                continue;
            }
            const uint64_t size = std::max(entry.need, minRequestSize);
            ByteRange whole;
            if (task->nextRange(UrlRequestTask::kWholeRange, whole) != 0) break;
            const int64_t wholeLength = expectedLength(whole);
            const bool takeWhole =
                wholeLength < 0 || static_cast<uint64_t>(wholeLength) <= size + minRequestSize;
            ByteRange range;
            task->commitRange(
                takeWhole ? UrlRequestTask::kWholeRange
                          : static_cast<uint32_t>(std::min<uint64_t>(size, UrlRequestTask::kWholeRange)),
                range);
            handedOut = true;
            ByteRangeDownloader& connection = *entry.connection;
            if (connection.issueRequest(now, manifestUrl, url, range) != 0) {
                task->returnRange(range);
                const int result = source.requestRefused(now, entry);
                if (result != 0) return result;
                ready.erase(ready.begin() + static_cast<long>(current));
                continue;
            }
            ByteRangeReceivingTask receiving;
            receiving.urlRequestTask = task;
            receiving.manifestUrl = manifestUrl;
            receiving.range = range;
            connection.addReceivingTask(now, receiving);
            const uint64_t length = bookkeepingLength(range);
            pendingBytes = saturatingSub(pendingBytes, length);
            if (length <= entry.need) {
                entry.need -= length;
                totalNeed -= length;
            } else {
                totalNeed = saturatingSub(totalNeed, entry.need);
                entry.need = 0;
            }
            if (entry.need == 0)
                ready.erase(ready.begin() + static_cast<long>(current));
            else
                ++current;
        }
        // Nothing left to hand out and nothing new fetched: the pending count
        // has no more bytes behind it in this pass.
        if (!handedOut && !fetched) break;
    }
    return 0;
}

}  // namespace ase
}  // namespace quorvex

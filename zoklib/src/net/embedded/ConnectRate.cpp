#include "ConnectRate.h"

#include <algorithm>

namespace quorvex {
namespace net {

namespace {

constexpr uint64_t kMilli = 1000;
// How often the table is swept of sources whose bucket is full again.
constexpr uint64_t kForgetEveryMs = 1000;

}  // namespace

ConnectRate::ConnectRate(const Limits& limits) : m_limits(limits) {
    m_limits.burstPerSource = std::max(m_limits.burstPerSource, m_limits.perSource ? 1u : 0u);
    m_limits.burstInTotal = std::max(m_limits.burstInTotal, m_limits.inTotal ? 1u : 0u);
    m_total.milliTokens = uint64_t{m_limits.burstInTotal} * kMilli;
}

void ConnectRate::fill(Bucket& bucket, uint32_t rate, uint32_t burst, uint64_t nowMs) {
    if (nowMs > bucket.filledMs) {
        // rate per second is rate thousandths per ms.
        bucket.milliTokens = std::min(uint64_t{burst} * kMilli,
                                      bucket.milliTokens + (nowMs - bucket.filledMs) * rate);
        bucket.filledMs = nowMs;
    }
}

void ConnectRate::forgetFull(uint64_t nowMs) {
    if (nowMs - m_forgottenMs < kForgetEveryMs) return;
    m_forgottenMs = nowMs;
    for (auto entry = m_sources.begin(); entry != m_sources.end();) {
        fill(entry->second, m_limits.perSource, m_limits.burstPerSource, nowMs);
        if (entry->second.milliTokens >= uint64_t{m_limits.burstPerSource} * kMilli)
            entry = m_sources.erase(entry);
        else
            ++entry;
    }
}

bool ConnectRate::take(uint32_t source, uint64_t nowMs) {
    bool rested = true;
    Bucket* own = nullptr;
    if (m_limits.perSource) {
        forgetFull(nowMs);
        auto found = m_sources.find(source);
        if (found == m_sources.end() && m_sources.size() < m_limits.maxSources)
            found = m_sources.emplace(source, Bucket{uint64_t{m_limits.burstPerSource} * kMilli, nowMs}).first;
        if (found != m_sources.end()) {
            own = &found->second;
            fill(*own, m_limits.perSource, m_limits.burstPerSource, nowMs);
            if (own->milliTokens < kMilli) return false;
            rested = own->milliTokens >= uint64_t{m_limits.burstPerSource} * kMilli;
        } else {
            rested = false;
        }
    }
    if (m_limits.inTotal) {
        fill(m_total, m_limits.inTotal, m_limits.burstInTotal, nowMs);
        // The sources that used up the total give way: one that has rested
        // (a client that connects now and then) is taken still.
        if (m_total.milliTokens < kMilli && !(m_limits.perSource && rested)) return false;
        m_total.milliTokens -= std::min(m_total.milliTokens, kMilli);
    }
    if (own) own->milliTokens -= kMilli;
    return true;
}

}  // namespace net
}  // namespace quorvex

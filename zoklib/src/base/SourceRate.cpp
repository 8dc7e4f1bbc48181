#include "SourceRate.h"

#include <algorithm>

namespace quorvex {
namespace base {

void SourceRate::fill(Bucket& bucket, double rate, double burst, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    bucket.tokens = std::min(burst, bucket.tokens + rate * std::max(0.0, seconds));
    bucket.at = std::max(bucket.at, now);
}

SourceRate::Source& SourceRate::sourceBuckets(const std::string& source, Clock::time_point now) {
    auto found = m_sources.find(source);
    if (found == m_sources.end()) {
        if (!m_sources.empty() && m_sources.size() >= m_limits.sources) {
            // The one with most left (a full bucket is as good as forgotten).
            auto fullest = m_sources.begin();
            for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
                fill(it->second.allowed, m_limits.perSource, m_limits.perSourceBurst, now);
                if (it->second.allowed.tokens > fullest->second.allowed.tokens) fullest = it;
            }
            m_sources.erase(fullest);
        }
        const Bucket full{m_limits.perSourceBurst, now};
        found = m_sources.emplace(source, Source{full, full}).first;
    }
    fill(found->second.allowed, m_limits.perSource, m_limits.perSourceBurst, now);
    fill(found->second.asked, m_limits.perSource / 2, m_limits.perSourceBurst, now);
    return found->second;
}

bool SourceRate::admit(const std::string& source, Clock::time_point now, bool known) {
    // The total may run a burst into debt for sources that ask for little.
    fill(m_total, m_limits.total, m_limits.totalBurst, now);
    Source& own = sourceBuckets(source, now);
    if (known) {
        // Not an ask of the total: a paired phone that sends much over its
        // session is still light when that session is replaced by one not
        // yet known. What it takes runs the total no deeper than the others
        // may, so that those come back within a burst's time after it.
        if (own.allowed.tokens < 1) return false;
        own.allowed.tokens -= 1;
        m_total.tokens = std::max(-m_limits.totalBurst, m_total.tokens - 1);
        return true;
    }
    const bool light = own.asked.tokens >= m_limits.perSourceBurst / 2;
    own.asked.tokens = std::max(0.0, own.asked.tokens - 1);
    const bool admitted =
        own.allowed.tokens >= 1 && (m_total.tokens >= 1 || (light && m_total.tokens - 1 >= -m_limits.totalBurst));
    if (!admitted) return false;
    own.allowed.tokens -= 1;
    m_total.tokens -= 1;
    return true;
}

}  // namespace base
}  // namespace quorvex

#include "SourceRate.h"

#include <algorithm>

namespace quorvex {
namespace base {

void SourceRate::fill(Bucket& bucket, double rate, double burst, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    bucket.tokens = std::min(burst, bucket.tokens + rate * std::max(0.0, seconds));
    bucket.at = std::max(bucket.at, now);
}

SourceRate::Bucket& SourceRate::sourceBucket(const std::string& source, Clock::time_point now) {
    auto found = m_sources.find(source);
    if (found == m_sources.end()) {
        if (!m_sources.empty() && m_sources.size() >= m_limits.sources) {
            // The one with most left (a full bucket is as good as forgotten).
            auto fullest = m_sources.begin();
            for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
                fill(it->second, m_limits.perSource, m_limits.perSourceBurst, now);
                if (it->second.tokens > fullest->second.tokens) fullest = it;
            }
            m_sources.erase(fullest);
        }
        found = m_sources.emplace(source, Bucket{m_limits.perSourceBurst, now}).first;
    }
    fill(found->second, m_limits.perSource, m_limits.perSourceBurst, now);
    return found->second;
}

bool SourceRate::admit(const std::string& source, Clock::time_point now) {
    // The total may run a burst into debt for sources that use little.
    fill(m_total, m_limits.total, m_limits.totalBurst, now);
    Bucket& own = sourceBucket(source, now);
    const bool light = own.tokens >= m_limits.perSourceBurst / 2;
    const bool admitted =
        own.tokens >= 1 && (m_total.tokens >= 1 || (light && m_total.tokens - 1 >= -m_limits.totalBurst));
    if (!admitted) return false;
    own.tokens -= 1;
    m_total.tokens -= 1;
    return true;
}

}  // namespace base
}  // namespace quorvex

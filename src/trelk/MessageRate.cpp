#include "MessageRate.h"

#include <algorithm>

#include "TrelkLog.h"

namespace quorvex {
namespace trelk {

void MessageRate::fill(Bucket& bucket, double rate, double burst, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    bucket.tokens = std::min(burst, bucket.tokens + rate * std::max(0.0, seconds));
    bucket.at = now;
}

MessageRate::Bucket& MessageRate::sourceBucket(const std::string& source, Clock::time_point now) {
    auto found = m_sources.find(source);
    if (found == m_sources.end()) {
        if (m_sources.size() >= m_limits.sources) {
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

bool MessageRate::admit(const std::string& source) {
    uint64_t count = 0;
    bool report;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        // The total may run a burst into debt for clients that use little.
        fill(m_total, m_limits.total, m_limits.totalBurst, now);
        Bucket& own = sourceBucket(source, now);
        const bool light = own.tokens >= m_limits.perSourceBurst / 2;
        const bool admitted =
            own.tokens >= 1 && (m_total.tokens >= 1 || (light && m_total.tokens - 1 >= -m_limits.totalBurst));
        if (admitted) {
            own.tokens -= 1;
            m_total.tokens -= 1;
            return true;
        }
        ++m_refusedTotal;
        report = m_refused.add(count);
    }
    if (report)
        trelkLog(40, "Messages refused over their rate (of one client or of all): %llu",
                 static_cast<unsigned long long>(count));
    return false;
}

uint64_t MessageRate::refused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusedTotal;
}

}  // namespace trelk
}  // namespace quorvex

#include "GlobalThroughputDistribution.h"

#include <algorithm>

namespace quorvex {
namespace ase {

void GlobalThroughputDistribution::addDistribution(
    const std::shared_ptr<IThroughputDistribution>& distribution) {
    m_members.push_back(distribution);
}

void GlobalThroughputDistribution::removeDistribution(
    const std::shared_ptr<IThroughputDistribution>& distribution) {
    const auto found = std::find(m_members.begin(), m_members.end(), distribution);
    if (found != m_members.end()) m_members.erase(found);
}

template <typename Read>
double GlobalThroughputDistribution::mixed(Read read) const {
    const net::MicroTime now = net::MicroTime::now();
    double sum = 0, total = 0;
    for (const auto& member : m_members) {
        const double weight = member->effectiveCount(now);
        sum += weight;
        total += weight * read(*member);
    }
    return sum > 0 ? total / sum : 0.0;
}

double GlobalThroughputDistribution::density(int kbps) const {
    return mixed([kbps](const IThroughputDistribution& d) { return d.density(kbps); });
}

double GlobalThroughputDistribution::cdf(int kbps) const {
    return mixed([kbps](const IThroughputDistribution& d) { return d.cdf(kbps); });
}

double GlobalThroughputDistribution::effectiveCount(const net::MicroTime& at) const {
    double sum = 0;
    for (const auto& member : m_members) sum += member->effectiveCount(at);
    return sum;
}

std::pair<int, int> GlobalThroughputDistribution::range() const {
    if (m_members.empty()) return {0, 0};
    std::pair<int, int> result = m_members.front()->range();
    for (size_t i = 1; i < m_members.size(); ++i) {
        const std::pair<int, int> r = m_members[i]->range();
        result.first = std::min(result.first, r.first);
        result.second = std::max(result.second, r.second);
    }
    return result;
}

int GlobalThroughputDistribution::quantile(double p) const {
    std::pair<int, int> bracket = range();
    int64_t lo = bracket.first, hi = bracket.second;
    int64_t mid;
    for (;;) {
        mid = (lo + hi) / 2;
        if (hi - lo <= 50) break;
        // A cumulative probability that is not a number moves the bracket up.
        if (cdf(static_cast<int>(mid)) > p)
            hi = mid;
        else
            lo = mid;
    }
    return static_cast<int>(std::max<int64_t>(mid, 0));
}

}  // namespace ase
}  // namespace quorvex

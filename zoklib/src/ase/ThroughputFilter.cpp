#include "ThroughputFilter.h"

#include <cmath>

namespace quorvex {
namespace ase {

namespace {
constexpr uint64_t INF = ThroughputFilter::INF;

uint64_t sum(uint64_t a, uint64_t b) {
    return a == INF || b == INF || a > INF - b ? INF : a + b;
}

uint64_t elapsed(uint64_t now, uint64_t t) {
    if (t == INF) return 0;
    if (now == INF) return INF;
    return now < t ? 0 : now - t;
}

uint64_t truncate(double value) {
    if (!(value > 0)) return 0;
    return value >= 18446744073709551615.0 ? INF : static_cast<uint64_t>(value);
}
}  // namespace

std::optional<ThroughputFilter> ThroughputFilter::create(uint64_t halfLife, uint64_t interval,
                                                         uint64_t initialEstimate, bool pauseFreezes) {
    if (interval < 1000 || halfLife == 0) return std::nullopt;
    return ThroughputFilter(halfLife, interval, initialEstimate, pauseFreezes);
}

ThroughputFilter::ThroughputFilter(uint64_t halfLife, uint64_t interval, uint64_t initialEstimate,
                                   bool pauseFreezes)
    : m_decay(std::pow(0.5, static_cast<double>(interval) / static_cast<double>(halfLife))),
      m_interval(interval),
      m_estimate(initialEstimate),
      m_pauseFreezes(pauseFreezes) {}

double ThroughputFilter::rate(uint64_t bytes) const {
    return static_cast<double>(bytes) * 8000.0 / static_cast<double>(m_interval / 1000);
}

double ThroughputFilter::blend(uint64_t bytes) const {
    return m_decay * static_cast<double>(m_estimate) + (1 - m_decay) * rate(bytes);
}

uint64_t ThroughputFilter::decayTo(uint64_t now, uint64_t& end, uint64_t value) const {
    const uint64_t e = elapsed(now, end);
    uint64_t k;
    if (e == INF)
        k = m_interval == INF ? 2 : 0;
    else if (m_interval == INF)
        k = 1;
    else
        k = e / m_interval + 1;
    // However many intervals passed: a count past what a product can hold
    // moves the end to infinity and decays the value to nothing.
    end = sum(end, k && m_interval > INF / k ? INF : m_interval * k);
    return truncate(std::pow(m_decay, static_cast<double>(k)) * static_cast<double>(value));
}

void ThroughputFilter::addBytes(uint64_t bytes, uint64_t now) {
    if (now < m_intervalEnd) {
        m_intervalBytes += bytes;
        return;
    }
    m_estimate = truncate(blend(m_intervalBytes));
    m_intervalEnd = sum(m_intervalEnd, m_interval);
    if (m_intervalEnd < now) m_estimate = decayTo(now, m_intervalEnd, m_estimate);
    m_intervalBytes = bytes;
}

void ThroughputFilter::addSample(uint64_t bytes, uint64_t now, bool untimed) {
    if (m_state == IDLE) {
        m_intervalEnd = sum(now, m_interval);
        m_state = RUNNING;
        m_intervalBytes = untimed ? 0 : bytes;
        return;
    }
    if (m_state == PAUSED) {
        if (m_pauseFreezes) m_intervalEnd = sum(m_intervalEnd, elapsed(now, m_pauseTime));
        m_state = RUNNING;
    }
    if (untimed) {
        if (!m_pauseFreezes) m_intervalBytes += bytes;
        return;
    }
    addBytes(bytes, now);
}

void ThroughputFilter::pause(uint64_t now) {
    if (m_state == PAUSED) return;
    if (m_state == IDLE) m_intervalEnd = sum(now, m_interval);
    m_state = PAUSED;
    addBytes(0, now);
    m_pauseTime = now;
}

uint64_t ThroughputFilter::estimate(uint64_t now) const {
    if (m_state == IDLE) return m_estimate;
    const uint64_t t = m_state == PAUSED && m_pauseFreezes ? m_pauseTime : now;
    const uint64_t current = truncate(blend(m_intervalBytes));
    if (m_intervalEnd < t) {
        uint64_t end = m_intervalEnd;
        return decayTo(t, end, current);
    }
    return current;
}

}  // namespace ase
}  // namespace quorvex

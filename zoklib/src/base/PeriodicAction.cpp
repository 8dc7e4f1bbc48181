#include "PeriodicAction.h"

#include <limits>

#include "PeriodicWorker.h"

namespace quorvex {
namespace util {

using base::ScopedMutex;

PeriodicAction::PeriodicAction(const std::string& name, uint64_t intervalSeconds, bool repeating)
    : m_name(name), m_repeating(repeating), m_intervalSeconds(intervalSeconds) {}

PeriodicAction::~PeriodicAction() = default;

void PeriodicAction::setInterval(uint64_t intervalSeconds) {
    const std::shared_ptr<PeriodicWorker> holder = worker();
    const base::Time now = holder ? holder->monoTime() : base::Time::mono();
    {
        ScopedMutex lock(m_lock);
        m_intervalSeconds = intervalSeconds;
        m_lastRunMs = now.ms();
    }
    if (holder) holder->wakeup();
}

uint64_t PeriodicAction::interval() const {
    ScopedMutex lock(m_lock);
    return m_intervalSeconds;
}

std::shared_ptr<PeriodicWorker> PeriodicAction::worker() const {
    ScopedMutex lock(m_lock);
    return m_worker.lock();
}

void PeriodicAction::setWorker(const std::weak_ptr<PeriodicWorker>& worker) {
    ScopedMutex lock(m_lock);
    m_worker = worker;
}

uint64_t PeriodicAction::nextTime() const {
    constexpr uint64_t never = std::numeric_limits<uint64_t>::max();
    ScopedMutex lock(m_lock);
    if (m_intervalSeconds > (never - m_lastRunMs) / 1000) return never;
    return m_lastRunMs + m_intervalSeconds * 1000;
}

void PeriodicAction::restartPeriod(const base::Time& now) {
    ScopedMutex lock(m_lock);
    m_lastRunMs = now.ms();
}

}  // namespace util
}  // namespace quorvex

#include "ZelpTracker.h"

#include "IZelp.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

const base::Time ZelpTracker::kDefaultAbortWait(10000);

ZelpTracker::~ZelpTracker() {
    bool listed;
    {
        base::ScopedMutex lock(m_mutex);
        listed = !m_entries.empty();
    }
    if (listed) {
        base::Log::info(TRACE_ZELP, "Tracker deleting with executing instances");
        abortAll();
    }
}

bool ZelpTracker::add(IZelp* engine) {
    base::ScopedMutex lock(m_mutex);
    if (m_blocks > 0) return false;
    m_entries.push_back(Entry{engine, pthread_self()});
    m_changed.broadcast();
    return true;
}

void ZelpTracker::remove(IZelp* engine) {
    base::ScopedMutex lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->engine == engine) {
            m_entries.erase(it);
            m_changed.broadcast();
            return;
        }
    }
}

bool ZelpTracker::othersListed() const {
    const pthread_t self = pthread_self();
    for (const Entry& entry : m_entries)
        if (!pthread_equal(entry.thread, self)) return true;
    return false;
}

bool ZelpTracker::abortAll(const base::Time& maxWait) {
    base::ScopedMutex lock(m_mutex);
    // An engine's abort takes only its own locks and never this one.
    for (const Entry& entry : m_entries) entry.engine->abort();
    const base::Deadline deadline(maxWait);
    while (othersListed()) {
        if (m_changed.waitUntil(&m_mutex, deadline).contains(ZVErr_TimedOut)) {
            if (!othersListed()) break;
            base::Log::error(TRACE_ZELP, "%zu transactions still running %llu ms after they were aborted",
                             m_entries.size(), static_cast<unsigned long long>(maxWait.ms()));
            return false;
        }
    }
    return true;
}

ZelpTracker::Block::Block(ZelpTracker& tracker, const base::Time& maxWait) : m_tracker(tracker) {
    {
        base::ScopedMutex lock(m_tracker.m_mutex);
        ++m_tracker.m_blocks;
    }
    m_complete = m_tracker.abortAll(maxWait);
}

ZelpTracker::Block::~Block() {
    base::ScopedMutex lock(m_tracker.m_mutex);
    --m_tracker.m_blocks;
}

}  // namespace zelp
}  // namespace quorvex

#include "PeriodicWorker.h"

#include <algorithm>
#include <string>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace util {

using base::Log;
using base::ScopedMutex;
using base::Time;

namespace {

// The longest single sleep. An action that is due later is waited for in
// steps: a wait far beyond any real interval is not left to the system.
constexpr uint64_t maxWaitMs = 24 * 3600 * 1000;

}  // namespace

PeriodicWorker::PeriodicWorker(const std::shared_ptr<zelp::IZelpHandler>& handler, Clock clock)
    : Thread(&base::THREAD_PERIODIC_WORKER, std::string()),
      m_clock(clock ? clock : &Time::mono),
      m_engine(IPeriodicWorkerEngine::create(handler)) {
    if (!m_engine) Log::error(TRACE_PERIODIC_WORKER, "No control-protocol engine for the periodic worker");
    Start();
}

PeriodicWorker::~PeriodicWorker() {
    stop();
}

void PeriodicWorker::addAction(const std::shared_ptr<PeriodicAction>& action) {
    if (!action) return;
    const std::weak_ptr<PeriodicWorker> self = shared_from_this();
    ScopedMutex lock(m_lock);
    if (m_stopping) return;
    action->restartPeriod(monoTime());
    m_actions.push_back(Entry{action, ++m_lastEntryId});
    action->setWorker(self);
    m_wakeup.broadcast();
    // Set before the thread can see the action, so that a stop under way
    // waits for its run.
    if (action->interval() == 0) {
        ScopedMutex execute(m_executeLock);
        m_busy = true;
    }
}

void PeriodicWorker::removeAction(const std::shared_ptr<PeriodicAction>& action) {
    ScopedMutex lock(m_lock);
    erase(std::find_if(m_actions.begin(), m_actions.end(),
                       [&action](const Entry& entry) { return entry.action == action; }));
}

void PeriodicWorker::erase(Place place) {
    if (place == m_actions.end()) return;
    const std::shared_ptr<PeriodicAction> action = place->action;
    m_actions.erase(place);
    if (std::none_of(m_actions.begin(), m_actions.end(),
                     [&action](const Entry& entry) { return entry.action == action; }))
        action->setWorker(std::weak_ptr<PeriodicWorker>());
    m_wakeup.broadcast();
}

void PeriodicWorker::wakeup() {
    ScopedMutex lock(m_lock);
    m_wakeup.broadcast();
}

void PeriodicWorker::beginStop() {
    ScopedMutex lock(m_lock);
    beginStopLocked();
}

void PeriodicWorker::beginStopLocked() {
    if (m_stopping) return;
    m_stopping = true;
    // The system clock reads rounded down; a clock of the caller's is taken
    // to read whole milliseconds.
    m_stopDeadlineMs =
        m_clock == &Time::mono ? Time::monoDeadlineMS(stopGraceMs) : monoTime().ms() + stopGraceMs;
}

void PeriodicWorker::stop() {
    uint64_t leftMs;
    {
        ScopedMutex lock(m_lock);
        beginStopLocked();
        const uint64_t now = monoTime().ms();
        leftMs = m_stopDeadlineMs > now ? m_stopDeadlineMs - now : 0;
    }
    if (GetState() == Running) {
        bool overdue;
        {
            ScopedMutex execute(m_executeLock);
            const base::Deadline deadline{Time(leftMs)};
            while (m_busy && m_finished.waitUntil(&m_executeLock, deadline).ok()) {
            }
            overdue = m_busy;
        }
        if (overdue) {
            Log::info(TRACE_PERIODIC_WORKER, "Aborting periodic worker transaction taking too long");
            if (m_engine) m_engine->abort();
        }
        m_wakeup.broadcast();
    }
    Wait(Time(0));
}

// The entry whose action has the smallest next time, the earliest added
// among equals; an empty entry for an empty list.
PeriodicWorker::Entry PeriodicWorker::findNextAction() const {
    Entry next{nullptr, 0};
    uint64_t nextTime = 0;
    for (const Entry& entry : m_actions) {
        const uint64_t time = entry.action->nextTime();
        if (next.action && time >= nextTime) continue;
        next = entry;
        nextTime = time;
    }
    return next;
}

void PeriodicWorker::Run() {
    m_lock.lock();
    for (;;) {
        Entry next{nullptr, 0};
        if (!m_stopping) {
            if (m_actions.empty()) {
                m_wakeup.wait(&m_lock, Time(0));
                continue;
            }
            next = findNextAction();
            const uint64_t due = next.action->nextTime();
            const uint64_t now = monoTime().ms();
            const ZVErr waited = m_wakeup.wait(&m_lock, Time(due > now ? std::min(due - now, maxWaitMs) : 1));
            if (!m_stopping) {
                // Woken by a change, or not due yet: the next due time is
                // computed afresh.
                if (waited.code() != ZVErr_TimedOut || monoTime().ms() < next.action->nextTime()) continue;
                // Marked before the worker lock goes, so that a stop that
                // begins now waits for this run and bounds it.
                ScopedMutex execute(m_executeLock);
                m_busy = true;
            }
        }
        if (m_stopping) {
            ScopedMutex execute(m_executeLock);
            if (!m_busy) break;
            // An action of interval 0 was added and has not run: the stop
            // waits for one more run, of the earliest due action.
            const Entry earliest = findNextAction();
            if (!next.action || (earliest.action && earliest.action->nextTime() < next.action->nextTime()))
                next = earliest;
            if (!next.action) break;
        }
        m_lock.unlock();
        runAction(next.action);
        if (next.action->repeats()) next.action->restartPeriod(monoTime());
        m_lock.lock();
        // Only the entry that ran: the action may have added itself anew.
        if (!next.action->repeats())
            erase(std::find_if(m_actions.begin(), m_actions.end(),
                               [&next](const Entry& entry) { return entry.id == next.id; }));
    }
    m_lock.unlock();
    ScopedMutex execute(m_executeLock);
    if (m_busy) {
        m_busy = false;
        m_finished.signal();
    }
}

void PeriodicWorker::runAction(const std::shared_ptr<PeriodicAction>& action) {
    if (m_engine) m_engine->resetAttemptCount();
    action->execute(m_engine ? m_engine->engine() : std::shared_ptr<zelp::Zelp>());
    ScopedMutex execute(m_executeLock);
    m_busy = false;
    m_finished.signal();
}

}  // namespace util
}  // namespace quorvex

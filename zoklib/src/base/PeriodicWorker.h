#ifndef QUORVEX_BASE_PERIODICWORKER_H
#define QUORVEX_BASE_PERIODICWORKER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ConditionVariable.h"
#include "IPeriodicWorkerEngine.h"
#include "Mutex.h"
#include "PeriodicAction.h"
#include "Thread.h"
#include "Time.h"

namespace quorvex {
namespace util {

// One thread that runs PeriodicActions one at a time, each when its period
// has passed, and hands each the worker's private control-protocol engine.
// It sleeps on its condition until the earliest due time and never polls.
// Due times are on the monotonic clock.
//
// The owner holds the worker in a shared pointer and ends it in two steps:
// beginStop, then whatever else its shutdown does, then stop, then it drops
// the pointer. An action still running 3000 ms after beginStop has its
// transaction aborted.
class PeriodicWorker final : public base::Thread, public std::enable_shared_from_this<PeriodicWorker> {
public:
    // The clock that due times and the stop deadline are read from.
    typedef base::Time (*Clock)();

    static constexpr uint64_t stopGraceMs = 3000;

    // Builds the engine for the handler through the installed factory (an
    // error is logged without one, and actions then receive an empty
    // engine) and starts the thread.
    explicit PeriodicWorker(const std::shared_ptr<zelp::IZelpHandler>& handler,
                            Clock clock = &base::Time::mono);
    // Stops the worker as stop does.
    ~PeriodicWorker() override;

    // The action becomes due one interval from now (at once for interval
    // 0). Ignored once the worker is stopping. Throws std::bad_weak_ptr when
    // no shared pointer owns the worker. An action added twice runs twice.
    void addAction(const std::shared_ptr<PeriodicAction>& action);
    // Takes the first entry of the action off the worker; a running action
    // completes its run. Nothing happens for an action it does not hold.
    void removeAction(const std::shared_ptr<PeriodicAction>& action);
    // Makes the thread compute its next due time afresh.
    void wakeup();
    // No more actions are added; the thread leaves its loop at its next
    // check, and a running action has until now + 3000 ms. Does not wait.
    void beginStop();
    // Begins the stop when beginStop was not called, waits for a running
    // action until the stop deadline, aborts the engine's transaction when
    // the action is still running then, and joins the thread.
    void stop();

    // The worker's clock.
    base::Time monoTime() const { return m_clock(); }

    void Run() override;

private:
    // One place of an action in the list; the id tells a place taken by a
    // later add of the same action apart.
    struct Entry {
        std::shared_ptr<PeriodicAction> action;
        uint64_t id;
    };
    typedef std::vector<Entry>::iterator Place;

    // With the worker lock held.
    void beginStopLocked();
    Entry findNextAction() const;
    // Takes the entry off; the action loses its worker link when no other
    // entry holds it.
    void erase(Place place);
    // Runs the action, which is marked busy, with no lock held.
    void runAction(const std::shared_ptr<PeriodicAction>& action);

    const Clock m_clock;
    // Guards the action list, the stopping flag and the stop deadline; the
    // wake-up condition waits with it. Taken before the execute lock and
    // before an action's lock.
    base::Mutex m_lock{MutexRank_PeriodicWorker, "PeriodicWorker"};
    // Guards the busy flag; the finished condition waits with it.
    base::Mutex m_executeLock{MutexRank_PeriodicWorkerExecute, "PeriodicWorkerExecute"};
    base::ConditionVariable m_wakeup;
    base::ConditionVariable m_finished;
    bool m_stopping = false;
    uint64_t m_stopDeadlineMs = 0;
    // An action runs, or an action of interval 0 was added and has not run.
    bool m_busy = false;
    const std::shared_ptr<IPeriodicWorkerEngine> m_engine;
    std::vector<Entry> m_actions;
    uint64_t m_lastEntryId = 0;
};

}  // namespace util
}  // namespace quorvex

#endif

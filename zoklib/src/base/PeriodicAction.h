#ifndef QUORVEX_BASE_PERIODICACTION_H
#define QUORVEX_BASE_PERIODICACTION_H

#include <cstdint>
#include <memory>
#include <string>

#include "Mutex.h"
#include "Noncopyable.h"
#include "Time.h"

namespace quorvex {

namespace zelp {
class Zelp;
}

namespace util {

class PeriodicWorker;

// A job that a PeriodicWorker runs every interval (or once), on the worker's
// thread. Times are points on the worker's monotonic clock, so setting the
// wall clock neither brings a run forward nor holds one back.
class PeriodicAction : private base::Noncopyable {
public:
    // Not on a worker; its period starts when it is added to one.
    PeriodicAction(const std::string& name, uint64_t intervalSeconds, bool repeating);
    virtual ~PeriodicAction();

    // The job, on the worker thread, given the worker's engine (empty when
    // no engine factory was installed). The worker holds none of its locks,
    // so the job may add, remove or re-time actions of its own worker. Its
    // errors are its own business.
    virtual void execute(std::shared_ptr<zelp::Zelp> engine) = 0;

    // Stores the interval and restarts the period from this moment; on a
    // worker, wakes it so that the new time takes effect at once.
    void setInterval(uint64_t intervalSeconds);
    uint64_t interval() const;
    // The worker that holds the action; empty when none does or it is gone.
    std::shared_ptr<PeriodicWorker> worker() const;
    // The worker calls it with itself on add and with nothing on removal.
    void setWorker(const std::weak_ptr<PeriodicWorker>& worker);
    bool repeats() const { return m_repeating; }
    const std::string& name() const { return m_name; }
    // The start of the period plus the interval, in monotonic milliseconds;
    // the largest value when that does not fit.
    uint64_t nextTime() const;
    // The period counts from the given monotonic time.
    void restartPeriod(const base::Time& now);

private:
    const std::string m_name;
    const bool m_repeating;
    // Guards everything below: the interval and the start of the period are
    // written from any thread and read by the worker thread.
    mutable base::Mutex m_lock{MutexRank_PeriodicAction, "PeriodicAction"};
    uint64_t m_intervalSeconds;
    uint64_t m_lastRunMs = 0;
    std::weak_ptr<PeriodicWorker> m_worker;
};

}  // namespace util
}  // namespace quorvex

#endif

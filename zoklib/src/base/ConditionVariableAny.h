#ifndef QUORVEX_BASE_CONDITIONVARIABLEANY_H
#define QUORVEX_BASE_CONDITIONVARIABLEANY_H

#include <chrono>
#include <condition_variable>

#include "Noncopyable.h"
#include "WakeSequence.h"

namespace quorvex {
namespace base {

// In place of std::condition_variable and std::condition_variable_any, with
// their operations and their contract, for code that locks a std::mutex (or
// any lock with lock and unlock): it sleeps on a futex of its own, as
// ConditionVariable does, and so loses no wake-up. Time-outs and deadlines
// of any clock are measured on the monotonic clock.
class ConditionVariableAny : private Noncopyable {
public:
    ConditionVariableAny() = default;

    void notify_one() { m_wakes.wakeOne(); }
    void notify_all() { m_wakes.wakeAll(); }

    // The caller holds lock; it is released while the caller sleeps and held
    // again on return.
    template <typename Lock>
    void wait(Lock& lock) {
        sleep(lock, nullptr);
    }
    template <typename Lock, typename Predicate>
    void wait(Lock& lock, Predicate ready) {
        while (!ready()) sleep(lock, nullptr);
    }

    template <typename Lock, typename Rep, typename Period>
    std::cv_status wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout) {
        timespec storage;
        return sleep(lock, WakeSequence::deadlineAfter(timeout, storage)) ? std::cv_status::no_timeout
                                                                          : std::cv_status::timeout;
    }
    // ready() once the time ran out.
    template <typename Lock, typename Rep, typename Period, typename Predicate>
    bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
        timespec storage;
        return waitUntil(lock, WakeSequence::deadlineAfter(timeout, storage), ready);
    }

    template <typename Lock, typename Clock, typename Duration>
    std::cv_status wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& when) {
        timespec storage;
        sleep(lock, deadlineAt(when, storage));
        return Clock::now() < when ? std::cv_status::no_timeout : std::cv_status::timeout;
    }
    template <typename Lock, typename Clock, typename Duration, typename Predicate>
    bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& when, Predicate ready) {
        timespec storage;
        return waitUntil(lock, deadlineAt(when, storage), ready);
    }

private:
    // The time left is taken only when there is some: the earliest time of a
    // clock less its present time does not fit its duration.
    template <typename Clock, typename Duration>
    static const timespec* deadlineAt(const std::chrono::time_point<Clock, Duration>& when,
                                      timespec& storage) {
        const typename Clock::time_point now = Clock::now();
        if (when <= now) return WakeSequence::deadlineAfter(std::chrono::nanoseconds::zero(), storage);
        return WakeSequence::deadlineAfter(when - now, storage);
    }
    // False when the deadline (null: none) passed first.
    template <typename Lock>
    bool sleep(Lock& lock, const timespec* deadline) {
        const uint32_t seen = m_wakes.enter();
        lock.unlock();
        const bool woken = m_wakes.sleep(seen, deadline);
        lock.lock();
        return woken;
    }
    template <typename Lock, typename Predicate>
    bool waitUntil(Lock& lock, const timespec* deadline, Predicate& ready) {
        while (!ready()) {
            if (!sleep(lock, deadline)) return ready();
        }
        return true;
    }

    WakeSequence m_wakes;
};

}  // namespace base
}  // namespace quorvex

#endif

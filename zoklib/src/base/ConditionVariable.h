#ifndef QUORVEX_BASE_CONDITIONVARIABLE_H
#define QUORVEX_BASE_CONDITIONVARIABLE_H

#include "Deadline.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Time.h"
#include "WakeSequence.h"
#include "ZVErr.h"

namespace quorvex {
namespace base {

// A condition variable whose waits take a Mutex and a time-out in
// milliseconds, 0 meaning none. Time-outs are measured on the monotonic
// clock, so setting the system clock neither stretches nor cuts a wait. It
// sleeps on a futex of its own (WakeSequence), which loses no wake-up.
class ConditionVariable : private Noncopyable {
public:
    ConditionVariable() = default;

    void signal() { m_wakes.wakeOne(); }
    void broadcast() { m_wakes.wakeAll(); }

    // The caller holds the mutex exactly once. ZVErr_BadParameter for a null
    // mutex; ZVErr_TimedOut with a ZVErrorTimedOut detail when the time ran
    // out; ZVErr_InvalidAccess when the caller does not own the mutex; OK
    // otherwise, so callers re-check their condition.
    ZVErr wait(Mutex* mutex, const Time& timeout);
    // For wait loops: waits until the deadline at most, and times out at
    // once when it has passed. The time-out detail is the deadline's whole
    // time-out.
    ZVErr waitUntil(Mutex* mutex, const Deadline& deadline);

    // The result of a wait that ran out after the given milliseconds.
    static ZVErr timedOut(uint64_t timeoutMs);

private:
    // Sleeps until the absolute deadline (null: none); timeout is the detail
    // of a time-out.
    ZVErr sleep(Mutex* mutex, const timespec* deadline, const Time& timeout);

    WakeSequence m_wakes;
};

}  // namespace base
}  // namespace quorvex

#endif

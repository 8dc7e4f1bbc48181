#ifndef QUORVEX_UPNP_TIMERTHREAD_H
#define QUORVEX_UPNP_TIMERTHREAD_H

#include <memory>

#include "ThreadPool.h"

namespace quorvex {
namespace upnp {

enum TimeoutType { ABS_SEC = 0, REL_SEC = 1 };
enum Duration { SHORT_TERM = 0, PERSISTENT = 1 };

// Runs jobs at their time on a thread pool. The timer's own loop is a
// persistent job of that pool; due jobs are queued on it like any other.
struct TimerThread {
    struct Impl;
    std::shared_ptr<Impl> impl;
};

// 0, or the pool's code when the loop cannot start.
int TimerThreadInit(TimerThread* timer, ThreadPool* tp);
// Schedules the job in timeout seconds (REL_SEC) or at that time of the
// system clock (ABS_SEC). 0 and the event's id, or EOUTOFMEM when the timer
// is shut down.
int TimerThreadSchedule(TimerThread* timer, long timeout, TimeoutType type, ThreadPoolJob* job,
                        Duration duration, int* id);
// Withdraws a scheduled event: 0 and its job, or INVALID_JOB_ID.
int TimerThreadRemove(TimerThread* timer, int id, ThreadPoolJob* out);
// Drops the pending events (through their free functions) and waits for
// the loop to end. 0.
int TimerThreadShutdown(TimerThread* timer);

}  // namespace upnp
}  // namespace quorvex

#endif

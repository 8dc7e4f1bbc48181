#include "TimerThread.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace quorvex {
namespace upnp {

struct TimerThread::Impl {
    typedef std::chrono::steady_clock Clock;
    struct Event {
        int id;
        ThreadPoolJob job;
        Duration duration;
    };

    // The loop holds the record too, so that the shutdown may let go of it
    // while the loop is still unwinding.
    static void loop(void* arg) {
        std::unique_ptr<std::shared_ptr<Impl>> self(static_cast<std::shared_ptr<Impl>*>(arg));
        (*self)->run();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!shuttingDown) {
            if (events.empty()) {
                changed.wait(lock);
                continue;
            }
            const auto first = events.begin();
            // A copy: the event may be withdrawn while the loop waits.
            const Clock::time_point due = first->first;
            if (due > Clock::now()) {
                changed.wait_until(lock, due);
                continue;
            }
            Event event = first->second;
            events.erase(first);
            // A job the pool refuses is dropped as the pool would drop it.
            if (ThreadPoolAdd(pool, &event.job, nullptr) != 0 && event.job.free_func)
                event.job.free_func(event.job.arg);
        }
        running = false;
        changed.notify_all();
    }

    ThreadPool* pool = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::multimap<Clock::time_point, Event> events;
    int lastId = 0;
    bool shuttingDown = false;
    bool running = false;
};

int TimerThreadInit(TimerThread* timer, ThreadPool* tp) {
    auto impl = std::make_shared<TimerThread::Impl>();
    impl->pool = tp;
    impl->running = true;
    ThreadPoolJob job;
    auto* held = new std::shared_ptr<TimerThread::Impl>(impl);
    TPJobInit(&job, &TimerThread::Impl::loop, held);
    TPJobSetPriority(&job, HIGH_PRIORITY);
    const int result = ThreadPoolAddPersistent(tp, &job, nullptr);
    if (result != 0) {
        delete held;
        return result;
    }
    std::atomic_store(&timer->impl, impl);
    return 0;
}

int TimerThreadSchedule(TimerThread* timer, long timeout, TimeoutType type, ThreadPoolJob* job,
                        Duration duration, int* id) {
    const auto impl = std::atomic_load(&timer->impl);
    if (!impl) return EOUTOFMEM;
    TimerThread::Impl& t = *impl;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.shuttingDown) return EOUTOFMEM;
    long seconds = timeout;
    if (type == ABS_SEC) seconds = timeout - static_cast<long>(time(nullptr));
    if (seconds < 0) seconds = 0;
    const int eventId = ++t.lastId;
    t.events.emplace(TimerThread::Impl::Clock::now() + std::chrono::seconds(seconds),
                     TimerThread::Impl::Event{eventId, *job, duration});
    if (id) *id = eventId;
    t.changed.notify_all();
    return 0;
}

int TimerThreadRemove(TimerThread* timer, int id, ThreadPoolJob* out) {
    const auto impl = std::atomic_load(&timer->impl);
    if (!impl) return INVALID_JOB_ID;
    TimerThread::Impl& t = *impl;
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto it = t.events.begin(); it != t.events.end(); ++it) {
        if (it->second.id != id) continue;
        if (out) *out = it->second.job;
        t.events.erase(it);
        return 0;
    }
    return INVALID_JOB_ID;
}

int TimerThreadShutdown(TimerThread* timer) {
    const auto impl = std::atomic_load(&timer->impl);
    if (!impl) return 0;
    TimerThread::Impl& t = *impl;
    std::unique_lock<std::mutex> lock(t.mutex);
    t.shuttingDown = true;
    for (auto& entry : t.events)
        if (entry.second.job.free_func) entry.second.job.free_func(entry.second.job.arg);
    t.events.clear();
    t.changed.notify_all();
    // A job the loop is handing to the pool finishes that first.
    const bool ended = t.changed.wait_for(lock, std::chrono::seconds(10), [&t] { return !t.running; });
    lock.unlock();
    std::atomic_store(&timer->impl, std::shared_ptr<TimerThread::Impl>());
    return ended ? 0 : EMAXTHREADS;
}

}  // namespace upnp
}  // namespace quorvex

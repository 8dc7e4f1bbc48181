#ifndef QUORVEX_BASE_ASYNCQUEUE_H
#define QUORVEX_BASE_ASYNCQUEUE_H

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Time.h"

namespace quorvex {
namespace base {

// Polls ready() without sleeping until it holds (true) or spin has passed
// (false), pausing the processor between polls. Every few microseconds the
// thread yields its processor, in case the thread that will make ready()
// hold waits for it: on a loaded machine the two may share one.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::nanoseconds spin) {
    if (spin.count() <= 0) return ready();
    typedef std::chrono::steady_clock Clock;
    const std::chrono::microseconds yieldEvery(10);
    const Clock::time_point start = Clock::now();
    Clock::time_point yielded = start;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__("yield");
#endif
        // Reading the clock costs about two pauses, a yield (a system call)
        // some microseconds.
        if (i % 16 != 0) continue;
        const Clock::time_point now = Clock::now();
        if (now - start >= spin) return ready();
        if (now - yielded >= yieldEvery) {
            sched_yield();
            yielded = Clock::now();
        }
    }
}

// A first-in first-out queue of items between threads, handed out as
// shared or as owned items. Consumers wait in pop; once stopped, the queue
// takes in and hands out nothing again. An item is shared only when a
// consumer takes it, outside the lock and on the consumer's thread, which
// frees it again.
//
// A consumer may spin in pop for a short while before it sleeps: putting a
// thread to sleep and waking it costs far more than a short job on some
// machines (tens of microseconds on a paravirtualised guest), and a
// consumer that has just finished an item is the likeliest to get the next
// one soon. One consumer spins at a time; a push wakes a sleeper only for
// the items the spinner will not take.
template <typename T>
class AsyncQueue : private Noncopyable {
public:
    typedef std::deque<std::unique_ptr<T>> Items;

    AsyncQueue() = default;
    virtual ~AsyncQueue() {
        stop(false);
        clear();
    }

    // Takes the item over; a stopped queue destroys it. The number of items
    // queued afterwards.
    int push(T* item) {
        std::unique_ptr<T> owned(item);
        int count;
        tryPush(owned, std::numeric_limits<int>::max(), count);
        return count;
    }

    enum class TryPush { Queued, Stopped, Full };

    // Queues the item in one step with the checks, unless the queue is
    // stopped or already holds limit items or more; a refused item stays
    // with the caller. count: the items queued afterwards, or found when
    // refused. Each item wakes one waiting consumer, if any, unless a
    // spinning consumer will take it: waking them all for one item only sends
    // the others back to wait.
    TryPush tryPush(std::unique_ptr<T>& item, int limit, int& count) {
        bool wake;
        {
            ScopedMutex lock(m_mutex);
            count = static_cast<int>(m_items.size());
            if (m_view.stopped) return TryPush::Stopped;
            if (static_cast<unsigned>(count) >= static_cast<unsigned>(limit)) return TryPush::Full;
            m_items.push_back(std::move(item));
            ++count;
            m_view.queued.store(count, std::memory_order_release);
            wake = mustWake(count);
        }
        if (wake) m_condition.signal();
        return TryPush::Queued;
    }

    // Queues the item ahead of every waiting one; a stopped queue destroys
    // it. The number of items queued afterwards.
    int pushFront(std::unique_ptr<T> item) {
        bool wake;
        int count;
        {
            ScopedMutex lock(m_mutex);
            count = static_cast<int>(m_items.size());
            if (m_view.stopped) return count;
            m_items.push_front(std::move(item));
            ++count;
            m_view.queued.store(count, std::memory_order_release);
            wake = mustWake(count);
        }
        if (wake) m_condition.signal();
        return count;
    }

    // Moves the queued items into out, all of them or the first maximum
    // when maximum is above 0, waiting at most timeout (0: without limit)
    // while none is queued. A stopped queue hands out nothing.
    void popBatch(Items& out, const Time& timeout, int maximum) {
        ScopedMutex lock(m_mutex);
        while (m_items.empty() && !m_view.stopped) {
            ++m_waiters;
            const ZVErr result = m_condition.wait(&m_mutex, timeout);
            --m_waiters;
            if (!result.ok()) break;
        }
        if (m_view.stopped || m_items.empty()) return;
        if (maximum <= 0 || static_cast<size_t>(maximum) >= m_items.size()) {
            if (out.empty()) {
                out.swap(m_items);
                m_view.queued.store(0, std::memory_order_relaxed);
                return;
            }
            maximum = static_cast<int>(m_items.size());
        }
        for (int i = 0; i < maximum; ++i) {
            out.push_back(std::move(m_items.front()));
            m_items.pop_front();
        }
        m_view.queued.store(static_cast<int>(m_items.size()), std::memory_order_relaxed);
    }

    // The oldest item, waiting for one at most timeout (0: without limit);
    // out is null when none came or the queue is stopped. With spin above
    // 0, and no other consumer spinning, the consumer first looks for an
    // item without sleeping for up to spin (on top of the timeout), giving
    // its processor to other threads now and then.
    void pop(std::shared_ptr<T>& out, const Time& timeout,
             std::chrono::nanoseconds spin = std::chrono::nanoseconds::zero()) {
        std::unique_ptr<T> taken;
        pop(taken, timeout, spin);
        out = std::move(taken);
    }
    // The same for a consumer that keeps the item to itself: no share count
    // is allocated for it.
    void pop(std::unique_ptr<T>& out, const Time& timeout,
             std::chrono::nanoseconds spin = std::chrono::nanoseconds::zero()) {
        out.reset();
        ScopedMutex lock(m_mutex);
        if (m_items.empty() && !m_view.stopped && spin.count() > 0 && m_spinners == 0) {
            ++m_spinners;
            m_mutex.unlock();
            spinUntil(
                [this] {
                    return m_view.queued.load(std::memory_order_acquire) > 0 ||
                           m_view.stopped.load(std::memory_order_relaxed);
                },
                spin);
            m_mutex.lock();
            // The spinner stops counting under the lock and looks at the
            // items again before it sleeps: a push that relied on it to take
            // its item is not lost.
            --m_spinners;
        }
        if (m_items.empty()) {
            if (m_view.stopped) return;
            for (;;) {
                ++m_waiters;
                const ZVErr result = m_condition.wait(&m_mutex, timeout);
                --m_waiters;
                if (!m_items.empty()) break;
                if (m_view.stopped || !result.ok()) return;
            }
        }
        // An item that came with the time-out is taken all the same: left
        // behind, it could wait for a consumer that has just decided to end.
        if (m_view.stopped) return;
        out = std::move(m_items.front());
        m_items.pop_front();
        m_view.queued.store(static_cast<int>(m_items.size()), std::memory_order_relaxed);
    }

    // Stops the queue and wakes its consumers; with waitForWaiters, returns
    // only when none of them is inside a wait or a spin any more.
    void stop(bool waitForWaiters) {
        int waiters;
        {
            ScopedMutex lock(m_mutex);
            m_view.stopped = true;
            waiters = m_waiters + m_spinners;
        }
        if (waiters == 0) return;
        m_condition.broadcast();
        if (!waitForWaiters) return;
        for (;;) {
            usleep(1);
            {
                ScopedMutex lock(m_mutex);
                waiters = m_waiters + m_spinners;
            }
            if (waiters == 0) return;
            m_condition.broadcast();
        }
    }

    // Releases every queued item; they are destroyed outside the queue's
    // lock, so that their destructors may use the queue.
    void clear() {
        Items released;
        ScopedMutex lock(m_mutex);
        released.swap(m_items);
        m_view.queued.store(0, std::memory_order_relaxed);
        lock.unlock();
    }

    int size() {
        ScopedMutex lock(m_mutex);
        return static_cast<int>(m_items.size());
    }

    bool isStopped() {
        ScopedMutex lock(m_mutex);
        return m_view.stopped;
    }

private:
    // With the lock held, after an item came: a sleeper is woken unless the
    // spinning consumer will take every item there is.
    bool mustWake(int count) const { return m_waiters > 0 && count > m_spinners; }

    // What the spinner polls without the lock, on a cache line of its own:
    // the producer's writes under the lock (the items, the counts, the lock
    // itself) then do not each have to take the line back from the spinner,
    // only the one store that ends the spin does.
    struct alignas(64) SpinnerView {
        // The item count.
        std::atomic<int> queued{0};
        std::atomic<bool> stopped{false};
    };

    Mutex m_mutex{MutexRank_Default, "AsyncQueueMutex"};
    ConditionVariable m_condition;
    Items m_items;
    int m_waiters = 0;
    int m_spinners = 0;
    SpinnerView m_view;
};

}  // namespace base
}  // namespace quorvex

#endif

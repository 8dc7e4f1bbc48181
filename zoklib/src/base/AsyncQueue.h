#ifndef QUORVEX_BASE_ASYNCQUEUE_H
#define QUORVEX_BASE_ASYNCQUEUE_H

#include <unistd.h>

#include <deque>
#include <limits>
#include <memory>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Time.h"

namespace quorvex {
namespace base {

// A first-in first-out queue of items between threads, handed out as
// shared items. Consumers wait in pop; once stopped, the queue takes in and
// hands out nothing again. An item is shared only when a consumer takes it,
// outside the lock and on the consumer's thread, which frees it again.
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
    // refused. Each item wakes one waiting consumer, if any: waking them all
    // for one item only sends the others back to wait.
    TryPush tryPush(std::unique_ptr<T>& item, int limit, int& count) {
        bool wake;
        {
            ScopedMutex lock(m_mutex);
            count = static_cast<int>(m_items.size());
            if (m_stopped) return TryPush::Stopped;
            if (static_cast<unsigned>(count) >= static_cast<unsigned>(limit)) return TryPush::Full;
            m_items.push_back(std::move(item));
            ++count;
            wake = m_waiters > 0;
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
            if (m_stopped) return count;
            m_items.push_front(std::move(item));
            ++count;
            wake = m_waiters > 0;
        }
        if (wake) m_condition.signal();
        return count;
    }

    // Moves the queued items into out, all of them or the first maximum
    // when maximum is above 0, waiting at most timeout (0: without limit)
    // while none is queued. A stopped queue hands out nothing.
    void popBatch(Items& out, const Time& timeout, int maximum) {
        ScopedMutex lock(m_mutex);
        while (m_items.empty() && !m_stopped) {
            ++m_waiters;
            const ZVErr result = m_condition.wait(&m_mutex, timeout);
            --m_waiters;
            if (!result.ok()) break;
        }
        if (m_stopped || m_items.empty()) return;
        if (maximum <= 0 || static_cast<size_t>(maximum) >= m_items.size()) {
            if (out.empty()) {
                out.swap(m_items);
                return;
            }
            maximum = static_cast<int>(m_items.size());
        }
        for (int i = 0; i < maximum; ++i) {
            out.push_back(std::move(m_items.front()));
            m_items.pop_front();
        }
    }

    // The oldest item, waiting for one at most timeout (0: without limit);
    // out is null when none came or the queue is stopped.
    void pop(std::shared_ptr<T>& out, const Time& timeout) {
        out.reset();
        ScopedMutex lock(m_mutex);
        if (m_items.empty()) {
            if (m_stopped) return;
            for (;;) {
                ++m_waiters;
                const ZVErr result = m_condition.wait(&m_mutex, timeout);
                --m_waiters;
                if (!m_items.empty()) break;
                if (m_stopped || !result.ok()) return;
            }
        }
        // An item that came with the time-out is taken all the same: left
        // behind, it could wait for a consumer that has just decided to end.
        if (m_stopped) return;
        std::unique_ptr<T> taken = std::move(m_items.front());
        m_items.pop_front();
        lock.unlock();
        out = std::move(taken);
    }

    // Stops the queue and wakes its consumers; with waitForWaiters, returns
    // only when none of them is inside a wait any more.
    void stop(bool waitForWaiters) {
        int waiters;
        {
            ScopedMutex lock(m_mutex);
            m_stopped = true;
            waiters = m_waiters;
        }
        if (waiters == 0) return;
        m_condition.broadcast();
        if (!waitForWaiters) return;
        for (;;) {
            usleep(1);
            {
                ScopedMutex lock(m_mutex);
                waiters = m_waiters;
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
        lock.unlock();
    }

    int size() {
        ScopedMutex lock(m_mutex);
        return static_cast<int>(m_items.size());
    }

    bool isStopped() {
        ScopedMutex lock(m_mutex);
        return m_stopped;
    }

private:
    Mutex m_mutex{MutexRank_Default, "AsyncQueueMutex"};
    ConditionVariable m_condition;
    Items m_items;
    int m_waiters = 0;
    bool m_stopped = false;
};

}  // namespace base
}  // namespace quorvex

#endif

#ifndef QUORVEX_BASE_MUTEX_H
#define QUORVEX_BASE_MUTEX_H

#include <pthread.h>

#include "MutexRank.h"
#include "Noncopyable.h"
#include "ZVErr.h"

namespace quorvex {
namespace base {

// Lock-order hooks, called with the order number and the name of every lock
// taken or released. They check nothing in this system; they must never
// block, fail or take a lock.
class MutexStack {
public:
    static int locked(int order, const char*) { return order; }
    static int unlocked(int order, const char*) { return order; }
};

// A recursive mutex with a name and the order number of its rank. The name
// is not copied: it must outlive the mutex (callers pass literals).
class Mutex : private Noncopyable {
public:
    Mutex(MutexRank rank, const char* name);
    explicit Mutex(const char* name);
    virtual ~Mutex();

    // ZVErr_Uninitialized_Mutex, ZVErr_DeadLock or ZVErr_Bad on failure.
    // The success paths are inline: locking is on every path of the runtime.
    ZVErr lock() {
        const int status = pthread_mutex_lock(&m_mutex);
        if (status != 0) return lockFailure(status);
        MutexStack::locked(m_order, m_name);
        return ZVErr();
    }
    // ZVErr_InvalidAccess when the calling thread does not hold the mutex.
    ZVErr unlock() {
        MutexStack::unlocked(m_order, m_name);
        const int status = pthread_mutex_unlock(&m_mutex);
        return status == 0 ? ZVErr() : unlockFailure(status);
    }
    // ZVErr_NotAllowed when another thread holds the mutex.
    ZVErr tryLock();

    int order() const { return m_order; }
    const char* name() const { return m_name; }

private:
    friend class ConditionVariable;

    static ZVErr lockFailure(int status);
    static ZVErr unlockFailure(int status);

    const int m_order;
    const char* const m_name;
    pthread_mutex_t m_mutex;
};

// Holds a mutex for the extent of a scope; unlock() releases it early.
class ScopedMutex : private Noncopyable {
public:
    explicit ScopedMutex(Mutex& mutex) : m_mutex(&mutex), m_held(true) { m_mutex->lock(); }
    ~ScopedMutex() { unlock(); }

    void unlock() {
        if (!m_held) return;
        m_held = false;
        m_mutex->unlock();
    }

private:
    Mutex* const m_mutex;
    bool m_held;
};

}  // namespace base
}  // namespace quorvex

#endif

#ifndef QZR_PCMUTEX_H
#define QZR_PCMUTEX_H

#include <pthread.h>

#include <atomic>

#include "PCSemaphore.h"

// A recursive lock on a semaphore of count 1. Lock and unlock are inline:
// programs built apart from the library repeat them. The owner is an atomic
// of the thread handle's size, so the unlocked read of another thread's
// handle is no data race; only the holder ever finds its own handle there.
class PCMutex {
public:
    PCMutex() : m_owner(0), m_depth(0) {}
    virtual ~PCMutex() {}
    // Destroys the semaphore.
    virtual void Destroy();

    // 1, or 0 when the semaphore cannot be created.
    int Create() {
        m_owner.store(0, std::memory_order_relaxed);
        m_depth = 0;
        return m_sem.Create(1);
    }
    void Lock() {
        const pthread_t self = pthread_self();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        m_sem.Take();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    // Does nothing for a thread that does not hold the lock.
    void Unlock() {
        if (m_owner.load(std::memory_order_relaxed) != pthread_self()) return;
        if (--m_depth <= 0) {
            m_owner.store(0, std::memory_order_relaxed);
            m_sem.Give();
        }
    }

    PCSemaphore m_sem;
    std::atomic<pthread_t> m_owner;
    int m_depth;
};

static_assert(sizeof(std::atomic<pthread_t>) == sizeof(pthread_t), "owner keeps the handle's layout");

// Holds a PCMutex for a scope.
class PCMutexLock {
public:
    explicit PCMutexLock(PCMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~PCMutexLock() { m_mutex.Unlock(); }
    PCMutexLock(const PCMutexLock&) = delete;
    PCMutexLock& operator=(const PCMutexLock&) = delete;

private:
    PCMutex& m_mutex;
};

#endif

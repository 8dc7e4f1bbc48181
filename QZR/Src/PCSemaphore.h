#ifndef QZR_PCSEMAPHORE_H
#define QZR_PCSEMAPHORE_H

#include <pthread.h>

// The process-wide lock of the epoch-time setters (PCTime::SetEpochTime).
// Semaphores no longer share it: each record carries its own lock, so that
// independent semaphores never contend.
extern pthread_mutex_t TimeMutex;

struct PTSemaphoreRecord;

// A counting semaphore. Create acquires the record, Destroy releases it;
// constructor and destructor acquire nothing. Timed waits run on the
// monotonic clock, so a change of the wall clock neither lengthens nor
// shortens them.
class PCSemaphore {
public:
    PCSemaphore() : m_pRecord(nullptr) {}
    virtual ~PCSemaphore() {}
    // Releases the record; no thread may wait on it any more.
    virtual void Destroy();

    // 1, or 0 when the record cannot be allocated (the object then stays
    // not created).
    int Create(int initial);
    // Waits for ever until the count is positive, then decrements it.
    void Take();
    // 0 polls, 0xFFFFFFFF waits for ever, any other value at most about ms
    // milliseconds. 1 when a count was taken.
    int Try(unsigned int ms);
    // Increments the count and wakes one waiter.
    void Give();

    // Null before Create and after Destroy; users that create lazily test it.
    PTSemaphoreRecord* m_pRecord;
};

#endif

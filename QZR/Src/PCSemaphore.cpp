#include "PCSemaphore.h"

#include <time.h>

#include <cerrno>
#include <new>

pthread_mutex_t TimeMutex = PTHREAD_MUTEX_INITIALIZER;

// Aligned to a cache line so that semaphores of different threads that the
// allocator places side by side do not share one.
struct alignas(64) PTSemaphoreRecord {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int count;
    int waiters;
};

namespace {

class RecordLock {
public:
    explicit RecordLock(PTSemaphoreRecord* record) : m_record(record) { pthread_mutex_lock(&m_record->lock); }
    ~RecordLock() { pthread_mutex_unlock(&m_record->lock); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    PTSemaphoreRecord* m_record;
};

}  // namespace

int PCSemaphore::Create(int initial) {
    PTSemaphoreRecord* record = new (std::nothrow) PTSemaphoreRecord;
    if (!record) return 0;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&record->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&record->lock, nullptr);
    record->count = initial;
    record->waiters = 0;
    m_pRecord = record;
    return 1;
}

void PCSemaphore::Destroy() {
    PTSemaphoreRecord* record = m_pRecord;
    if (!record) return;
    m_pRecord = nullptr;
    pthread_cond_destroy(&record->cond);
    pthread_mutex_destroy(&record->lock);
    delete record;
}

// A semaphore never made (or already destroyed) has nothing to wait for or
// give: the calls return at once, Try with 0.
void PCSemaphore::Take() {
    PTSemaphoreRecord* record = m_pRecord;
    if (!record) return;
    RecordLock hold(record);
    ++record->waiters;
    while (record->count <= 0) pthread_cond_wait(&record->cond, &record->lock);
    --record->waiters;
    --record->count;
}

int PCSemaphore::Try(unsigned int ms) {
    if (!m_pRecord) return 0;
    if (ms == 0xFFFFFFFFu) {
        Take();
        return 1;
    }
    PTSemaphoreRecord* record = m_pRecord;
    RecordLock hold(record);
    if (record->count > 0) {
        --record->count;
        return 1;
    }
    if (ms == 0) return 0;
    // One deadline for the whole wait: a waiter woken without getting the
    // count goes on waiting only for what is left of it.
    timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return 0;
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    ++record->waiters;
    int taken = 0;
    for (;;) {
        if (record->count > 0) {
            --record->count;
            taken = 1;
            break;
        }
        const int result = pthread_cond_timedwait(&record->cond, &record->lock, &deadline);
        if (result != 0 && result != EINTR) break;
    }
    --record->waiters;
    return taken;
}

void PCSemaphore::Give() {
    PTSemaphoreRecord* record = m_pRecord;
    if (!record) return;
    RecordLock hold(record);
    ++record->count;
    if (record->waiters > 0) pthread_cond_signal(&record->cond);
}

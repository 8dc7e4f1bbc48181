#ifndef QUORVEX_BASE_READWRITELOCK_H
#define QUORVEX_BASE_READWRITELOCK_H

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Noncopyable.h"

namespace quorvex {
namespace base {

// A read-write lock whose writer may re-enter it, for reading or writing.
// A release hands the lock to one waiting writer before any waiting reader,
// but a new reader joins the readers in at once, even while writers wait.
// Owner identifies threads; the subclass says when two owners are the same.
template <typename Owner>
class AbstractReadWriteLock : private Noncopyable {
public:
    enum Mode { Read = 0, Write = 1 };

    virtual ~AbstractReadWriteLock() = default;
    virtual bool isSameOwner(Owner a, Owner b) const = 0;

    // Threads blocked in a write or a read acquisition, for diagnostics.
    int waitingWriters() const {
        ScopedMutex lock(m_mutex);
        return m_waitingWriters;
    }
    int waitingReaders() const {
        ScopedMutex lock(m_mutex);
        return m_waitingReaders;
    }

    // For locks built as members before their rank and name are known.
    void setRank(MutexRank rank, const char* name) {
        m_order = mutexRankOrder(rank);
        m_name = name;
    }

protected:
    AbstractReadWriteLock(MutexRank rank, const char* name) : m_order(mutexRankOrder(rank)), m_name(name) {}

    // Any mode other than Write reads.
    void acquire(int mode, Owner self) {
        m_mutex.lock();
        if (mode == Write) {
            if (m_ownerSet && isSameOwner(self, m_owner)) {
                --m_state;
            } else {
                while (m_state != 0) {
                    ++m_waitingWriters;
                    m_writers.wait(&m_mutex, Time(0));
                    --m_waitingWriters;
                }
                m_owner = self;
                m_ownerSet = true;
                m_state = -1;
            }
        } else if (m_state >= 0) {
            ++m_state;
        } else if (m_ownerSet && isSameOwner(self, m_owner)) {
            // A read inside one's own write is one more write level.
            --m_state;
        } else {
            while (m_state < 0) {
                ++m_waitingReaders;
                m_readers.wait(&m_mutex, Time(0));
                --m_waitingReaders;
            }
            ++m_state;
        }
        m_mutex.unlock();
        MutexStack::locked(m_order, m_name);
    }

    void release() {
        m_mutex.lock();
        bool wake;
        if (m_state <= 0) {
            wake = ++m_state == 0;
            if (wake) m_ownerSet = false;
        } else {
            wake = --m_state == 0;
        }
        if (wake) {
            if (m_waitingWriters > 0)
                m_writers.signal();
            else if (m_waitingReaders > 0)
                m_readers.broadcast();
        }
        m_mutex.unlock();
        MutexStack::unlocked(m_order, m_name);
    }

private:
    mutable Mutex m_mutex{MutexRank_ReadWriteLock, "ReadWriteLock"};
    // 0 free; n > 0 read by n holds; -n written n levels deep by the owner.
    int m_state = 0;
    int m_waitingWriters = 0;
    ConditionVariable m_writers;
    Owner m_owner{};
    bool m_ownerSet = false;
    int m_waitingReaders = 0;
    ConditionVariable m_readers;
    int m_order;
    const char* m_name;
};

// Owners are system thread ids.
class ReadWriteLock : public AbstractReadWriteLock<unsigned long> {
public:
    ReadWriteLock(MutexRank rank, const char* name) : AbstractReadWriteLock(rank, name) {}
    ReadWriteLock() : AbstractReadWriteLock(MutexRank_Default, nullptr) {}

    bool isSameOwner(unsigned long a, unsigned long b) const override { return a == b; }

    void lock(Mode mode) { acquire(mode, pthread_self()); }
    void unlock() { release(); }
};

// Holds a read-write lock for the extent of a scope.
class ScopedReadWriteLock : private Noncopyable {
public:
    ScopedReadWriteLock(ReadWriteLock& lock, ReadWriteLock::Mode mode) : m_lock(&lock) { m_lock->lock(mode); }
    ~ScopedReadWriteLock() { m_lock->unlock(); }

private:
    ReadWriteLock* const m_lock;
};

}  // namespace base
}  // namespace quorvex

#endif

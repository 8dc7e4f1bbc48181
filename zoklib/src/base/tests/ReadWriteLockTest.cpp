#include "ReadWriteLock.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FunctionThread.h"
#include "Semaphore.h"

namespace quorvex {
namespace base {
namespace {

// Sequencing by the lock's own state: returns once the threads are blocked.
void untilWaiting(const ReadWriteLock& lock, int writers, int readers) {
    while (lock.waitingWriters() != writers || lock.waitingReaders() != readers) sched_yield();
}

TEST(ReadWriteLockTest, TheWriterReentersForWritingAndReading) {
    ReadWriteLock lock(MutexRank_Default, "Test");
    lock.lock(ReadWriteLock::Write);
    lock.lock(ReadWriteLock::Write);
    lock.lock(ReadWriteLock::Read);
    bool entered = false;
    FunctionThread reader([&] {
        ScopedReadWriteLock hold(lock, ReadWriteLock::Read);
        entered = true;
    });
    reader.Start();
    untilWaiting(lock, 0, 1);
    lock.unlock();
    lock.unlock();
    // Still one write level: the reader stays blocked.
    EXPECT_EQ(1, lock.waitingReaders());
    lock.unlock();
    reader.Wait(Time(0));
    EXPECT_TRUE(entered);
}

TEST(ReadWriteLockTest, ANewReaderJoinsReadersWhileAWriterWaits) {
    ReadWriteLock lock(MutexRank_Default, "Test");
    lock.lock(ReadWriteLock::Read);
    lock.lock(ReadWriteLock::Read);
    FunctionThread writer([&] { ScopedReadWriteLock hold(lock, ReadWriteLock::Write); });
    writer.Start();
    untilWaiting(lock, 1, 0);
    {
        // Returns at once although a writer waits.
        ScopedReadWriteLock third(lock, ReadWriteLock::Read);
    }
    lock.unlock();
    EXPECT_EQ(1, lock.waitingWriters());
    lock.unlock();
    writer.Wait(Time(0));
}

TEST(ReadWriteLockTest, AReleasedWriteGoesToAWaitingWriterBeforeWaitingReaders) {
    ReadWriteLock lock(MutexRank_Default, "Test");
    std::mutex orderMutex;
    std::string order;
    auto note = [&](char c) {
        std::lock_guard<std::mutex> guard(orderMutex);
        order += c;
    };
    lock.lock(ReadWriteLock::Write);
    FunctionThread reader([&] {
        ScopedReadWriteLock hold(lock, ReadWriteLock::Read);
        note('R');
    });
    reader.Start();
    untilWaiting(lock, 0, 1);
    FunctionThread writer([&] {
        ScopedReadWriteLock hold(lock, ReadWriteLock::Write);
        note('W');
    });
    writer.Start();
    untilWaiting(lock, 1, 1);
    lock.unlock();
    writer.Wait(Time(0));
    reader.Wait(Time(0));
    EXPECT_EQ("WR", order);
}

TEST(ReadWriteLockTest, WaitingReadersEnterTogether) {
    ReadWriteLock lock(MutexRank_Default, "Test");
    Semaphore entered(0);
    Semaphore leave(0);
    auto body = [&] {
        ScopedReadWriteLock hold(lock, ReadWriteLock::Read);
        entered.post();
        leave.wait();
    };
    lock.lock(ReadWriteLock::Write);
    FunctionThread first(body);
    FunctionThread second(body);
    first.Start();
    second.Start();
    untilWaiting(lock, 0, 2);
    lock.unlock();
    // Both hold the lock at once: neither leaves before both have entered.
    EXPECT_TRUE(entered.timedWait(10000));
    EXPECT_TRUE(entered.timedWait(10000));
    leave.post();
    leave.post();
}

TEST(ReadWriteLockTest, ExcludesWritersUnderContention) {
    ReadWriteLock lock;
    lock.setRank(MutexRank_Unranked, "Test");
    std::atomic<int> readers(0);
    std::atomic<int> writers(0);
    std::atomic<int> violations(0);
    long shared = 0;
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back(new FunctionThread([&, t] {
            for (int i = 0; i < 3000; ++i) {
                if ((i + t) % 4 == 0) {
                    ScopedReadWriteLock hold(lock, ReadWriteLock::Write);
                    ScopedReadWriteLock again(lock, ReadWriteLock::Read);
                    if (++writers != 1 || readers != 0) ++violations;
                    ++shared;
                    --writers;
                } else {
                    ScopedReadWriteLock hold(lock, ReadWriteLock::Read);
                    ++readers;
                    if (writers != 0) ++violations;
                    volatile long seen = shared;
                    (void)seen;
                    --readers;
                }
            }
        }));
        threads.back()->Start();
    }
    threads.clear();
    EXPECT_EQ(0, violations.load());
    EXPECT_EQ(6 * 3000 / 4, shared);
}

}  // namespace
}  // namespace base
}  // namespace quorvex

#include "ConditionVariable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ConditionVariableAny.h"
#include "FunctionThread.h"
#include "Semaphore.h"
#include "WaitFor.h"
#include "ZVError.h"

namespace quorvex {
namespace base {
namespace {

uint32_t detailTimeout(const ZVErr& result) {
    std::shared_ptr<ZVError> detail = result.find(ZVErr_TimedOut);
    const ZVErrorTimedOut* timedOut = dynamic_cast<const ZVErrorTimedOut*>(detail.get());
    return timedOut ? timedOut->timeoutMs() : 0xFFFFFFFF;
}

// A waiter that holds the mutex until the wait releases it: once the
// signalling side has taken the mutex, the waiter is inside its wait.
struct Waiter {
    Mutex mutex{MutexRank_Default, "Test"};
    ConditionVariable condition;
    Semaphore ready{0};
    bool signalled = false;
};

TEST(ConditionVariableTest, WaitWithoutTimeOutReturnsWhenSignalled) {
    Waiter w;
    ZVErr result = ZVErr_Bad;
    FunctionThread waiter([&] {
        ScopedMutex lock(w.mutex);
        w.ready.post();
        while (!w.signalled) result = w.condition.wait(&w.mutex, Time(0));
    });
    waiter.Start();
    w.ready.wait();
    {
        ScopedMutex lock(w.mutex);
        w.signalled = true;
        w.condition.signal();
    }
    EXPECT_TRUE(waiter.Wait(Time(0)).ok());
    EXPECT_TRUE(result.ok());
}

TEST(ConditionVariableTest, BroadcastWakesEveryWaiter) {
    Waiter w;
    int woken = 0;
    auto body = [&] {
        ScopedMutex lock(w.mutex);
        w.ready.post();
        while (!w.signalled) w.condition.wait(&w.mutex, Time(0));
        ++woken;
    };
    FunctionThread first(body);
    FunctionThread second(body);
    first.Start();
    second.Start();
    w.ready.wait();
    w.ready.wait();
    {
        ScopedMutex lock(w.mutex);
        w.signalled = true;
        w.condition.broadcast();
    }
    first.Wait(Time(0));
    second.Wait(Time(0));
    EXPECT_EQ(2, woken);
}

TEST(ConditionVariableTest, TimedOutWaitCarriesItsTimeOut) {
    Mutex mutex(MutexRank_Default, "Test");
    ConditionVariable condition;
    ScopedMutex lock(mutex);
    const Stopwatch watch;
    const ZVErr result = condition.wait(&mutex, Time(60));
    EXPECT_GE(watch.elapsed(), 60.0);
    EXPECT_EQ(ZVErr_TimedOut, result.code());
    EXPECT_EQ(1u, result.stack().size());
    EXPECT_EQ(60u, detailTimeout(result));
    EXPECT_EQ("(ZVErr_TimedOut:timeoutMS=60)", result.toString());
    // The mutex is held again after the wait.
    EXPECT_TRUE(mutex.unlock().ok());
    EXPECT_TRUE(mutex.lock().ok());
}

TEST(ConditionVariableTest, WaitWithoutAMutexFailsAtOnce) {
    ConditionVariable condition;
    EXPECT_EQ(ZVErr_BadParameter, condition.wait(nullptr, Time(0)).code());
    EXPECT_EQ(ZVErr_BadParameter, condition.wait(nullptr, Time(10)).code());
}

// ThreadSanitizer reports the misuse itself, so this runs without it.
TEST(ConditionVariableTest, WaitWithAMutexNotHeldFails) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer stops at the misuse this checks";
#endif
    ConditionVariable condition;
    Mutex mutex(MutexRank_Default, "Test");
    EXPECT_EQ(ZVErr_InvalidAccess, condition.wait(&mutex, Time(10)).code());
}

TEST(ConditionVariableTest, WaitUntilAPassedDeadlineTimesOutAtOnce) {
    Mutex mutex(MutexRank_Default, "Test");
    ConditionVariable condition;
    ScopedMutex lock(mutex);

    const Deadline none{Time(0)};
    EXPECT_TRUE(none.passed());
    const ZVErr atOnce = condition.waitUntil(&mutex, none);
    EXPECT_EQ(ZVErr_TimedOut, atOnce.code());
    EXPECT_EQ(0u, detailTimeout(atOnce));

    const Deadline soon{Time(40)};
    const ZVErr expired = condition.waitUntil(&mutex, soon);
    EXPECT_EQ(ZVErr_TimedOut, expired.code());
    EXPECT_EQ(40u, detailTimeout(expired));
    EXPECT_TRUE(soon.passed());
}

TEST(ConditionVariableTest, WaitUntilASignalEndsTheWaitBeforeItsDeadline) {
    Waiter w;
    const Deadline deadline{Time(10000)};
    ZVErr result = ZVErr_Bad;
    FunctionThread waiter([&] {
        ScopedMutex lock(w.mutex);
        w.ready.post();
        while (!w.signalled && result.code() != ZVErr_TimedOut)
            result = w.condition.waitUntil(&w.mutex, deadline);
    });
    waiter.Start();
    w.ready.wait();
    {
        ScopedMutex lock(w.mutex);
        w.signalled = true;
        w.condition.signal();
    }
    waiter.Wait(Time(0));
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(deadline.passed());
}

// Wake-ups for another condition end each wait early; a loop on one
// deadline still lasts its whole time-out and times out with it.
TEST(ConditionVariableTest, WaitUntilWokenOverAndOverEndsAtTheDeadline) {
    Waiter w;
    std::atomic<bool> done{false};
    FunctionThread waker([&] {
        while (!done) {
            w.condition.broadcast();
            std::this_thread::yield();
        }
    });
    waker.Start();
    for (const uint64_t ms : {1u, 2u, 5u}) {
        for (int round = 0; round < 20; ++round) {
            ScopedMutex lock(w.mutex);
            const Stopwatch watch;
            const Deadline deadline{Time(ms)};
            ZVErr result;
            while ((result = w.condition.waitUntil(&w.mutex, deadline)).ok()) {
            }
            const double spent = watch.elapsed();
            EXPECT_GE(spent, static_cast<double>(ms)) << ms << " ms, round " << round;
            EXPECT_EQ(ms, detailTimeout(result));
            EXPECT_TRUE(deadline.passed());
            if (spent < static_cast<double>(ms)) break;
        }
    }
    done = true;
    waker.Wait(Time(0));
}

// The two condition variables behind one face for the stress below: wait
// is false when the time ran out.
struct OwnCondition {
    Mutex mutex{MutexRank_Default, "Stress"};
    ConditionVariable condition;
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    bool wait(int ms) {
        return condition.wait(&mutex, Time(static_cast<uint64_t>(ms))).code() != ZVErr_TimedOut;
    }
    void signal() { condition.signal(); }
    void broadcast() { condition.broadcast(); }
};

struct StdFaceCondition {
    std::mutex mutex;
    ConditionVariableAny condition;
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    bool wait(int ms) {
        return condition.wait_for(mutex, std::chrono::milliseconds(ms)) == std::cv_status::no_timeout;
    }
    void signal() { condition.notify_one(); }
    void broadcast() { condition.notify_all(); }
};

template <typename Kind>
class ConditionStressTest : public ::testing::Test {};
typedef ::testing::Types<OwnCondition, StdFaceCondition> ConditionKinds;
TYPED_TEST_SUITE(ConditionStressTest, ConditionKinds);

// Several threads post tokens, each with a signal that wakes one waiter, while
// waiters come and go, for a bounded time (a minute per case with
// ZV_LONG_TESTS=1). Every wait has a deadline. A wake-up that is lost shows
// as a wait that ran out while a token waited for it; a wait that hangs, as
// one that outlived its deadline. Signals come both with the lock held and
// after it was released, as the queues of this system send them.
TYPED_TEST(ConditionStressTest, NoWakeUpIsLostAndNoWaitOutlivesItsDeadline) {
    const bool longRun = std::getenv("ZV_LONG_TESTS") && std::string(std::getenv("ZV_LONG_TESTS")) == "1";
    const std::chrono::milliseconds runFor(longRun ? 60000 : 300);
    const int waitMs = 5000;
    const int slackMs = 2000;
    const int waiters = 4;
    const int signallers = 3;
    const long minimumPosts = 200;

    for (const bool signalUnderLock : {true, false}) {
        TypeParam kind;
        int tokens = 0;
        long posted = 0;
        long consumed = 0;
        bool done = false;
        std::atomic<int> outlived(0);
        std::atomic<int> missed(0);

        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i) {
            threads.emplace_back([&] {
                kind.lock();
                for (;;) {
                    while (tokens == 0 && !done) {
                        const auto start = std::chrono::steady_clock::now();
                        const bool woken = kind.wait(waitMs);
                        if (test::msSince(start) > waitMs + slackMs) ++outlived;
                        if (!woken && tokens > 0) ++missed;
                    }
                    if (tokens == 0) break;
                    --tokens;
                    ++consumed;
                }
                kind.unlock();
            });
        }
        // For runFor and until enough tokens went round to show anything (a
        // loaded machine posts fewer in the same time), but never past
        // giveUp, whatever a lost wake-up held up.
        const auto until = std::chrono::steady_clock::now() + runFor;
        const auto giveUp = until + std::chrono::seconds(60);
        for (int i = 0; i < signallers; ++i) {
            threads.emplace_back([&] {
                for (;;) {
                    const auto now = std::chrono::steady_clock::now();
                    // A few tokens at most, so that the waiters keep going
                    // back to sleep instead of finding one waiting.
                    kind.lock();
                    if (now >= giveUp || (now >= until && posted >= minimumPosts)) {
                        kind.unlock();
                        break;
                    }
                    const bool post = tokens < waiters;
                    if (post) {
                        ++tokens;
                        ++posted;
                        if (signalUnderLock) kind.signal();
                    }
                    kind.unlock();
                    if (post && !signalUnderLock) kind.signal();
                    std::this_thread::yield();
                }
            });
        }
        for (int i = waiters; i < waiters + signallers; ++i) threads[static_cast<size_t>(i)].join();
        // A token whose wake-up was lost is taken when its waiter's wait runs out.
        EXPECT_TRUE(test::waitFor(
            [&] {
                kind.lock();
                const bool drained = tokens == 0;
                kind.unlock();
                return drained;
            },
            waitMs + 2 * slackMs))
            << signalUnderLock;
        kind.lock();
        done = true;
        kind.broadcast();
        kind.unlock();
        for (int i = 0; i < waiters; ++i) threads[static_cast<size_t>(i)].join();

        EXPECT_EQ(0, missed.load()) << "signal under lock: " << signalUnderLock;
        EXPECT_EQ(0, outlived.load()) << "signal under lock: " << signalUnderLock;
        EXPECT_EQ(posted, consumed) << "signal under lock: " << signalUnderLock;
        EXPECT_GE(posted, minimumPosts) << "signal under lock: " << signalUnderLock;
    }
}

}  // namespace
}  // namespace base
}  // namespace quorvex

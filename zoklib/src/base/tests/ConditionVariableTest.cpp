#include "ConditionVariable.h"

#include <gtest/gtest.h>

#include <memory>

#include "FunctionThread.h"
#include "Semaphore.h"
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
    EXPECT_GE(watch.elapsed(), 59.0);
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

TEST(ConditionVariableTest, WaitRemainingCountsDown) {
    Mutex mutex(MutexRank_Default, "Test");
    ConditionVariable condition;
    ScopedMutex lock(mutex);

    Time remaining(0);
    const ZVErr none = condition.waitRemaining(&mutex, remaining);
    EXPECT_EQ(ZVErr_TimedOut, none.code());
    EXPECT_EQ(0u, detailTimeout(none));

    remaining = Time(40);
    const ZVErr expired = condition.waitRemaining(&mutex, remaining);
    EXPECT_EQ(ZVErr_TimedOut, expired.code());
    EXPECT_EQ(40u, detailTimeout(expired));
    EXPECT_EQ(Time(0), remaining);
}

TEST(ConditionVariableTest, WaitRemainingKeepsWhatWasNotSpent) {
    Waiter w;
    Time remaining(10000);
    ZVErr result = ZVErr_Bad;
    double spent = 0;
    FunctionThread waiter([&] {
        ScopedMutex lock(w.mutex);
        w.ready.post();
        const Stopwatch watch;
        while (!w.signalled && result.code() != ZVErr_TimedOut)
            result = w.condition.waitRemaining(&w.mutex, remaining);
        spent = watch.elapsed();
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
    EXPECT_LT(remaining, Time(10000) + Time(1));
    EXPECT_GE(remaining.ms() + static_cast<uint64_t>(spent) + 2, 10000u);
}

}  // namespace
}  // namespace base
}  // namespace quorvex

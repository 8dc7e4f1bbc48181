#include "Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "FunctionThread.h"

namespace quorvex {
namespace base {
namespace {

TEST(SemaphoreTest, CountsUnits) {
    Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.tryWait());
    semaphore.post();
    semaphore.wait();
    EXPECT_FALSE(semaphore.tryWait());
    semaphore.post();
    semaphore.post();
    semaphore.reset();
    EXPECT_FALSE(semaphore.tryWait());
}

TEST(SemaphoreTest, TwoPostsReleaseTwoWaiters) {
    Semaphore semaphore(0);
    Semaphore started(0);
    Semaphore passed(0);
    auto body = [&] {
        started.post();
        semaphore.wait();
        passed.post();
    };
    FunctionThread first(body);
    FunctionThread second(body);
    first.Start();
    second.Start();
    started.wait();
    started.wait();
    EXPECT_FALSE(semaphore.tryWait());
    semaphore.post();
    semaphore.post();
    passed.wait();
    passed.wait();
    EXPECT_FALSE(semaphore.tryWait());
}

TEST(SemaphoreTest, TimedWait) {
    Semaphore semaphore(1);
    const Stopwatch watch;
    EXPECT_TRUE(semaphore.timedWait(5000));
    EXPECT_LT(watch.elapsed(), 1000.0);

    const Stopwatch empty;
    EXPECT_FALSE(semaphore.timedWait(50));
    EXPECT_GE(empty.elapsed(), 50.0);
}

TEST(SemaphoreTest, HandsOverEveryUnitUnderContention) {
    Semaphore semaphore(0);
    std::atomic<int> received(0);
    std::vector<std::unique_ptr<FunctionThread>> threads;
    const int consumers = 4;
    const int unitsEach = 2000;
    for (int i = 0; i < consumers; ++i) {
        threads.emplace_back(new FunctionThread([&] {
            for (int n = 0; n < unitsEach; ++n) {
                if (n % 2)
                    semaphore.wait();
                else
                    while (!semaphore.timedWait(1000)) {
                    }
                ++received;
            }
        }));
        threads.back()->Start();
    }
    for (int n = 0; n < consumers * unitsEach; ++n) semaphore.post();
    threads.clear();
    EXPECT_EQ(consumers * unitsEach, received.load());
    EXPECT_FALSE(semaphore.tryWait());
}

}  // namespace
}  // namespace base
}  // namespace quorvex

#include "ConditionVariableAny.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "WaitFor.h"

namespace quorvex {
namespace base {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A flag set under the mutex by a second thread once the waiter is asleep:
// the waiter holds the mutex until its wait releases it.
struct Flag {
    std::mutex mutex;
    ConditionVariableAny condition;
    bool set = false;
    std::thread setter;

    // Starts a thread that sets the flag and notifies as soon as it gets the
    // mutex; call with the mutex held.
    void setSoon() {
        setter = std::thread([this] {
            std::lock_guard<std::mutex> lock(mutex);
            set = true;
            condition.notify_one();
        });
    }
    ~Flag() {
        if (setter.joinable()) setter.join();
    }
};

TEST(ConditionVariableAnyTest, WaitsEndWhenNotifiedWithTheLockHeldAgain) {
    // Each form of wait, and time-outs too long to have a deadline: they must
    // wait like none rather than run out at once.
    const struct {
        const char* what;
        bool (*wait)(Flag&, std::unique_lock<std::mutex>&);
    } cases[] = {
        {"wait with predicate",
         [](Flag& f, std::unique_lock<std::mutex>& l) {
             f.condition.wait(l, [&] { return f.set; });
             return true;
         }},
        {"wait_for 30 s",
         [](Flag& f, std::unique_lock<std::mutex>& l) {
             return f.condition.wait_for(l, std::chrono::seconds(30), [&] { return f.set; });
         }},
        {"wait_for the longest nanoseconds",
         [](Flag& f, std::unique_lock<std::mutex>& l) {
             return f.condition.wait_for(l, std::chrono::nanoseconds::max(), [&] { return f.set; });
         }},
        {"wait_for the longest hours",
         [](Flag& f, std::unique_lock<std::mutex>& l) {
             return f.condition.wait_for(l, std::chrono::hours::max(), [&] { return f.set; });
         }},
        {"wait_until a steady time",
         [](Flag& f, std::unique_lock<std::mutex>& l) {
             return f.condition.wait_until(l, steady_clock::now() + std::chrono::seconds(30),
                                           [&] { return f.set; });
         }},
        {"wait_until the end of the system clock",
         [](Flag& f, std::unique_lock<std::mutex>& l) {
             return f.condition.wait_until(l, std::chrono::system_clock::time_point::max(),
                                           [&] { return f.set; });
         }},
    };
    for (const auto& c : cases) {
        Flag flag;
        std::unique_lock<std::mutex> lock(flag.mutex);
        flag.setSoon();
        EXPECT_TRUE(c.wait(flag, lock)) << c.what;
        EXPECT_TRUE(flag.set) << c.what;
        EXPECT_TRUE(lock.owns_lock()) << c.what;
    }
}

TEST(ConditionVariableAnyTest, TimeOutsRunOutOnTime) {
    Flag flag;
    std::unique_lock<std::mutex> lock(flag.mutex);

    auto start = steady_clock::now();
    EXPECT_EQ(std::cv_status::timeout, flag.condition.wait_for(lock, milliseconds(40)));
    EXPECT_GE(test::msSince(start), 40);

    start = steady_clock::now();
    EXPECT_FALSE(flag.condition.wait_for(lock, milliseconds(30), [&] { return flag.set; }));
    EXPECT_GE(test::msSince(start), 30);

    start = steady_clock::now();
    EXPECT_EQ(std::cv_status::timeout,
              flag.condition.wait_until(lock, std::chrono::system_clock::now() + milliseconds(30)));
    EXPECT_GE(test::msSince(start), 29);

    // Nothing left to wait: out at once, whatever the clock.
    start = steady_clock::now();
    EXPECT_EQ(std::cv_status::timeout, flag.condition.wait_for(lock, milliseconds(-5)));
    EXPECT_EQ(std::cv_status::timeout,
              flag.condition.wait_until(lock, steady_clock::now() - milliseconds(5)));
    EXPECT_FALSE(flag.condition.wait_until(lock, std::chrono::system_clock::time_point::min(),
                                           [&] { return flag.set; }));
    EXPECT_LT(test::msSince(start), 1000);
    EXPECT_TRUE(lock.owns_lock());
}

// A plain std::mutex is a lock too, as for std::condition_variable_any.
TEST(ConditionVariableAnyTest, NotifyAllWakesEveryWaiterOfAPlainMutex) {
    std::mutex mutex;
    ConditionVariableAny condition;
    bool go = false;
    int asleep = 0;
    int woken = 0;
    std::thread waiters[3];
    for (std::thread& waiter : waiters) {
        waiter = std::thread([&] {
            mutex.lock();
            ++asleep;
            while (!go) condition.wait(mutex);
            ++woken;
            mutex.unlock();
        });
    }
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return asleep == 3;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    condition.notify_all();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(3, woken);
}

}  // namespace
}  // namespace base
}  // namespace quorvex

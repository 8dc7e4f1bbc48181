// The core's worker pool and timer: priorities, the queue bound, removal,
// persistent jobs, growth and shrinking, and shutdowns that drop what has
// not run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Thread.h"
#include "ThreadPool.h"
#include "TimerThread.h"
#include "WaitFor.h"

namespace quorvex {
namespace upnp {
namespace {

base::ThreadConfig THREAD_UPNP_TEST("UPNP_TEST", 0, 32768);

// A gate the first job waits at, so that the queue fills behind it.
struct Gate {
    void wait() {
        ++entered;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<int> entered{0};
};

struct Recorder {
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
    std::mutex mutex;
    std::vector<std::string> order;
};

struct Tagged {
    Recorder* recorder;
    std::string tag;
};

void record(void* arg) {
    auto* t = static_cast<Tagged*>(arg);
    t->recorder->add(t->tag);
}
void dropped(void* arg) {
    auto* t = static_cast<Tagged*>(arg);
    t->recorder->add("freed " + t->tag);
}
void waitAtGate(void* arg) {
    static_cast<Gate*>(arg)->wait();
}

ThreadPoolAttr attr(int minThreads, int maxThreads, int maxJobs = 100, int idleMs = 5000) {
    ThreadPoolAttr a;
    TPAttrInit(&a);
    a.minThreads = minThreads;
    a.maxThreads = maxThreads;
    a.stackSize = 32768;
    a.maxJobsTotal = maxJobs;
    a.maxIdleTime = idleMs;
    return a;
}

int add(ThreadPool& pool, start_routine func, void* arg, ThreadPriority priority = MED_PRIORITY) {
    ThreadPoolJob job;
    TPJobInit(&job, func, arg);
    TPJobSetPriority(&job, priority);
    if (func == record) TPJobSetFreeFunction(&job, dropped);
    int id = 0;
    const int result = ThreadPoolAdd(&pool, &job, &id);
    return result == 0 ? id : -result;
}

TEST(ThreadPool, HighPriorityJobsRunFirstAndTheQueueIsBounded) {
    ThreadPool pool;
    const ThreadPoolAttr a = attr(1, 1, 3);
    ASSERT_EQ(0, ThreadPoolInit(&pool, &a, &THREAD_UPNP_TEST));
    Gate gate;
    Recorder recorder;
    add(pool, waitAtGate, &gate);
    // The one thread is held: these wait in the queue.
    Tagged low{&recorder, "low"}, med{&recorder, "med"}, high{&recorder, "high"}, extra{&recorder, "extra"};
    // The gate job has left the queue before the bound is measured.
    ASSERT_TRUE(test::waitFor([&] { return gate.entered == 1; }));
    EXPECT_GT(add(pool, record, &low, LOW_PRIORITY), 0);
    EXPECT_GT(add(pool, record, &med, MED_PRIORITY), 0);
    EXPECT_GT(add(pool, record, &high, HIGH_PRIORITY), 0);
    EXPECT_EQ(-EOUTOFMEM, add(pool, record, &extra));
    gate.release();
    ASSERT_TRUE(test::waitFor([&] { return recorder.taken().size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"high", "med", "low"}), recorder.taken());
    EXPECT_EQ(0, ThreadPoolShutdown(&pool));
}

TEST(ThreadPool, RemovedAndUnrunJobsAreTheCallersOrFreed) {
    ThreadPool pool;
    const ThreadPoolAttr a = attr(1, 1);
    ASSERT_EQ(0, ThreadPoolInit(&pool, &a, &THREAD_UPNP_TEST));
    Gate gate;
    Recorder recorder;
    add(pool, waitAtGate, &gate);
    ASSERT_TRUE(test::waitFor([&] { return gate.entered == 1; }));
    Tagged kept{&recorder, "kept"}, left{&recorder, "left"};
    const int keptId = add(pool, record, &kept);
    add(pool, record, &left);
    ThreadPoolJob out;
    EXPECT_EQ(0, ThreadPoolRemove(&pool, keptId, &out));
    EXPECT_EQ(&kept, out.arg);
    EXPECT_EQ(INVALID_JOB_ID, ThreadPoolRemove(&pool, keptId, &out));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.release();
    });
    EXPECT_EQ(0, ThreadPoolShutdown(&pool));
    opener.join();
    // "left" was either run before the shutdown or freed by it, never both.
    const auto order = recorder.taken();
    ASSERT_EQ(1u, order.size());
    EXPECT_TRUE(order[0] == "left" || order[0] == "freed left") << order[0];
    Tagged late{&recorder, "late"};
    EXPECT_EQ(-EOUTOFMEM, add(pool, record, &late));
}

TEST(ThreadPool, GrowsWithTheQueueAndShrinksWhenIdle) {
    ThreadPool pool;
    const ThreadPoolAttr a = attr(2, 5, 100, 100);
    ASSERT_EQ(0, ThreadPoolInit(&pool, &a, &THREAD_UPNP_TEST));
    EXPECT_EQ(2, ThreadPoolThreadCount(&pool));
    Gate gate;
    for (int i = 0; i < 8; ++i) add(pool, waitAtGate, &gate);
    EXPECT_TRUE(test::waitFor([&] { return ThreadPoolThreadCount(&pool) == 5; }));
    gate.release();
    EXPECT_TRUE(test::waitFor([&] { return ThreadPoolThreadCount(&pool) == 2; }));
    EXPECT_EQ(0, ThreadPoolShutdown(&pool));
}

TEST(ThreadPool, PersistentJobsHaveAThreadOfTheirOwn) {
    ThreadPool pool;
    const ThreadPoolAttr a = attr(1, 3);
    ASSERT_EQ(0, ThreadPoolInit(&pool, &a, &THREAD_UPNP_TEST));
    Gate gate;
    ThreadPoolJob job;
    TPJobInit(&job, waitAtGate, &gate);
    ASSERT_EQ(0, ThreadPoolAddPersistent(&pool, &job, nullptr));
    Recorder recorder;
    Tagged ordinary{&recorder, "ordinary"};
    add(pool, record, &ordinary);
    EXPECT_TRUE(test::waitFor([&] { return recorder.taken().size() == 1; }));
    gate.release();
    EXPECT_EQ(0, ThreadPoolShutdown(&pool));
}

TEST(TimerThread, RunsJobsInTimeOrderAndDropsWithdrawnOnes) {
    ThreadPool pool;
    const ThreadPoolAttr a = attr(2, 4);
    ASSERT_EQ(0, ThreadPoolInit(&pool, &a, &THREAD_UPNP_TEST));
    TimerThread timer;
    ASSERT_EQ(0, TimerThreadInit(&timer, &pool));
    Recorder recorder;
    Tagged later{&recorder, "later"}, sooner{&recorder, "sooner"}, withdrawn{&recorder, "withdrawn"},
        pending{&recorder, "pending"};
    ThreadPoolJob job;
    TPJobInit(&job, record, &later);
    ASSERT_EQ(0, TimerThreadSchedule(&timer, 1, REL_SEC, &job, SHORT_TERM, nullptr));
    TPJobInit(&job, record, &sooner);
    ASSERT_EQ(0, TimerThreadSchedule(&timer, 0, REL_SEC, &job, SHORT_TERM, nullptr));
    TPJobInit(&job, record, &withdrawn);
    int id = 0;
    ASSERT_EQ(0, TimerThreadSchedule(&timer, 0, ABS_SEC, &job, SHORT_TERM, &id));
    ThreadPoolJob out;
    const bool removed = TimerThreadRemove(&timer, id, &out) == 0;
    ASSERT_TRUE(test::waitFor([&] { return recorder.taken().size() >= (removed ? 2u : 3u); }));
    std::vector<std::string> expected{"sooner", "later"};
    auto order = recorder.taken();
    order.erase(std::remove(order.begin(), order.end(), "withdrawn"), order.end());
    EXPECT_EQ(expected, order);
    // Withdrawn while the loop waits for it as the next one due.
    TPJobInit(&job, record, &withdrawn);
    ASSERT_EQ(0, TimerThreadSchedule(&timer, 30, REL_SEC, &job, SHORT_TERM, &id));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, TimerThreadRemove(&timer, id, &out));
    TPJobInit(&job, record, &pending);
    TPJobSetFreeFunction(&job, dropped);
    ASSERT_EQ(0, TimerThreadSchedule(&timer, 60, REL_SEC, &job, SHORT_TERM, nullptr));
    EXPECT_EQ(0, TimerThreadShutdown(&timer));
    EXPECT_EQ("freed pending", recorder.taken().back());
    EXPECT_EQ(EOUTOFMEM, TimerThreadSchedule(&timer, 0, REL_SEC, &job, SHORT_TERM, nullptr));
    EXPECT_EQ(0, ThreadPoolShutdown(&pool));
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex

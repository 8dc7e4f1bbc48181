#include "ThreadPool.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsyncQueue.h"
#include "FunctionThread.h"
#include "HeapUse.h"
#include "LogRecorder.h"
#include "Semaphore.h"
#include "ThreadLocalObject.h"

namespace quorvex {
namespace base {
namespace {

struct Counters {
    std::atomic<int> executed{0};
    std::atomic<int> destroyed{0};
};

class CountingJob : public ThreadPoolJob {
public:
    CountingJob(Counters& counters, std::function<void()> work = nullptr, unsigned char priority = 0)
        : m_counters(counters), m_work(std::move(work)), m_priority(priority) {}
    ~CountingJob() override { ++m_counters.destroyed; }

    void execute() override {
        if (m_work) m_work();
        ++m_counters.executed;
    }
    unsigned char priority() const override { return m_priority; }
    std::string description() const override { return "counting job"; }

private:
    Counters& m_counters;
    const std::function<void()> m_work;
    const unsigned char m_priority;
};

// Posts a semaphore when destroyed, executed or not.
class SignallingJob : public CountingJob {
public:
    SignallingJob(Counters& counters, Semaphore& destroyed) : CountingJob(counters), m_destroyed(destroyed) {}
    ~SignallingJob() override { m_destroyed.post(); }

private:
    Semaphore& m_destroyed;
};

// Jobs that hold their worker until released.
struct Gate {
    Semaphore inside{0};
    Semaphore release{0};
    Semaphore done{0};
    std::function<void()> hold() {
        return [this] {
            inside.post();
            release.wait();
            done.post();
        };
    }
    std::function<void()> pass() {
        return [this] { done.post(); };
    }
};

// Posts a semaphore when the worker thread that ran a job ends.
class EndOfThread : public ThreadLocalObject {
public:
    explicit EndOfThread(Semaphore& ended) : m_ended(ended) {}
    ~EndOfThread() override { m_ended.post(); }

private:
    Semaphore& m_ended;
};

std::function<void()> watchWorker(Semaphore& ended, std::function<void()> then) {
    return [&ended, then] {
        if (!ThreadLocalObject::get("test.worker"))
            ThreadLocalObject::set("test.worker", new EndOfThread(ended));
        then();
    };
}

// A pool with its own configuration, so that the test can count workers.
class ThreadPoolTest : public ::testing::Test {
protected:
    void TearDown() override { pool->shutdown(); }

    ThreadConfig config{"TEST_POOL", 0, 0};
    Counters counters;
    Gate gate;
    Semaphore ended{0};
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>();
};

TEST_F(ThreadPoolTest, AFixedPoolStartsEveryWorkerAndNeverGrows) {
    pool->init(4, &config, -1, Time(1));
    for (int i = 0; i < 4; ++i) pool->post(new CountingJob(counters, gate.hold()));
    for (int i = 0; i < 4; ++i) gate.inside.wait();
    for (int i = 0; i < 10; ++i) pool->post(new CountingJob(counters, gate.pass()));
    EXPECT_EQ(10, pool->queuedJobCount());
    for (int i = 0; i < 4; ++i) gate.release.post();
    for (int i = 0; i < 14; ++i) gate.done.wait();
    pool->shutdown();
    EXPECT_EQ(14, counters.executed.load());
    EXPECT_EQ(14, counters.destroyed.load());
    EXPECT_EQ(4, config.getStartedCount());
    EXPECT_EQ(0, config.getLiveCount());
    EXPECT_EQ(0, pool->queuedJobCount());
}

TEST_F(ThreadPoolTest, AnElasticPoolAddsAWorkerOnlyWhileMoreJobsWaitThanItHasWorkers) {
    pool->init(5, &config, 1, Time(60000));
    pool->post(new CountingJob(counters, gate.hold()));
    gate.inside.wait();
    // One job waits for one busy worker: no new worker.
    pool->post(new CountingJob(counters, gate.hold()));
    // Two wait: a second worker starts and takes the first of them.
    pool->post(new CountingJob(counters, gate.hold()));
    gate.inside.wait();
    pool->post(new CountingJob(counters, gate.hold()));
    EXPECT_EQ(2, pool->queuedJobCount());
    for (int i = 0; i < 4; ++i) gate.release.post();
    for (int i = 0; i < 4; ++i) gate.done.wait();
    pool->shutdown();
    EXPECT_EQ(4, counters.executed.load());
    EXPECT_EQ(2, config.getStartedCount());
}

TEST_F(ThreadPoolTest, IdleWorkersBeyondTheMinimumEnd) {
    pool->init(2, &config, 1, Time(20));
    pool->post(new CountingJob(counters, watchWorker(ended, gate.hold())));
    gate.inside.wait();
    pool->post(new CountingJob(counters, watchWorker(ended, gate.hold())));
    pool->post(new CountingJob(counters, watchWorker(ended, gate.hold())));
    gate.inside.wait();
    EXPECT_EQ(2, config.getLiveCount());
    for (int i = 0; i < 3; ++i) gate.release.post();
    for (int i = 0; i < 3; ++i) gate.done.wait();
    // One of the two idles out; the last one stays.
    EXPECT_TRUE(ended.timedWait(10000));
    EXPECT_EQ(1, config.getLiveCount());
    pool->post(new CountingJob(counters, gate.pass()));
    gate.done.wait();
    EXPECT_EQ(1, config.getLiveCount());
    pool->shutdown();
    EXPECT_TRUE(ended.timedWait(10000));
    EXPECT_EQ(4, counters.executed.load());
    EXPECT_EQ(2, config.getStartedCount());
}

TEST_F(ThreadPoolTest, APoolWithoutMinimumStartsAWorkerForTheNextJob) {
    pool->init(2, &config, 0, Time(5));
    EXPECT_EQ(0, config.getLiveCount());
    for (int round = 1; round <= 2; ++round) {
        pool->post(new CountingJob(counters, watchWorker(ended, gate.pass())));
        gate.done.wait();
        EXPECT_TRUE(ended.timedWait(10000)) << round;
        EXPECT_EQ(0, config.getLiveCount());
    }
    pool->shutdown();
    EXPECT_EQ(2, counters.executed.load());
    EXPECT_EQ(2, config.getStartedCount());
}

TEST_F(ThreadPoolTest, RefusesPastTheLimitAndOutsideItsLife) {
    EXPECT_FALSE(pool->post(new CountingJob(counters)));
    EXPECT_EQ(1, counters.destroyed.load());
    pool->shutdown();

    // No worker: jobs only pile up.
    pool->init(0, &config, -1, Time(0));
    for (int i = 0; i < ThreadPool::maxQueuedJobs; ++i) EXPECT_TRUE(pool->post(new CountingJob(counters)));
    EXPECT_EQ(500, pool->queuedJobCount());
    EXPECT_EQ(1, counters.destroyed.load());
    EXPECT_FALSE(pool->post(new CountingJob(counters)));
    EXPECT_EQ(2, counters.destroyed.load());
    EXPECT_EQ(500, pool->queuedJobCount());

    pool->shutdown();
    EXPECT_EQ(502, counters.destroyed.load());
    EXPECT_EQ(0, counters.executed.load());
    pool->shutdown();
    EXPECT_FALSE(pool->post(new CountingJob(counters)));
    EXPECT_EQ(503, counters.destroyed.load());
    EXPECT_EQ(0, config.getStartedCount());
}

std::atomic<uint64_t> virtualMonoMs{5000000};
uint64_t readVirtualMono() {
    return virtualMonoMs.load();
}

// A queue that stays full refuses every post; the log names the first
// refusal and then counts them, a line per interval, each refusal once.
TEST_F(ThreadPoolTest, ABurstOfRefusalsIsLoggedAsCounts) {
    Time::setMonoSource(&readVirtualMono);
    pool->init(0, &config, -1, Time(0));
    for (int i = 0; i < ThreadPool::maxQueuedJobs; ++i) ASSERT_TRUE(pool->post(new CountingJob(counters)));
    std::vector<std::string> lines;
    {
        test::ScopedRecordingSink log;
        for (int i = 0; i < 5000; ++i) EXPECT_FALSE(pool->post(new CountingJob(counters)));
        virtualMonoMs += ThreadPool::refusalLogIntervalMs;
        EXPECT_FALSE(pool->post(new CountingJob(counters)));
        lines = log->texts(TRACE_THREADPOOL);
    }
    Time::setMonoSource(nullptr);
    pool->shutdown();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Too many outstanding jobs (500). Ignoring job. counting job", lines[0]);
    EXPECT_EQ(
        "Too many outstanding jobs (500). Ignored 5000 jobs since the last report, the last: counting job",
        lines[1]);
    EXPECT_EQ(5500 + 1, counters.destroyed.load());
}

TEST_F(ThreadPoolTest, ShutdownLetsTheRunningJobFinishAndDropsTheQueuedOnes) {
    Semaphore dropped(0);
    pool->init(1, &config, -1, Time(0));
    pool->post(new CountingJob(counters, gate.hold()));
    gate.inside.wait();
    pool->post(new SignallingJob(counters, dropped));
    pool->post(new SignallingJob(counters, dropped));
    FunctionThread closer([&] { pool->shutdown(); });
    closer.Start();
    dropped.wait();
    dropped.wait();
    EXPECT_EQ(0, counters.executed.load());
    // The running job finishes, and may post: the stopped pool refuses.
    pool->post(new CountingJob(counters));
    gate.release.post();
    closer.Wait(Time(0));
    EXPECT_EQ(1, counters.executed.load());
    EXPECT_EQ(4, counters.destroyed.load());
    EXPECT_EQ(0, config.getLiveCount());
}

// A shutdown with a deadline joins the workers that end by it and names the
// jobs of those that do not, which are left to end by themselves.
TEST_F(ThreadPoolTest, AShutdownByADeadlineNamesTheJobsThatStillRun) {
    pool->init(2, &config, -1, Time(0));
    pool->post(new CountingJob(counters, watchWorker(ended, gate.hold())));
    gate.inside.wait();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> running = pool->shutdown(Deadline(Time(200)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(std::vector<std::string>{"counting job"}, running);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(5));
    // The idle worker was joined; the other ends with its job.
    EXPECT_EQ(1, config.getLiveCount());
    gate.release.post();
    ended.wait();
    EXPECT_TRUE(pool->shutdown(Deadline(Time(200))).empty());  // nothing left to stop
}

TEST_F(ThreadPoolTest, AJobThatPostsWhileItsPoolShutsDownIsRefusedNotBlocked) {
    Semaphore dropped(0);
    pool->init(1, &config, -1, Time(0));
    pool->post(new CountingJob(counters, [&] {
        gate.inside.post();
        gate.release.wait();
        pool->post(new CountingJob(counters));
    }));
    gate.inside.wait();
    pool->post(new SignallingJob(counters, dropped));
    FunctionThread closer([&] { pool->shutdown(); });
    closer.Start();
    dropped.wait();
    gate.release.post();
    closer.Wait(Time(0));
    EXPECT_EQ(1, counters.executed.load());
    EXPECT_EQ(3, counters.destroyed.load());
}

TEST_F(ThreadPoolTest, AJobRunsAtItsPriorityWithItsDescription) {
    pool->init(1, &config, -1, Time(0));
    std::vector<int> priorities;
    std::string status;
    auto record = [&] {
        priorities.push_back(Thread::CurrentThread()->GetPriority());
        status = Thread::CurrentThread()->GetStatusText();
        gate.done.post();
    };
    pool->post(new CountingJob(counters, record, 30));
    gate.done.wait();
    EXPECT_EQ("counting job", status);
    pool->post(new CountingJob(counters, record, 0));
    gate.done.wait();
    pool->shutdown();
    EXPECT_EQ((std::vector<int>{30, 1}), priorities);
}

class UndescribedJob : public ThreadPoolJob {
public:
    explicit UndescribedJob(std::function<void()> work) : m_work(std::move(work)) {}
    void execute() override { m_work(); }

private:
    const std::function<void()> m_work;
};

// A job whose description is built only when the threads are listed.
class OnDemandJob : public CountingJob {
public:
    OnDemandJob(Counters& counters, std::function<void()> work, std::atomic<int>& described)
        : CountingJob(counters, std::move(work)), m_described(described) {}
    std::string description() const override {
        ++m_described;
        return "job on demand";
    }
    bool describedOnDemand() const override { return true; }

private:
    std::atomic<int>& m_described;
};

// Jobs described on demand cost no description unless someone asks while
// they run; the listing (here the worker's status text, read from another
// thread) then shows it, and nothing of it once the job is gone.
TEST_F(ThreadPoolTest, AJobDescribedOnDemandIsDescribedOnlyWhenAskedWhileItRuns) {
    pool->init(1, &config, -1, Time(0));
    std::atomic<int> described{0};
    for (int i = 0; i < 20; ++i) pool->post(new OnDemandJob(counters, gate.pass(), described));
    for (int i = 0; i < 20; ++i) gate.done.wait();
    EXPECT_EQ(0, described.load());

    std::atomic<Thread*> worker{nullptr};
    auto hold = gate.hold();
    pool->post(new OnDemandJob(
        counters,
        [&] {
            worker = Thread::CurrentThread();
            hold();
        },
        described));
    gate.inside.wait();
    ASSERT_NE(nullptr, worker.load());
    EXPECT_EQ("job on demand", worker.load()->GetStatusText());
    EXPECT_EQ(1, described.load());
    gate.release.post();
    gate.done.wait();
    // The next job, without a description of its own, finds none left.
    std::string after = "unread";
    pool->post(new UndescribedJob([&] {
        after = Thread::CurrentThread()->GetStatusText();
        gate.done.post();
    }));
    gate.done.wait();
    EXPECT_EQ("", after);
    EXPECT_EQ(1, described.load());
}

// A worker spins for the next job only right after one: an idle pool costs
// no processor time, and its workers, asleep again, still take new jobs.
TEST_F(ThreadPoolTest, AnIdlePoolSleeps) {
    pool->init(3, &config, -1, Time(0));
    for (int i = 0; i < 3; ++i) pool->post(new CountingJob(counters, gate.pass()));
    for (int i = 0; i < 3; ++i) gate.done.wait();
    usleep(20000);
    const auto processTime = [] {
        timespec now;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
    };
    const double before = processTime();
    usleep(200000);
    EXPECT_LT(processTime() - before, 20.0);
    pool->post(new CountingJob(counters, gate.pass()));
    EXPECT_TRUE(gate.done.timedWait(10000));
}

// A pool that its owner starts and stops again and again (the image loader
// of every screen) holds no more memory for it: each run's queue goes with
// its shutdown.
TEST_F(ThreadPoolTest, ShutdownFreesTheQueueOfItsRun) {
    if (!test::heapUseCounted()) GTEST_SKIP() << "the heap is counted only under a sanitizer";
    // Whatever the first run sets up once for the process stays out of the count.
    pool->init(1, &config, 0, Time(1));
    pool->shutdown();
    const int runs = 200;
    const test::HeapUse use = test::heapUseDuring([&] {
        for (int i = 0; i < runs; ++i) {
            pool->init(1, &config, 0, Time(1));
            pool->post(new CountingJob(counters, gate.pass()));
            gate.done.wait();
            pool->shutdown();
        }
    });
    // A queue alone takes more than this.
    EXPECT_LT(use.end, 64 * runs) << use.end / runs << " bytes per run";
}

// Jobs posted together just after one finished (its worker spins, the
// others sleep) run side by side: the spinner takes one, and sleepers are
// woken for the rest.
TEST_F(ThreadPoolTest, JobsPostedTogetherRightAfterOneRunSideBySide) {
    pool->init(3, &config, -1, Time(0));
    for (int round = 0; round < 50; ++round) {
        pool->post(new CountingJob(counters, gate.pass()));
        gate.done.wait();
        for (int i = 0; i < 3; ++i) pool->post(new CountingJob(counters, gate.hold()));
        bool together = true;
        for (int i = 0; i < 3; ++i) together = gate.inside.timedWait(10000) && together;
        EXPECT_TRUE(together) << "round " << round;
        for (int i = 0; i < 3; ++i) gate.release.post();
        for (int i = 0; i < 3; ++i) gate.done.wait();
        if (!together) break;
    }
}

TEST(ThreadPoolOwnerTest, APoolNeedsASharedOwnerToStartWorkers) {
    ThreadPool pool;
    EXPECT_THROW(pool.init(1, &quorvex::base::THREAD_DNS_WORKER, -1, Time(0)), std::bad_weak_ptr);
    pool.shutdown();
}

// Producers on several threads keep 100,000 jobs flowing through fixed and
// elastic pools; credits keep each pool below its job limit.
TEST(ThreadPoolStressTest, ManyJobsOverSeveralPools) {
    ThreadConfig config("TEST_POOL_STRESS", 0, 0);
    constexpr int kJobs = 100000;
    constexpr int kProducers = 4;
    struct Lane {
        std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>();
        Semaphore credits{400};
    };
    Lane lanes[4];
    lanes[0].pool->init(4, &config, -1, Time(0));
    lanes[1].pool->init(2, &config, 2, Time(1000));
    lanes[2].pool->init(4, &config, 0, Time(1));
    lanes[3].pool->init(3, &config, 1, Time(2));

    std::atomic<int> executed(0);
    std::atomic<int> destroyed(0);
    Semaphore finished(0);
    class StressJob : public ThreadPoolJob {
    public:
        StressJob(Semaphore& credits, std::atomic<int>& executed, std::atomic<int>& destroyed,
                  Semaphore& finished)
            : m_credits(credits), m_executed(executed), m_destroyed(destroyed), m_finished(finished) {}
        ~StressJob() override {
            ++m_destroyed;
            m_credits.post();
        }
        void execute() override {
            if (++m_executed == kJobs) m_finished.post();
        }

    private:
        Semaphore& m_credits;
        std::atomic<int>& m_executed;
        std::atomic<int>& m_destroyed;
        Semaphore& m_finished;
    };

    std::vector<std::unique_ptr<FunctionThread>> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back(new FunctionThread([&, p] {
            for (int i = 0; i < kJobs / kProducers; ++i) {
                Lane& lane = lanes[(i + p) % 4];
                lane.credits.wait();
                lane.pool->post(new StressJob(lane.credits, executed, destroyed, finished));
            }
        }));
        producers.back()->Start();
    }
    producers.clear();
    EXPECT_TRUE(finished.timedWait(60000));
    for (Lane& lane : lanes) lane.pool->shutdown();
    EXPECT_EQ(kJobs, executed.load());
    EXPECT_EQ(kJobs, destroyed.load());
    EXPECT_EQ(0, config.getLiveCount());
}

// Posts from other threads race the owner's restarts: a post that read the
// open queue just before a shutdown still finds it (AddressSanitizer sees
// any use after it went), a stream of posts never holds a shutdown up, and
// every job is run or destroyed unrun, once.
TEST(ThreadPoolStressTest, PostsRacingRestartsFindTheirQueueAlive) {
    ThreadConfig config("TEST_POOL_RESTARTS", 0, 0);
    const std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>();
    Counters counters;
    std::atomic<bool> stop(false);
    std::atomic<int> posted(0);
    std::vector<std::unique_ptr<FunctionThread>> posters;
    for (int p = 0; p < 3; ++p) {
        posters.emplace_back(new FunctionThread([&] {
            while (!stop) {
                pool->post(new CountingJob(counters));
                ++posted;
                pool->queuedJobCount();
            }
        }));
        posters.back()->Start();
    }
    for (int run = 0; run < 300; ++run) {
        if (run % 2)
            pool->init(2, &config, 0, Time(1));
        else
            pool->init(1, &config, -1, Time(0));
        pool->shutdown();
    }
    stop = true;
    posters.clear();
    pool->shutdown();
    EXPECT_EQ(posted.load(), counters.destroyed.load());
    EXPECT_LE(counters.executed.load(), counters.destroyed.load());
    EXPECT_EQ(0, config.getLiveCount());
}

TEST(AsyncQueueTest, FirstInFirstOut) {
    AsyncQueue<int> queue;
    EXPECT_EQ(1, queue.push(new int(1)));
    EXPECT_EQ(2, queue.push(new int(2)));
    std::shared_ptr<int> item;
    queue.pop(item, Time(0));
    EXPECT_EQ(1, *item);
    queue.pop(item, Time(0));
    EXPECT_EQ(2, *item);
    const Stopwatch watch;
    queue.pop(item, Time(30));
    EXPECT_EQ(nullptr, item);
    EXPECT_GE(watch.elapsed(), 30.0);
}

TEST(AsyncQueueTest, PushFrontOvertakesAndBatchesTakeTheFirstMaximum) {
    AsyncQueue<int> queue;
    for (int i = 1; i <= 4; ++i) queue.push(new int(i));
    EXPECT_EQ(5, queue.pushFront(std::unique_ptr<int>(new int(0))));
    struct Case {
        int maximum;
        std::vector<int> expected;
    };
    const Case cases[] = {{2, {0, 1}}, {1, {2}}, {0, {3, 4}}};
    for (const Case& c : cases) {
        AsyncQueue<int>::Items taken;
        queue.popBatch(taken, Time(0), c.maximum);
        std::vector<int> values;
        for (const auto& item : taken) values.push_back(*item);
        EXPECT_EQ(c.expected, values) << "maximum " << c.maximum;
    }
    AsyncQueue<int>::Items none;
    const Stopwatch watch;
    queue.popBatch(none, Time(30), 0);
    EXPECT_TRUE(none.empty());
    EXPECT_GE(watch.elapsed(), 30.0);
}

TEST(AsyncQueueTest, AStoppedQueueHandsOutNoBatchAndDropsFrontPushes) {
    Counters counters;
    AsyncQueue<CountingJob> queue;
    queue.push(new CountingJob(counters));
    queue.stop(false);
    queue.pushFront(std::unique_ptr<CountingJob>(new CountingJob(counters)));
    EXPECT_EQ(1, counters.destroyed.load());
    AsyncQueue<CountingJob>::Items taken;
    queue.popBatch(taken, Time(0), 0);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(1, queue.size());
}

TEST(AsyncQueueTest, AStoppedQueueTakesNothingInAndHandsNothingOut) {
    Counters counters;
    AsyncQueue<CountingJob> queue;
    queue.push(new CountingJob(counters));
    queue.stop(false);
    EXPECT_EQ(1, queue.push(new CountingJob(counters)));
    EXPECT_EQ(1, counters.destroyed.load());
    std::shared_ptr<CountingJob> item;
    queue.pop(item, Time(0));
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(1, queue.size());
    queue.clear();
    EXPECT_EQ(2, counters.destroyed.load());
    EXPECT_EQ(0, queue.size());
}

TEST(AsyncQueueTest, StopReleasesConsumersWaitingWithoutLimit) {
    AsyncQueue<int> queue;
    Semaphore started(0);
    std::vector<std::unique_ptr<FunctionThread>> consumers;
    std::atomic<int> empty(0);
    for (int i = 0; i < 3; ++i) {
        consumers.emplace_back(new FunctionThread([&] {
            started.post();
            std::shared_ptr<int> item;
            queue.pop(item, Time(0));
            if (!item) ++empty;
        }));
        consumers.back()->Start();
    }
    for (int i = 0; i < 3; ++i) started.wait();
    queue.stop(true);
    consumers.clear();
    EXPECT_EQ(3, empty.load());
}

// A spinning consumer takes what comes while it spins, in order, without
// waiting for its spin to end; a stop ends its spin too.
TEST(AsyncQueueTest, ASpinningConsumerTakesItemsAsTheyComeAndEndsOnStop) {
    typedef std::chrono::steady_clock Clock;
    const std::chrono::seconds longSpin(60);
    AsyncQueue<int> queue;
    std::vector<int> taken;
    Semaphore asked(0);
    Semaphore took(0);
    bool stoppedEmpty = false;
    FunctionThread consumer([&] {
        for (;;) {
            asked.post();
            std::shared_ptr<int> item;
            queue.pop(item, Time(0), longSpin);
            if (!item) break;
            taken.push_back(*item);
            took.post();
        }
        stoppedEmpty = true;
    });
    const Clock::time_point start = Clock::now();
    consumer.Start();
    for (int i = 1; i <= 20; ++i) {
        asked.wait();
        // Mostly while the consumer spins; now and then before it asks.
        if (i % 3 != 0) usleep(200);
        queue.push(new int(i));
        ASSERT_TRUE(took.timedWait(10000)) << i;
    }
    asked.wait();
    usleep(20000);
    queue.stop(true);
    consumer.Wait(Time(0));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(stoppedEmpty);
    std::vector<int> expected;
    for (int i = 1; i <= 20; ++i) expected.push_back(i);
    EXPECT_EQ(expected, taken);
}

// One consumer spins at a time; an item that a spinner cannot take (a
// second one, or any once its spin is over) wakes a sleeper.
TEST(AsyncQueueTest, ItemsBeyondWhatTheSpinnerTakesWakeSleepers) {
    AsyncQueue<int> queue;
    Semaphore took(0);
    Semaphore release(0);
    std::atomic<int> sum(0);
    std::vector<std::unique_ptr<FunctionThread>> consumers;
    for (int i = 0; i < 3; ++i) {
        consumers.emplace_back(new FunctionThread([&] {
            for (;;) {
                std::shared_ptr<int> item;
                queue.pop(item, Time(0), std::chrono::seconds(60));
                if (!item) return;
                sum += *item;
                took.post();
                release.wait();
            }
        }));
        consumers.back()->Start();
    }
    usleep(20000);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 3; ++i) queue.push(new int(1));
        bool all = true;
        for (int i = 0; i < 3; ++i) all = took.timedWait(10000) && all;
        ASSERT_TRUE(all) << "round " << round;
        for (int i = 0; i < 3; ++i) release.post();
    }
    queue.stop(true);
    consumers.clear();
    EXPECT_EQ(60, sum.load());
}

}  // namespace
}  // namespace base
}  // namespace quorvex

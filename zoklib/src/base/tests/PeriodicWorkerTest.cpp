#include "PeriodicWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FunctionThread.h"
#include "LogRecorder.h"
#include "Semaphore.h"
#include "TraceArea.h"

namespace quorvex {
namespace util {
namespace {

using base::Time;
using Names = std::vector<std::string>;

const char* const ABORT_MESSAGE = "Aborting periodic worker transaction taking too long";

// The worker's monotonic clock and the wall clock; only the tests move them.
std::atomic<uint64_t> monoMs{0};
std::atomic<uint64_t> wallMs{0};
Time testMono() {
    return Time(monoMs.load());
}
Time testWall() {
    return Time(wallMs.load());
}

// What the actions did, in order, written from the worker thread.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    // Waits until the entry is the last one; false after 20 s.
    bool waitForLast(const std::string& entry) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return !m_entries.empty() && m_entries.back() == entry; });
    }
    // The entries so far; the journal starts afresh.
    Names take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Names entries;
        entries.swap(m_entries);
        return entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Names m_entries;
};

// Stands in for the control-protocol engine: counts the attempt-count
// resets and holds a transaction in stall until it is aborted.
class StallingEngine : public IPeriodicWorkerEngine, public std::enable_shared_from_this<StallingEngine> {
public:
    // Owned with this object, so that an action can tell whose engine it got.
    std::shared_ptr<zelp::Zelp> engine() override {
        return std::shared_ptr<zelp::Zelp>(shared_from_this(), static_cast<zelp::Zelp*>(nullptr));
    }
    void resetAttemptCount() override { ++resets; }
    void abort() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++aborts;
        m_changed.notify_all();
    }

    bool owns(const std::shared_ptr<zelp::Zelp>& engine) {
        const std::shared_ptr<StallingEngine> self = shared_from_this();
        return !engine.owner_before(self) && !self.owner_before(engine);
    }
    // A transaction that hangs until abort; false when none came in 20 s.
    bool stall() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return aborts > 0; });
    }

    std::atomic<int> resets{0};
    std::atomic<int> aborts{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Writes its name into the journal, then runs its body.
class Action : public PeriodicAction, public std::enable_shared_from_this<Action> {
public:
    typedef std::function<void(Action& self, const std::shared_ptr<zelp::Zelp>& engine)> Body;

    Action(Journal& journal, const std::string& name, uint64_t intervalSeconds, bool repeating,
           Body body = Body())
        : PeriodicAction(name, intervalSeconds, repeating), m_journal(journal), m_body(std::move(body)) {}

    void execute(std::shared_ptr<zelp::Zelp> engine) override {
        ++runs;
        m_journal.add(name());
        if (m_body) m_body(*this, engine);
    }

    Journal& journal() { return m_journal; }

    int runs = 0;  // on the worker thread only

private:
    Journal& m_journal;
    const Body m_body;
};

class PeriodicWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        monoMs = 5000000;
        wallMs = 1700000000000;
        Time::setCurrentTimeCallback(testWall);
        IPeriodicWorkerEngine::setFactory([this](const std::shared_ptr<zelp::IZelpHandler>& handler) {
            handlers.push_back(handler);
            return engine;
        });
        worker = std::make_shared<PeriodicWorker>(nullptr, testMono);
    }
    void TearDown() override {
        worker.reset();
        IPeriodicWorkerEngine::setFactory(IPeriodicWorkerEngine::Factory());
        Time::setCurrentTimeCallback(nullptr);
    }

    std::shared_ptr<Action> add(const std::string& name, uint64_t intervalSeconds, bool repeating = true,
                                Action::Body body = Action::Body()) {
        auto action = std::make_shared<Action>(journal, name, intervalSeconds, repeating, std::move(body));
        worker->addAction(action);
        return action;
    }
    // Moves the worker's clock on and lets the worker look again.
    void advance(uint64_t ms) {
        monoMs += ms;
        worker->wakeup();
    }
    // The runs since the last call, once every action due now has run: a
    // probe of interval 0 added now is due last, after all of them.
    Names settle() {
        worker->addAction(std::make_shared<Action>(journal, "probe", 0, false));
        EXPECT_TRUE(journal.waitForLast("probe"));
        Names runs = journal.take();
        runs.pop_back();
        return runs;
    }
    std::string stopLog() {
        return test::loggedDuring([this] {
            worker->beginStop();
            worker->stop();
        });
    }

    std::shared_ptr<StallingEngine> engine = std::make_shared<StallingEngine>();
    std::vector<std::shared_ptr<zelp::IZelpHandler>> handlers;
    Journal journal;
    std::shared_ptr<PeriodicWorker> worker;
};

TEST_F(PeriodicWorkerTest, ActionsRunInDueOrderAndEqualTimesInOrderOfAdding) {
    add("a30", 30);
    add("b10", 10);
    add("c20", 20);
    add("d10", 10);
    EXPECT_EQ(Names(), settle());
    advance(9999);
    EXPECT_EQ(Names(), settle());
    advance(1);
    EXPECT_EQ(Names({"b10", "d10"}), settle());
    // b10 and d10 count on from the end of their runs: all three due at 20 s.
    advance(10000);
    EXPECT_EQ(Names({"b10", "c20", "d10"}), settle());
    advance(10000);
    EXPECT_EQ(Names({"a30", "b10", "d10"}), settle());
}

TEST_F(PeriodicWorkerTest, IntervalZeroRunsAtOnce) {
    const auto once = add("once", 0, false);
    EXPECT_EQ(Names({"once"}), settle());
    EXPECT_FALSE(once->worker()) << "a single run takes the action off the worker";
    advance(3600000);
    EXPECT_EQ(Names(), settle());

    // A repeating one runs again after each run, until it takes itself off.
    add("again", 0, true, [this](Action& self, const std::shared_ptr<zelp::Zelp>&) {
        if (self.runs == 3) worker->removeAction(self.shared_from_this());
    });
    EXPECT_EQ(Names({"again", "again", "again"}), settle());
    EXPECT_EQ(Names(), settle());
}

TEST_F(PeriodicWorkerTest, SetIntervalRestartsThePeriodAndWakesTheWorker) {
    const auto hourly = add("hourly", 3600);
    advance(100000);
    // The worker sleeps towards the hour; only setInterval wakes it.
    hourly->setInterval(0);
    EXPECT_TRUE(journal.waitForLast("hourly"));
    // A repeating action of interval 0 runs again and again until the next
    // change: what ran before the 5 s took hold does not count.
    hourly->setInterval(5);
    settle();
    EXPECT_EQ(Names(), settle());
    advance(4999);
    EXPECT_EQ(Names(), settle());
    advance(1);
    EXPECT_EQ(Names({"hourly"}), settle());

    auto loose = std::make_shared<Action>(journal, "loose", 60, true);
    loose->setInterval(7);
    EXPECT_EQ(7u, loose->interval());
    EXPECT_FALSE(loose->worker());
}

TEST_F(PeriodicWorkerTest, WallClockJumpNeitherFiresNorStarvesAnAction) {
    add("minutely", 60);
    wallMs += 86400000;
    EXPECT_EQ(Names(), settle()) << "a day forward on the wall clock";
    wallMs -= 2 * 86400000;
    advance(60000);
    EXPECT_EQ(Names({"minutely"}), settle()) << "a day back on the wall clock";
}

TEST_F(PeriodicWorkerTest, AnIntervalTooLongToCountIsNeverDue) {
    add("never", std::numeric_limits<uint64_t>::max(), false);
    advance(1000ull * 86400000);
    EXPECT_EQ(Names(), settle());
}

TEST_F(PeriodicWorkerTest, EachActionGetsTheWorkersEngineWithItsAttemptsReset) {
    ASSERT_EQ(1u, handlers.size());
    add("user", 0, true, [this](Action& self, const std::shared_ptr<zelp::Zelp>& given) {
        EXPECT_TRUE(engine->owns(given));
        EXPECT_EQ(self.runs, engine->resets) << "reset before the run";
        if (self.runs == 2) worker->removeAction(self.shared_from_this());
    });
    EXPECT_EQ(Names({"user", "user"}), settle());
    EXPECT_EQ(3, engine->resets.load()) << "the probe's run too";

    // The factory builds the engine for the worker's handler.
    auto owner = std::make_shared<int>(0);
    const std::shared_ptr<zelp::IZelpHandler> handler(owner, static_cast<zelp::IZelpHandler*>(nullptr));
    PeriodicWorker(handler, testMono).stop();
    ASSERT_EQ(2u, handlers.size());
    EXPECT_FALSE(handlers[1].owner_before(handler) || handler.owner_before(handlers[1]));
}

TEST_F(PeriodicWorkerTest, WithoutAFactoryActionsGetNoEngine) {
    IPeriodicWorkerEngine::setFactory(IPeriodicWorkerEngine::Factory());
    std::shared_ptr<PeriodicWorker> bare;
    const std::string log =
        test::loggedDuring([&] { bare = std::make_shared<PeriodicWorker>(nullptr, testMono); });
    EXPECT_NE(std::string::npos, log.find("No control-protocol engine for the periodic worker")) << log;
    bool empty = false;
    bare->addAction(
        std::make_shared<Action>(journal, "bare", 0, false,
                                 [&](Action&, const std::shared_ptr<zelp::Zelp>& given) { empty = !given; }));
    ASSERT_TRUE(journal.waitForLast("bare"));
    bare->stop();
    EXPECT_TRUE(empty);
}

TEST_F(PeriodicWorkerTest, ActionsMayRetimeAndAddThemselvesAgainWhileTheyRun) {
    add("reborn", 0, false, [this](Action& self, const std::shared_ptr<zelp::Zelp>&) {
        if (self.runs > 1) return;
        worker->removeAction(self.shared_from_this());
        worker->addAction(self.shared_from_this());
        self.setInterval(5);
    });
    EXPECT_EQ(Names({"reborn"}), settle());
    advance(5000);
    EXPECT_EQ(Names({"reborn"}), settle()) << "the run's own removal leaves the new add in place";
    advance(5000);
    EXPECT_EQ(Names(), settle());
}

TEST_F(PeriodicWorkerTest, RemovingTheRunningActionEndsItsRunsOnly) {
    base::Semaphore running(0);
    base::Semaphore release(0);
    const auto busy = add("busy", 0, true, [&](Action& self, const std::shared_ptr<zelp::Zelp>&) {
        if (self.runs > 1) return;
        running.post();
        release.wait();
    });
    add("other", 10);
    running.wait();
    worker->removeAction(busy);
    worker->removeAction(std::make_shared<Action>(journal, "stranger", 0, true));
    release.post();
    EXPECT_EQ(Names({"busy"}), settle());
    EXPECT_FALSE(busy->worker());
    advance(10000);
    EXPECT_EQ(Names({"other"}), settle());
}

TEST_F(PeriodicWorkerTest, AddingToAWorkerThatNoSharedPointerOwnsThrows) {
    PeriodicWorker unowned(nullptr, testMono);
    const auto action = std::make_shared<Action>(journal, "orphan", 0, false);
    EXPECT_THROW(unowned.addAction(action), std::bad_weak_ptr);
    EXPECT_FALSE(action->worker());
}

TEST_F(PeriodicWorkerTest, StopWhileIdleNeitherLogsNorAborts) {
    add("hourly", 3600);
    EXPECT_EQ("", stopLog());
    EXPECT_EQ(0, engine->aborts.load());
    const auto late = add("late", 0, false);
    EXPECT_FALSE(late->worker()) << "a stopping worker takes no action";
    EXPECT_EQ(Names(), journal.take());
}

TEST_F(PeriodicWorkerTest, StopWaitsForAnActionThatEndsInTime) {
    base::Semaphore release(0);
    add("slow", 0, false, [&](Action& self, const std::shared_ptr<zelp::Zelp>&) {
        release.wait();
        self.journal().add("slow ended");
    });
    ASSERT_TRUE(journal.waitForLast("slow"));
    std::atomic<bool> stopped{false};
    std::string log;
    base::FunctionThread stopper([&] {
        log = stopLog();
        stopped = true;
    });
    stopper.Start();
    EXPECT_FALSE(stopped.load());
    release.post();
    stopper.Wait(Time(0));
    EXPECT_EQ(Names({"slow", "slow ended"}), journal.take());
    EXPECT_EQ("", log);
    EXPECT_EQ(0, engine->aborts.load());
}

TEST_F(PeriodicWorkerTest, IntervalZeroAddedJustBeforeTheStopStillRuns) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        worker = std::make_shared<PeriodicWorker>(nullptr, testMono);
        add("last", 0, false);
        EXPECT_EQ("", stopLog());
        EXPECT_EQ(Names({"last"}), journal.take());
    }
    EXPECT_EQ(0, engine->aborts.load());
}

// A stalled transaction is aborted once 3000 ms have passed since
// beginStop, however long the owner took before it called stop.
TEST_F(PeriodicWorkerTest, StopAbortsAStalledTransactionThreeSecondsAfterBeginStop) {
    struct Case {
        uint64_t beforeStopMs;  // on the worker's clock, between beginStop and stop
        double minWaitMs;       // real time that stop waits before it aborts
        double maxWaitMs;
    };
    const Case cases[] = {{3000, 0, 1000}, {60000, 0, 1000}, {2900, 100, 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beforeStopMs);
        engine = std::make_shared<StallingEngine>();
        worker = std::make_shared<PeriodicWorker>(nullptr, testMono);
        add("stalled", 0, false, [this](Action& self, const std::shared_ptr<zelp::Zelp>&) {
            self.journal().add(engine->stall() ? "aborted" : "never aborted");
        });
        ASSERT_TRUE(journal.waitForLast("stalled"));
        test::ScopedRecordingSink recorder;
        worker->beginStop();
        monoMs += c.beforeStopMs;
        base::Stopwatch waited;
        worker->stop();
        const double elapsed = waited.elapsed();
        EXPECT_GE(elapsed, c.minWaitMs);
        EXPECT_LT(elapsed, c.maxWaitMs);
        EXPECT_EQ(1, engine->aborts.load());
        EXPECT_EQ(Names({"stalled", "aborted"}), journal.take());
        EXPECT_EQ(Names({ABORT_MESSAGE}), recorder->texts(TRACE_PERIODIC_WORKER));
    }
}

TEST_F(PeriodicWorkerTest, StopWithoutBeginStopStillEnds) {
    add("hourly", 3600);
    const std::string log = test::loggedDuring([this] { worker->stop(); });
    EXPECT_EQ("", log);
    EXPECT_EQ(0, engine->aborts.load());
}

TEST_F(PeriodicWorkerTest, RunsOnTheMonotonicClockByDefault) {
    worker = std::make_shared<PeriodicWorker>(nullptr);
    add("hourly", 3600);
    wallMs += 86400000;
    EXPECT_EQ(Names(), settle());
    add("now", 0, false);
    EXPECT_EQ(Names({"now"}), settle());
}

TEST_F(PeriodicWorkerTest, ManyThreadsChangeTheListWhileItRuns) {
    std::vector<std::unique_ptr<base::FunctionThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::make_unique<base::FunctionThread>([this, t] {
            for (int i = 0; i < 50; ++i) {
                auto action =
                    std::make_shared<Action>(journal, "busy " + std::to_string(t), i % 2, i % 3 == 0);
                worker->addAction(action);
                action->setInterval(i % 4 == 0 ? 0 : 60);
                worker->wakeup();
                worker->removeAction(action);
            }
        }));
        threads.back()->Start();
    }
    for (auto& thread : threads) thread->Wait(Time(0));
    settle();
    EXPECT_EQ(Names(), settle());
}

}  // namespace
}  // namespace util
}  // namespace quorvex

// The UI loop with a real input manager: pass order, timers, quit and
// nesting, the 32-bit clock's wrap, and a burst of posts from other threads.
#include "PosixEventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FunctionEvent.h"
#include "InputManager.h"
#include "TempDir.h"
#include "Time.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::FunctionEvent;

class FunctionTimer : public PlatformIntegration::PlatformTimer {
public:
    FunctionTimer(int interval, std::function<void()> body)
        : PlatformTimer(interval), m_body(std::move(body)) {}
    void timerFired() override { m_body(); }

private:
    std::function<void()> m_body;
};

class PosixEventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No launcher FIFO in an empty folder.
        input = std::make_shared<InputManager>("PRESS+PRESS+RELEASE", folder.path());
        loop = std::make_shared<PosixEventLoop>();
        loop->setInputManager(input);
    }
    void TearDown() override { base::Time::setMonoSource(nullptr); }

    std::shared_ptr<VelmarEvent> event(std::function<void()> body) {
        return std::make_shared<FunctionEvent>(std::move(body));
    }
    std::shared_ptr<FunctionTimer> timer(int interval, std::function<void()> body) {
        return std::make_shared<FunctionTimer>(interval, std::move(body));
    }

    quorvex::test::TempDir folder;
    std::shared_ptr<InputManager> input;
    std::shared_ptr<PosixEventLoop> loop;
    std::vector<std::string> order;
};

TEST_F(PosixEventLoopTest, EventsRunInPostOrderBeforeTimersAndLaterPostsWaitAPass) {
    auto due = timer(0, [&] { order.push_back("timer"); });
    loop->startTimer(due);
    loop->postEvent(event([&] {
        order.push_back("A");
        loop->postEvent(event([&] {
            order.push_back("C");
            loop->quit();
        }));
    }));
    loop->postEvent(event([&] { order.push_back("B"); }));
    EXPECT_EQ(0, loop->run());
    // C (posted by A) runs in the second pass, after the first pass's timer;
    // C's quit runs in a third pass, which still fires its due timer.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "timer", "C", "timer", "timer"}), order);
}

TEST_F(PosixEventLoopTest, QuitRunsTheWholeBatchAndLeavesLaterPostsUnrun) {
    bool late = false;
    loop->postEvent(event([&] { order.push_back("before"); }));
    loop->quit();
    loop->postEvent(event([&] {
        order.push_back("after");
        loop->postEvent(event([&] { late = true; }));
    }));
    EXPECT_EQ(0, loop->run());
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), order);
    EXPECT_FALSE(late);
    EXPECT_EQ(0, loop->depth());
}

TEST_F(PosixEventLoopTest, QuitInsideANestedLoopEndsOnlyThatLevel) {
    loop->postEvent(event([&] {
        loop->postEvent(event([&] { loop->exitNested(); }));
        loop->runNested();
        order.push_back("nested ended");
        loop->quit();
    }));
    loop->run();
    EXPECT_EQ((std::vector<std::string>{"nested ended"}), order);
}

TEST_F(PosixEventLoopTest, EverySecondQuitOfTheProcessClosesInput) {
    // Count this process's earlier quits out: find the phase first.
    loop->quit();
    const bool afterFirst = inputClosed.load();
    auto fresh = std::make_shared<PosixEventLoop>();
    EXPECT_FALSE(inputClosed.load());  // a new loop opens input
    fresh->quit();
    EXPECT_NE(afterFirst, inputClosed.load());
}

TEST_F(PosixEventLoopTest, TimerStartedTwiceFiresTwiceAndOneStopRemovesBoth) {
    int fired = 0;
    auto twice = timer(0, [&] { ++fired; });
    loop->startTimer(twice);
    loop->startTimer(twice);
    loop->postEvent(event([] {}));
    auto stopper = timer(0, [&] {
        loop->stopTimer(twice);
        loop->quit();
    });
    loop->startTimer(stopper);
    loop->run();
    EXPECT_EQ(2, fired);  // both entries fired in the one pass, then the stop removed both

    auto fresh = std::make_shared<PosixEventLoop>();
    auto idle = timer(1000, [] {});
    fresh->startTimer(idle);
    fresh->startTimer(idle);
    EXPECT_GT(fresh->waitTime(), 0);
    fresh->stopTimer(idle);
    EXPECT_EQ(-1, fresh->waitTime());
}

TEST_F(PosixEventLoopTest, RepeatingTimerFiresEveryIntervalUntilStopped) {
    std::vector<uint64_t> times;
    std::shared_ptr<FunctionTimer> every;
    every = timer(30, [&] {
        times.push_back(base::Time::monoMS());
        if (times.size() == 3) {
            loop->stopTimer(every);
            loop->quit();
        }
    });
    const uint64_t start = base::Time::monoMS();
    loop->startTimer(every);
    loop->run();
    ASSERT_EQ(3u, times.size());
    EXPECT_GE(times[0] - start, 30u);
    EXPECT_GE(times[1] - times[0], 30u);
    EXPECT_GE(times[2] - times[1], 30u);
    EXPECT_LT(times[2] - start, 2000u);
}

// A busy loop (an event that posts itself again each pass) looks at its
// timers on every pass, not only when its wait ends: a due time counted from
// a clock read rounded down to the millisecond would fire up to 1 ms early.
// Short intervals, many times over, show that.
TEST_F(PosixEventLoopTest, ABusyLoopNeverFiresATimerBeforeItsInterval) {
    using Clock = std::chrono::steady_clock;
    const int intervals[] = {1, 2, 5};
    constexpr int kTrials = 20;
    std::vector<std::string> early;
    int trial = 0;
    bool running = false;
    Clock::time_point start;
    std::shared_ptr<FunctionTimer> measured;
    std::function<void()> busy = [&] {
        if (!running) {
            if (trial == kTrials * 3) return loop->quit();
            const int interval = intervals[trial / kTrials];
            measured = timer(interval, [&, interval] {
                const auto took = Clock::now() - start;
                if (took < std::chrono::milliseconds(interval))
                    early.push_back(
                        std::to_string(interval) + " ms after " +
                        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()) +
                        " us");
                loop->stopTimer(measured);
                running = false;
                ++trial;
            });
            running = true;
            start = Clock::now();
            loop->startTimer(measured);
        }
        loop->postEvent(event(busy));
    };
    loop->postEvent(event(busy));
    loop->run();
    EXPECT_EQ(kTrials * 3, trial);
    EXPECT_EQ(std::vector<std::string>(), early);
}

std::atomic<uint64_t> s_virtualNow{0};
uint64_t virtualNow() {
    return s_virtualNow.load();
}

TEST_F(PosixEventLoopTest, DueTimesSurviveTheWrapOfTheLow32Bits) {
    base::Time::setMonoSource(&virtualNow);
    struct Case {
        uint64_t now;
        int wait;
    };
    const uint64_t wrap = uint64_t(1) << 32;
    s_virtualNow = wrap - 50;
    loop->startTimer(timer(100, [] {}));
    const Case cases[] = {
        {wrap - 50, 100}, {wrap - 1, 51}, {wrap, 50}, {wrap + 49, 1}, {wrap + 50, 0}, {wrap + 5000, 0},
    };
    for (const Case& c : cases) {
        s_virtualNow = c.now;
        EXPECT_EQ(c.wait, loop->waitTime()) << "at " << c.now;
    }
}

TEST_F(PosixEventLoopTest, BurstOfPostsFromFourThreadsDuringALongEventAllRun) {
    constexpr int kThreads = 4;
    constexpr int kPosts = 25000;
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::vector<std::thread> posters;
    loop->postEvent(event([&] {
        // The UI thread is busy: the wake pipe fills long before the posts end.
        started = true;
        for (auto& poster : posters) poster.join();
    }));
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            while (!started.load()) std::this_thread::yield();
            for (int i = 0; i < kPosts; ++i) loop->postEvent(event([&] { ++ran; }));
        });
    }
    loop->postEvent(event([&] {
        // Posted before the burst; runs in the first pass.
    }));
    std::thread quitter([&] {
        // At the deadline anyway: the loop ends and the count below fails.
        quorvex::test::waitFor([&] { return ran.load() >= kThreads * kPosts; });
        loop->quit();
    });
    loop->run();
    quitter.join();
    EXPECT_EQ(kThreads * kPosts, ran.load());
}

TEST_F(PosixEventLoopTest, EventsNeverRunAreDestroyedWithTheLoop) {
    auto flag = std::make_shared<int>(0);
    std::weak_ptr<int> watch = flag;
    loop->postEvent(event([flag] { *flag = 1; }));
    flag.reset();
    loop.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

// The screen's idle report on a real UI loop whose clock the test moves:
// the loop fires the timer when the virtual period has run out, so ten
// seconds pass without waiting for them.
#include "ScreenIdleTimer.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>

#include "Application.h"
#include "InputManager.h"
#include "LogRecorder.h"
#include "PosixEventLoop.h"
#include "Screen.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "VelmarEvent.h"
#include "VirtualClock.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

class FunctionEvent : public VelmarEvent {
public:
    explicit FunctionEvent(std::function<void()> body) : m_body(std::move(body)) {}
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

// Timers of the process go to a UI loop of the test's own.
class LoopIntegration : public PlatformIntegration {
public:
    explicit LoopIntegration(std::shared_ptr<PosixEventLoop> loop) : m_loop(std::move(loop)) {}
    void showErrorPage(const std::map<std::string, base::Variant>&) override {}
    void setLocation(const std::string&) override {}
    std::string location() override { return std::string(); }
    bool startTimer(const std::shared_ptr<PlatformTimer>& timer) override {
        return m_loop->startTimer(timer) != 0;
    }
    void stopTimer(const std::shared_ptr<PlatformTimer>& timer) override { m_loop->stopTimer(timer); }

private:
    const std::shared_ptr<PosixEventLoop> m_loop;
};

// The running application as timers find it: its start time is the
// virtual clock's at construction.
class LoopApplication : public Application {
public:
    explicit LoopApplication(std::shared_ptr<PosixEventLoop> loop) : m_integration(std::move(loop)) {}
    ~LoopApplication() override { beginDestruction(); }
    PlatformIntegration* platformIntegration() override { return &m_integration; }
    std::shared_ptr<device::IDeviceLib> createDeviceLib() override { return nullptr; }

private:
    LoopIntegration m_integration;
};

class ScreenIdleTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        input = std::make_shared<InputManager>("PRESS+PRESS+RELEASE", folder.path());
        loop = std::make_shared<PosixEventLoop>();
        loop->setInputManager(input);
        application = std::make_unique<LoopApplication>(loop);
        ui = std::thread([this] { loop->run(); });
    }
    void TearDown() override {
        Screen::stopIdleTimer();
        loop->quit();
        ui.join();
        application.reset();
    }

    // Moves the clock and lets the loop go round twice: the timers of the
    // first round have fired when the second round's event runs.
    void advance(uint64_t ms) {
        clock.advance(ms);
        for (int round = 0; round < 2; ++round) {
            std::promise<void> ran;
            loop->postEvent(std::make_shared<FunctionEvent>([&ran] { ran.set_value(); }));
            ran.get_future().wait();
        }
    }
    std::vector<std::string> idleReports() const {
        std::vector<std::string> reports;
        for (const std::string& text : logs->texts(TRACE_VELMAR_GRAPHICS))
            if (text.rfind("SCREEN_IDLE:", 0) == 0) reports.push_back(text);
        return reports;
    }

    test::VirtualClock clock;
    test::TempDir folder;
    test::ScopedRecordingSink logs;
    std::shared_ptr<InputManager> input;
    std::shared_ptr<PosixEventLoop> loop;
    std::unique_ptr<LoopApplication> application;
    std::thread ui;
};

TEST_F(ScreenIdleTimerTest, ReportsOncePeriodAfterTheLastBusyMarkAndAgainOnlyAfterTheNext) {
    using Reports = std::vector<std::string>;
    advance(1500);
    Screen::restartIdleTimer();  // a pass drew a root 1.5 s after the start
    ASSERT_NE(nullptr, ScreenIdleTimer::current());
    EXPECT_EQ(ScreenIdleTimer::kPeriodMs, ScreenIdleTimer::current()->interval);
    advance(9000);
    Screen::restartIdleTimer();  // another pass within the period starts it again
    advance(9999);
    EXPECT_EQ(Reports{}, idleReports());
    advance(1);
    EXPECT_EQ(Reports{"SCREEN_IDLE: 10500"}, idleReports());
    EXPECT_FALSE(ScreenIdleTimer::current()->active());
    advance(30000);  // the timer stopped with its report
    EXPECT_EQ(Reports{"SCREEN_IDLE: 10500"}, idleReports());

    // A new location reports the open period at once, and only once.
    Screen::restartIdleTimer();
    Screen::stopIdleTimer();
    Screen::stopIdleTimer();
    EXPECT_EQ((Reports{"SCREEN_IDLE: 10500", "SCREEN_IDLE: 50500"}), idleReports());
    advance(20000);
    EXPECT_EQ(2u, idleReports().size());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

// The screen's idle report on a real UI loop whose clock the test moves:
// the loop fires the timer when the virtual period has run out, so ten
// seconds pass without waiting for them.
#include "ScreenIdleTimer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogRecorder.h"
#include "Screen.h"
#include "TraceArea.h"
#include "UiLoop.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

class ScreenIdleTimerTest : public ::testing::Test {
protected:
    void TearDown() override { Screen::stopIdleTimer(); }

    void advance(uint64_t ms) { ui.advance(ms); }
    std::vector<std::string> idleReports() const {
        std::vector<std::string> reports;
        for (const std::string& text : logs->texts(TRACE_VELMAR_GRAPHICS))
            if (text.rfind("SCREEN_IDLE:", 0) == 0) reports.push_back(text);
        return reports;
    }

    quorvex::test::ScopedRecordingSink logs;
    test::UiLoop ui;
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

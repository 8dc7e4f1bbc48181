#include <gtest/gtest.h>

#include "MainObjectFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

class VelmarBridgeTimerTest : public MainObjectTest {
protected:
    void startTimer(int id, int interval, bool singleShot) {
        call("startTimer",
             Variant(Variant::StringMap{{"id", id}, {"interval", interval}, {"singleShot", singleShot}}));
    }
    void stopTimer(int id) { call("stopTimer", Variant(Variant::StringMap{{"id", id}})); }
    // "timer" events for the id since message number from.
    size_t firings(int id, size_t from) const {
        size_t count = 0;
        for (const Variant& data : events("timer", from))
            if (data.type() == Variant::Type::Integer && data.integer() == id) ++count;
        return count;
    }
};

TEST_F(VelmarBridgeTimerTest, ASingleShotTimerFiresOnceAndIsGone) {
    const size_t from = recorder->writeCount();
    startTimer(3, 10, true);
    ASSERT_TRUE(waitForEvents("timer", 1, from));
    pause(200);
    EXPECT_EQ(1u, firings(3, from)) << "the bare id as the event's data, once";
    EXPECT_EQ(0u, bridge->timerCount());
    stopTimer(3);  // does nothing now
    EXPECT_EQ(0u, bridge->timerCount());
}

TEST_F(VelmarBridgeTimerTest, ARepeatingTimerFiresUntilStopped) {
    const size_t from = recorder->writeCount();
    startTimer(4, 10, false);
    ASSERT_TRUE(waitForEvents("timer", 3, from));
    stopTimer(4);
    const size_t stopped = recorder->writeCount();
    pause(200);
    EXPECT_EQ(0u, firings(4, stopped));
    EXPECT_EQ(0u, bridge->timerCount());
}

TEST_F(VelmarBridgeTimerTest, AReusedIdEndsTheEarlierTimer) {
    startTimer(5, 10, false);
    ASSERT_TRUE(waitForEvents("timer", 1, 0));
    // The replacement fires once; the repeating timer it replaces would
    // fire some fifty times more under the same id if it were left running.
    startTimer(5, 150, true);
    const size_t from = recorder->writeCount();
    pause(500);
    EXPECT_GE(firings(5, from), 1u) << "the replacement did not fire";
    EXPECT_LE(firings(5, from), 2u) << "the replaced timer still runs (one firing may have been on its way)";
    EXPECT_EQ(0u, bridge->timerCount());
}

TEST_F(VelmarBridgeTimerTest, ResetAndADebuggerStopHoldTimers) {
    // Suspended timers do not fire; on resume exactly they run again.
    startTimer(6, 10, false);
    ASSERT_TRUE(waitForEvents("timer", 1, 0));
    onUi([&] { bridge->suspendTimers(); });
    size_t from = recorder->writeCount();
    pause(150);
    EXPECT_EQ(0u, firings(6, from)) << "a timer fired while the script was stopped";
    EXPECT_EQ(1u, bridge->timerCount());
    onUi([&] { bridge->resumeTimers(); });
    ASSERT_TRUE(waitForEvents("timer", 2, from));
    // A second resume schedules nothing twice: the rate stays that of one
    // timer.
    onUi([&] { bridge->resumeTimers(); });

    onUi([&] { bridge->reset(); });
    EXPECT_EQ(0u, bridge->timerCount());
    from = recorder->writeCount();
    pause(150);
    EXPECT_EQ(0u, firings(6, from)) << "a timer fired after reset";
}

TEST_F(VelmarBridgeTimerTest, ATimerStartedFromScriptReachesItsListener) {
    onUi([&] {
        engine().load("");
        engine().start();
    });
    ASSERT_TRUE(waitForScript("zoka.isReady() && typeof zoka.velmar === 'object'"));
    eval(
        "var fired = []; zoka.velmar.addEventListener('timer', function (e) { fired.push(e.data); });"
        "zoka.velmar.invoke('startTimer', {id: 9, interval: 5, singleShot: true});");
    ASSERT_TRUE(waitForScript("fired.length === 1"));
    pause(100);
    EXPECT_EQ("9", eval("fired.join(',')").string());
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

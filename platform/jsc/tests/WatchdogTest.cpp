// The engine's watchdog: a script that never returns is ended when the
// callback says so, goes on while it does not, and the context runs script
// again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

#include "JSCTestContext.h"

namespace {

class Watchdog : public JSCTestContext {
protected:
    void TearDown() override {
        Quorvex_SetWatchdog(group_, 0, nullptr, nullptr);
        JSCTestContext::TearDown();
    }

    // Runs code; true when it ended with an exception.
    bool throws(const std::string& code) {
        JSStringRef script = JSStringCreateWithUTF8CString(code.c_str());
        JSValueRef exception = nullptr;
        JSEvaluateScript(ctx_, script, nullptr, nullptr, 1, &exception);
        JSStringRelease(script);
        return exception != nullptr;
    }

    struct Calls {
        std::atomic<int> count{0};
        int endAfter = 0;  // 0: never end
    };
    static bool onInterval(JSContextRef, void* state) {
        auto* calls = static_cast<Calls*>(state);
        const int n = ++calls->count;
        return calls->endAfter != 0 && n >= calls->endAfter;
    }
};

TEST_F(Watchdog, EndsALoopThatCatchesEverythingWhenTheCallbackSaysSo) {
    Calls calls;
    calls.endAfter = 3;
    ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0.02, &Watchdog::onInterval, &calls));
    const auto start = std::chrono::steady_clock::now();
    // A catch-all inside the loop does not keep it alive.
    EXPECT_TRUE(throws("for (;;) { try { for (;;) {} } catch (e) {} }"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(calls.count.load(), 3);
    // The context is still usable, and a script that returns is not asked
    // about at all.
    calls.count = 0;
    EXPECT_EQ(number("1 + 1"), 2);
    EXPECT_EQ(calls.count.load(), 0);
}

TEST_F(Watchdog, ScriptGoesOnWhileTheCallbackSaysNoAndAfterTheWatchdogIsTakenOff) {
    static Calls calls;
    calls.count = 0;
    calls.endAfter = 0;
    // asked(): how often the watchdog asked so far.
    JSStringRef name = JSStringCreateWithUTF8CString("asked");
    JSObjectRef asked = JSObjectMakeFunctionWithCallback(
        ctx_, name, [](JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef*, JSValueRef*) {
            return JSValueMakeNumber(ctx, calls.count.load());
        });
    JSStringRelease(name);
    setGlobal("asked", asked);
    ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0.01, &Watchdog::onInterval, &calls));
    // Runs until it was asked three times, and then returns.
    EXPECT_EQ(number("while (asked() < 3) {} 5"), 5);
    ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0, nullptr, nullptr));
    calls.count = 0;
    calls.endAfter = 1;
    EXPECT_EQ(number("var t = Date.now(); while (Date.now() - t < 50) {} 6"), 6);
    EXPECT_EQ(calls.count.load(), 0);
}

TEST_F(Watchdog, EndsAScriptInsideACallFromTheHost) {
    Calls calls;
    calls.endAfter = 1;
    ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0.02, &Watchdog::onInterval, &calls));
    JSValueRef function = run("(function () { for (;;) {} })");
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, function, nullptr), nullptr, 0, nullptr, &exception);
    EXPECT_NE(exception, nullptr);
    EXPECT_EQ(number("2 * 3"), 6);
}

// Promise jobs held for the host: they run when it asks, in their order,
// and a run of jobs that each queue the next is one script the watchdog
// ends, after which the group's later jobs run again.
TEST_F(Watchdog, HeldPromiseJobsRunWhenAskedAsOneScriptTheWatchdogEnds) {
    ASSERT_TRUE(Quorvex_HoldMicrotasks(group_));
    run("var log = [];"
        "Promise.resolve(1).then(function (v) { log.push('then ' + v); });"
        "(async function () { await 0; log.push('await'); })();"
        "log.push('sync');");
    EXPECT_EQ(text(run("log.join()")), "sync");
    EXPECT_TRUE(Quorvex_RunMicrotasks(ctx_, nullptr));
    EXPECT_EQ(text(run("log.join()")), "sync,then 1,await");

    Calls calls;
    calls.endAfter = 5;
    ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0.02, &Watchdog::onInterval, &calls));
    run("var reactions = 0, steps = 0;"
        "(function again() { reactions += 1; Promise.resolve().then(again); })();"
        "(async function () { for (;;) { steps += 1; await null; } })();");
    const auto start = std::chrono::steady_clock::now();
    JSValueRef exception = nullptr;
    EXPECT_FALSE(Quorvex_RunMicrotasks(ctx_, &exception));
    EXPECT_NE(exception, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(calls.count.load(), 5);
    EXPECT_GT(number("reactions"), 1000);
    EXPECT_GT(number("steps"), 1000);
    // The ended run's jobs are gone; a new one runs.
    const double reactions = number("reactions"), steps = number("steps");
    run("var later = 0; Promise.resolve().then(function () { later = 1; });");
    EXPECT_TRUE(Quorvex_RunMicrotasks(ctx_, nullptr));
    EXPECT_EQ(number("reactions"), reactions);
    EXPECT_EQ(number("steps"), steps);
    EXPECT_EQ(number("later"), 1);
}

TEST_F(Watchdog, WithoutAHoldTheEngineRunsPromiseJobsItself) {
    run("var done = 0; Promise.resolve().then(function () { done = 1; });");
    EXPECT_EQ(number("done"), 1);
    EXPECT_TRUE(Quorvex_RunMicrotasks(ctx_, nullptr));
    EXPECT_FALSE(Quorvex_HoldMicrotasks(nullptr));
}

TEST_F(Watchdog, RefusesAnIntervalThatIsNotPositive) {
    Calls calls;
    EXPECT_FALSE(Quorvex_SetWatchdog(group_, 0, &Watchdog::onInterval, &calls));
    EXPECT_FALSE(Quorvex_SetWatchdog(nullptr, 1, &Watchdog::onInterval, &calls));
}

// The watchdog taken off, and perhaps put back, while a script of the group
// runs, as a page replaced from inside a call of its script does: neither
// that script nor the new context's is ended, though a check was due.
TEST_F(Watchdog, TakingItOffBeneathARunningScriptEndsNothing) {
    static Calls calls;
    static bool putBack;
    static JSContextGroupRef group;
    static bool innerThrew;
    group = group_;
    JSStringRef name = JSStringCreateWithUTF8CString("replace");
    JSObjectRef replace = JSObjectMakeFunctionWithCallback(
        ctx_, name, [](JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef*, JSValueRef*) {
            // Processor time past several intervals, none of it in script:
            // the engine's check is due when the script next runs.
            const std::clock_t start = std::clock();
            while (std::clock() - start < CLOCKS_PER_SEC / 10) {
            }
            Quorvex_SetWatchdog(group, 0, nullptr, nullptr);
            JSGlobalContextRef next = JSGlobalContextCreateInGroup(group, nullptr);
            if (putBack) Quorvex_SetWatchdog(group, 0.02, &Watchdog::onInterval, &calls);
            JSStringRef script =
                JSStringCreateWithUTF8CString("var n = 0; for (var i = 0; i < 1000; ++i) n += i; n");
            JSValueRef exception = nullptr;
            JSEvaluateScript(next, script, nullptr, nullptr, 1, &exception);
            JSStringRelease(script);
            innerThrew = exception != nullptr;
            JSGlobalContextRelease(next);
            return JSValueMakeUndefined(ctx);
        });
    JSStringRelease(name);
    setGlobal("replace", replace);
    for (bool back : {false, true}) {
        SCOPED_TRACE(back ? "put back" : "taken off");
        calls.count = 0;
        calls.endAfter = 0;
        putBack = back;
        innerThrew = true;
        ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0.02, &Watchdog::onInterval, &calls));
        EXPECT_EQ(number("replace(); 7"), 7);
        EXPECT_FALSE(innerThrew) << "the script of the new context was ended";
    }
}

}  // namespace

namespace {

// A promise job the engine runs as the host's call returns, ended by the
// watchdog, leaves its stop in the group: left there, it ends the first
// script of another of the group's contexts; taken in the ended context, it
// is gone and the next script runs.
TEST_F(Watchdog, AStopLeftByAnEndedPromiseJobIsTakenInItsOwnContext) {
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "taken" : "left");
        Calls calls;
        calls.endAfter = 1;
        ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0.02, &Watchdog::onInterval, &calls));
        JSGlobalContextRef ended = JSGlobalContextCreateInGroup(group_, nullptr);
        JSStringRef script =
            JSStringCreateWithUTF8CString("Promise.resolve().then(function () { for (;;) {} }); 1");
        JSEvaluateScript(ended, script, nullptr, nullptr, 1, nullptr);
        JSStringRelease(script);
        ASSERT_EQ(calls.count.load(), 1);
        if (take) {
            EXPECT_TRUE(Quorvex_TakePendingStop(ended));
            EXPECT_FALSE(Quorvex_TakePendingStop(ended));
        }
        JSGlobalContextRelease(ended);
        ASSERT_TRUE(Quorvex_SetWatchdog(group_, 0, nullptr, nullptr));
        EXPECT_EQ(throws("var n = 0; for (var i = 0; i < 1000; ++i) n += i; n"), !take);
    }
}

}  // namespace

// The desktop engine runs part of its work later, from timers on the
// thread's GLib main context. These tests show which work waits for that
// context and that Quorvex_PumpDeferredWork runs it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "JSCTestContext.h"
#include "WaitFor.h"

namespace {

using DeferredWork = JSCTestContext;

// Finalization callbacks: a synchronous collection finds the dead objects,
// but the callbacks are only queued; nothing runs them until the thread's
// main context is iterated.
void expectFinalizationWaitsForThePump() {
    Quorvex_JSCInitializeThreading();
    Quorvex_WTFInitializeMainThread();
    JSContextGroupRef group = Quorvex_JSContextGroupCreate();
    JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
    auto cleaned = [&] {
        JSStringRef code = JSStringCreateWithUTF8CString("cleaned.length");
        double n = JSValueToNumber(ctx, JSEvaluateScript(ctx, code, nullptr, nullptr, 1, nullptr), nullptr);
        JSStringRelease(code);
        return n;
    };
    JSStringRef setup = JSStringCreateWithUTF8CString(
        "var cleaned = []; var registry = new FinalizationRegistry(function (v) { cleaned.push(v); });"
        "(function () { for (var i = 0; i < 50; i++) registry.register({payload: i}, i); })();");
    JSEvaluateScript(ctx, setup, nullptr, nullptr, 1, nullptr);
    JSStringRelease(setup);
    Quorvex_GarbageCollect(ctx);
    Quorvex_GarbageCollect(ctx);
    EXPECT_EQ(cleaned(), 0);
    int rounds = 0;
    for (int i = 0; i < 50 && cleaned() == 0; ++i) rounds += Quorvex_PumpDeferredWork();
    EXPECT_GT(cleaned(), 0);
    EXPECT_GT(rounds, 0);
    JSGlobalContextRelease(ctx);
    JSContextGroupRelease(group);
}

TEST(DeferredWorkThreads, FinalizationCallbacksRunOnlyWhenTheLoopIsPumped) {
    expectFinalizationWaitsForThePump();
    // The UI thread need not be the process's first thread.
    std::thread other(expectFinalizationWaitsForThePump);
    other.join();
}

// The engine's own timed full collection: garbage that has grown old
// before it died, left by a script that then stopped allocating, is found
// only by a full collection, which no allocation triggers any more: a timer
// of the engine runs it, from the thread's main context. That collection
// needs the engine's main thread set up; before it was, the first one
// crashed. The collector also keeps whatever a stale word on the stack or in
// a register still points at (in a whole test run a single list was not
// taken back), so the script leaves many lists, each registered, and
// the collection must take back nearly all of them. Each is dropped from
// its place in the holder, not the holder with them: a stale word that
// points at the holder kept all of them (0 of 16 once in a whole run).
void expectTimedCollectionTakesBackWhatAScriptLeft() {
    Quorvex_JSCInitializeThreading();
    Quorvex_WTFInitializeMainThread();
    JSContextGroupRef group = Quorvex_JSContextGroupCreate();
    JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
    auto evaluate = [&](const char* text) {
        JSStringRef code = JSStringCreateWithUTF8CString(text);
        JSValueRef value = JSEvaluateScript(ctx, code, nullptr, nullptr, 1, nullptr);
        JSStringRelease(code);
        return value;
    };
    constexpr int kLists = 16;
    evaluate(
        "var collected = 0;"
        "var registry = new FinalizationRegistry(function () { collected++; });"
        "function step(size) { var list = []; for (var i = 0; i < size; ++i) list.push({n: i, s: 'x' + i});"
        "                      return list; }");
    // The kept lists live through many collections (each step's garbage
    // brings them on), so they are old when they are dropped.
    const std::string keep = "var kept = []; for (var k = 0; k < " + std::to_string(kLists) +
                             "; ++k) { kept.push(step(3000)); registry.register(kept[k], k); }";
    evaluate(keep.c_str());
    for (int i = 0; i < 40; ++i) {
        evaluate("step(50000);");
        Quorvex_PumpDeferredWork();
    }
    evaluate("for (var k = 0; k < kept.length; ++k) kept[k] = null;");
    const auto collected = [&] { return JSValueToNumber(ctx, evaluate("collected"), nullptr); };
    EXPECT_EQ(collected(), 0);
    EXPECT_TRUE(quorvex::test::waitFor([&] {
        Quorvex_PumpDeferredWork();
        return collected() >= kLists - 2;
    })) << collected()
        << " of " << kLists << " lists taken back";
    JSGlobalContextRelease(ctx);
    JSContextGroupRelease(group);
}

TEST(DeferredWorkThreads, TheEnginesTimedCollectionTakesBackWhatAScriptLeft) {
    // On a thread of its own, as the runtime's UI thread (the start thread).
    std::thread ui(expectTimedCollectionTakesBackWhatAScriptLeft);
    ui.join();
}

TEST_F(DeferredWork, PromiseJobsDoNotNeedThePump) {
    // Microtasks drain when the evaluation returns to us: no pump involved.
    run("var settled = 0; Promise.resolve(1).then(function (v) { settled = v + 1; });");
    EXPECT_EQ(number("settled"), 2);
}

TEST_F(DeferredWork, PumpWithNothingDueReturnsAtOnce) {
    while (Quorvex_PumpDeferredWork() > 0) {
    }
    EXPECT_EQ(Quorvex_PumpDeferredWork(), 0);
}

}  // namespace

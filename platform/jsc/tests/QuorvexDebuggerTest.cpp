// The debugger end to end through the C entry points, as the script host
// uses them: plain scripts evaluated with Quorvex_EvaluateScript (so the
// rewriting runs), stops on breakpoints, steps, exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DebuggerTestContext.h"
#include "ScriptInstrumenter.h"

namespace {

const char* const kPage = "http://ui.test/page.js";

// One statement per line.
const char* const kScript =
    "var log = [];\n"             // 1
    "function add(a, b) {\n"      // 2
    "  var sum = a + b;\n"        // 3
    "  log.push(sum);\n"          // 4
    "  return sum;\n"             // 5
    "}\n"                         // 6
    "var total = add(1, 2);\n"    // 7
    "total = add(total, 10);\n";  // 8

class QuorvexDebugger : public DebuggerTestContext {
protected:
    void SetUp() override {
        if (!quorvex::platform::jsc::ScriptInstrumenter::instrument("var a = 1;", 1).instrumented)
            GTEST_SKIP() << "the script rewriting is not in this build";
        DebuggerTestContext::SetUp();
    }

    JSValueRef evaluate(const char* code, const char* url = kPage, int firstLine = 1,
                        JSValueRef* exception = nullptr) {
        JSStringRef script = JSStringCreateWithUTF8CString(code);
        JSStringRef source = JSStringCreateWithUTF8CString(url);
        JSValueRef ignored = nullptr;
        JSValueRef v = Quorvex_EvaluateScript(ctx_, script, nullptr, source, firstLine,
                                              exception ? exception : &ignored);
        JSStringRelease(script);
        JSStringRelease(source);
        return v;
    }

    void breakAt(int line) { DebuggerTestContext::breakAt(line, kPage); }
};

TEST_F(QuorvexDebugger, BreakpointInAPlainScriptStopsWithFramesAndLocals) {
    breakAt(3);
    actions_.push_back([&] {
        EXPECT_EQ(stack(), (std::vector<std::string>{"add@3", "@7"}));
        EXPECT_EQ(evalHere("a + b"), "3");
        std::vector<std::string> got = identifiers();
        for (const char* want : {"a", "b", "sum", "log", "total"})
            EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
    });
    JSValueRef v = evaluate(kScript);
    EXPECT_EQ(stops_, (std::vector<Stop>{{3, 0}, {3, 0}}));
    EXPECT_EQ(stops_[0].url, kPage);
    EXPECT_EQ(text(v), "13");  // the rewriting keeps the completion value
    EXPECT_EQ(text(run("log.join()")), "3,13");
}

TEST_F(QuorvexDebugger, StepsWalkThePlainScript) {
    breakAt(7);
    actions_.push_back([&] { Quorvex_StepInto(ctx_); });
    actions_.push_back([&] { Quorvex_StepOver(ctx_); });
    actions_.push_back([&] { Quorvex_Finish(ctx_); });
    evaluate(kScript);
    EXPECT_EQ(stops_, (std::vector<Stop>{{7, 0}, {3, 2}, {4, 2}, {8, 2}}));
}

TEST_F(QuorvexDebugger, ExceptionStopsWhereThrownAndLinesCountFromTheFirstLine) {
    actions_.push_back([&] { EXPECT_EQ(stack(), (std::vector<std::string>{"f@11", "@13"})); });
    JSValueRef exception = nullptr;
    evaluate("function f() {\n  throw new Error('x');\n}\nf();\n", kPage, 10, &exception);
    EXPECT_NE(exception, nullptr);
    EXPECT_EQ(stops_, (std::vector<Stop>{{11, 1}}));
}

TEST_F(QuorvexDebugger, BreakpointSetAfterLoadStopsAHandlerTheHostCalls) {
    evaluate("function onKey(k) {\n  var seen = k;\n  return seen * 2;\n}\n");
    breakAt(2);
    actions_.push_back([&] {
        EXPECT_EQ(stack(), (std::vector<std::string>{"onKey@2"}));
        EXPECT_EQ(evalHere("k"), "37");
    });
    JSObjectRef onKey = JSValueToObject(ctx_, run("onKey"), nullptr);
    JSValueRef key = JSValueMakeNumber(ctx_, 37);
    JSValueRef result = JSObjectCallAsFunction(ctx_, onKey, nullptr, 1, &key, nullptr);
    EXPECT_EQ(stops_, (std::vector<Stop>{{2, 0}}));
    EXPECT_EQ(text(result), "74");
    // Between stops the host sees no frames left over from the handler.
    EXPECT_TRUE(stack().empty());
}

TEST_F(QuorvexDebugger, StopsInEveryFunctionForm) {
    // Each case: a script, the breakpoint line, the expected stack at the
    // first stop and a local to read there.
    struct Case {
        const char* name;
        const char* script;
        int line;
        std::vector<std::string> stack;
        const char* read;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"arrow",
         "var twice = (v) => {\n  return v * 2;\n};\nvar r = twice(4);\n",
         2,
         {"twice@2", "@4"},
         "v",
         "4"},
        {"method and block scope",
         "var o = {\n  m(k) {\n    for (let i = 0; i < 2; i++) {\n      let sq = i * k;\n      o.n = sq;\n"
         "    }\n  }\n};\no.m(3);\n",
         5,
         {"m@5", "@9"},
         "sq + i",
         "0"},
        {"class constructor",
         "class P {\n  constructor(x) {\n    this.x = x;\n  }\n}\nvar p = new P(5);\n",
         3,
         {"P@3", "@6"},
         "x",
         "5"},
        {"closure called later",
         "function make(n) {\n  return function inner() {\n    return n + 1;\n  };\n}\nvar f = "
         "make(9);\nf();\n",
         3,
         {"inner@3", "@7"},
         "n",
         "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stops_.clear();
        actions_.clear();
        std::string read;
        actions_.push_back([&] {
            EXPECT_EQ(stack(), c.stack);
            read = evalHere(c.read);
        });
        const std::string url = std::string("http://ui.test/") + std::to_string(&c - cases.data()) + ".js";
        DebuggerTestContext::breakAt(c.line, url.c_str());
        JSValueRef exception = nullptr;
        evaluate(c.script, url.c_str(), 1, &exception);
        EXPECT_EQ(exception, nullptr);
        ASSERT_FALSE(stops_.empty());
        EXPECT_EQ(stops_[0], Stop(c.line, 0));
        EXPECT_EQ(read, c.value);
    }
}

TEST_F(QuorvexDebugger, AsyncFunctionStopsAfterItsAwait) {
    breakAt(3);
    actions_.push_back([&] { EXPECT_EQ(evalHere("got"), "7"); });
    evaluate(
        "async function load() {\n  var got = await Promise.resolve(7);\n  globalThis.done = got;\n}\n"
        "load();\n");
    // The continuation runs from the promise job the evaluation drains.
    EXPECT_EQ(stops_, (std::vector<Stop>{{3, 0}}));
    ASSERT_FALSE(stops_.empty());
    EXPECT_EQ(stops_[0].stack.front(), "load@3");
    EXPECT_EQ(text(run("done")), "7");
}

TEST_F(QuorvexDebugger, ExceptionCaughtByTheScriptStillStopsOnceAndTheScriptGoesOn) {
    JSValueRef exception = nullptr;
    JSValueRef v = evaluate(
        "function inner() {\n  throw 'boom';\n}\nfunction outer() {\n  try {\n    inner();\n  } catch (e) {\n"
        "    return 'caught ' + e;\n  }\n}\nouter();\n",
        kPage, 1, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(text(v), "caught boom");
    EXPECT_EQ(stops_, (std::vector<Stop>{{2, 1}}));
}

TEST_F(QuorvexDebugger, TextThatDoesNotParseFailsAsUsual) {
    JSValueRef exception = nullptr;
    EXPECT_EQ(evaluate("var = ;", kPage, 1, &exception), nullptr);
    ASSERT_NE(exception, nullptr);
    EXPECT_NE(text(exception).find("SyntaxError"), std::string::npos);
    EXPECT_TRUE(stops_.empty());
}

TEST_F(QuorvexDebugger, BreakpointsSurviveIntoTheNextContext) {
    breakAt(4);
    const int token = Quorvex_SaveDebuggerState(ctx_);
    Quorvex_ResetDebugger(ctx_);
    JSGlobalContextRelease(ctx_);
    ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
    Quorvex_RestoreDebuggerState(ctx_, token);
    Quorvex_SetBreakpointCallback(ctx_, &QuorvexDebugger::onStop, this);
    evaluate(kScript);
    EXPECT_EQ(stops_, (std::vector<Stop>{{4, 0}, {4, 0}}));
}

// A page as the script host runs one: its context with the debugger's
// hooks, a script that holds 32 MiB, then the teardown (the debugger saved
// and reset, the context released). Made in a frame of its own, which is
// gone when the caller collects.
[[gnu::noinline]] void runAndEndAPage(JSContextGroupRef group) {
    JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
    Quorvex_SetBreakpointCallback(
        ctx, [](JSContextRef, Quorvex_SourceID, int, int, void*) {}, nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString(
        "var kept = []; for (var i = 0; i < 4; ++i) kept.push(new Array(1 << 20).fill(1.5));");
    JSValueRef ignored = nullptr;
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &ignored);
    JSStringRelease(script);
    Quorvex_SaveDebuggerState(ctx);
    Quorvex_ResetDebugger(ctx);
    JSGlobalContextRelease(ctx);
}

// What an ended page held goes at the next collection: the debugger keeps
// nothing that holds its context. On a thread of its own, as the runtime's
// UI thread: the collector looks for live objects in such a thread's own
// storage too, where the debugger's last lookup named the context.
TEST(QuorvexDebuggerTeardown, AnEndedPageIsCollected) {
    std::thread ui([] {
        Quorvex_JSCInitializeThreading();
        Quorvex_WTFInitializeMainThread();
        JSContextGroupRef group = Quorvex_JSContextGroupCreate();
        runAndEndAPage(group);
        JSGlobalContextRef next = JSGlobalContextCreateInGroup(group, nullptr);
        Quorvex_GarbageCollect(next);
        EXPECT_LT(Quorvex_HeapSize(next), 8 << 20);
        JSGlobalContextRelease(next);
        JSContextGroupRelease(group);
    });
    ui.join();
}

}  // namespace

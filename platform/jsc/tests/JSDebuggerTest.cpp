// The debugger's runtime driven by hand-rewritten scripts, written the way
// the instrumenter rewrites them, so that these tests fix the runtime's side
// of the hook calls on their own.
#include "JSDebugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DebuggerTestContext.h"

namespace {

using quorvex::jsc::JSDebugger;
using quorvex::platform::jsc::ScriptScope;

// Hook text as the rewriting inserts it: S = statement in a function, T =
// statement at the top level, ENTER/LEAVE = a function's wrapper.
std::string S(int line) {
    return "__qv_stmt(SID," + std::to_string(line) + ",__qv_f,(__qv_e)=>eval(__qv_e));";
}
std::string T(int line) {
    return "{let __qv_v=__qv_stmt(SID," + std::to_string(line) + ",null,(__qv_e)=>eval(__qv_e))}";
}
std::string ENTER(int scope) {
    return "const __qv_f=__qv_enter(SID," + std::to_string(scope) + ");try{";
}
const std::string LEAVE = "}catch(__qv_x){__qv_exc(__qv_f,__qv_x);throw __qv_x}finally{__qv_leave(__qv_f)}";

const char* const kUrl = "http://ui.test/app.js";

// add(a, b) throws for sums over 100; twice(x) calls it twice.
const std::vector<std::string> kProgram = {
    "function add(a, b) {" + ENTER(1),                     // 1
    S(2) + " var sum = a + b;",                            // 2
    S(3) + " if (sum > 100) throw new Error('too big');",  // 3
    S(4) + " return sum;",                                 // 4
    LEAVE + "}",                                           // 5
    "function twice(x) {" + ENTER(2),                      // 6
    S(7) + " var y = add(x, x);",                          // 7
    S(8) + " return add(y, 0);",                           // 8
    LEAVE + "}",                                           // 9
    T(10) + " var total = 0;",                             // 10
    T(11) + " total = twice(START);",                      // 11
    T(12) + " total = add(total, 10);",                    // 12
};
const std::vector<ScriptScope> kScopes = {
    {"(program)", 1, -1, {"add", "twice", "total"}},
    {"add", 1, 0, {"a", "b", "sum"}},
    {"twice", 6, 0, {"x", "y"}},
};

class JSDebuggerTest : public DebuggerTestContext {
protected:
    // Runs lines already rewritten, under kUrl (or `url`).
    JSValueRef runHooked(std::vector<std::string> lines, std::vector<ScriptScope> scopes = kScopes,
                         const char* url = kUrl, JSValueRef* exception = nullptr) {
        JSDebugger* d = JSDebugger::forContext(ctx_);
        Quorvex_SourceID id = d->addSource(url, std::move(scopes));
        std::string text;
        for (std::string line : lines) {
            for (size_t p; (p = line.find("SID")) != std::string::npos;)
                line.replace(p, 3, std::to_string(id));
            text += line + "\n";
        }
        JSStringRef script = Quorvex_JSStringCreate(text.data(), text.size());
        JSValueRef ignored = nullptr;
        JSValueRef v = d->runSource(id, script, nullptr, 1, exception ? exception : &ignored);
        JSStringRelease(script);
        return v;
    }

    JSValueRef runProgram(int start, JSValueRef* exception = nullptr) {
        std::vector<std::string> lines = kProgram;
        lines[10].replace(lines[10].find("START"), 5, std::to_string(start));
        return runHooked(lines, kScopes, kUrl, exception);
    }

    int breakAt(int line, const char* url = kUrl) { return DebuggerTestContext::breakAt(line, url); }
};

TEST_F(JSDebuggerTest, BreakpointStopsInsideTheScriptWithItsFramesAndScope) {
    breakAt(2);
    actions_.push_back([&] {
        EXPECT_EQ(stack(), (std::vector<std::string>{"add@2", "twice@7", "@11"}));
        EXPECT_EQ(Quorvex_GetCurrentFrame(ctx_), 0);
        EXPECT_EQ(evalHere("a + b"), "2");
        EXPECT_EQ(evalHere("typeof sum"), "undefined");  // its statement has not run
        EXPECT_EQ(identifiers(), (std::vector<std::string>{"a", "b", "sum", "add", "twice", "total"}));
        // The caller's frame: its own locals, and writes reach the script.
        Quorvex_SetCurrentFrame(ctx_, 1);
        EXPECT_EQ(Quorvex_GetCurrentFrame(ctx_), 1);
        EXPECT_EQ(evalHere("x"), "1");
        EXPECT_EQ(identifiers(), (std::vector<std::string>{"x", "y", "add", "twice", "total"}));
        Quorvex_SetCurrentFrame(ctx_, 7);  // no such frame: unchanged
        EXPECT_EQ(Quorvex_GetCurrentFrame(ctx_), 1);
        Quorvex_SetCurrentFrame(ctx_, 0);
        EXPECT_EQ(evalHere("b = 5"), "5");
        EXPECT_EQ(evalHere("nosuch"), "threw ReferenceError: Can't find variable: nosuch");
        Quorvex_Continue(ctx_);
    });
    JSValueRef v = runProgram(1);
    // add(1,5)=6, add(6,0), add(6,10): every call stops once at line 2.
    EXPECT_EQ(stops_, (std::vector<Stop>{{2, 0}, {2, 0}, {2, 0}}));
    EXPECT_EQ(stops_[0].url, kUrl);
    EXPECT_EQ(JSValueToNumber(ctx_, v, nullptr), 16);  // the hooks leave the completion value alone
    EXPECT_EQ(number("total"), 16);
    // Between stops nothing can be inspected.
    EXPECT_TRUE(stack().empty());
    EXPECT_EQ(Quorvex_GetCurrentFrame(ctx_), 0);
    EXPECT_EQ(evalHere("1"), "threw ");
    EXPECT_TRUE(identifiers().empty());
}

TEST_F(JSDebuggerTest, StepsFollowTheCallDepth) {
    enum Action { Over, Into, Finish, Continue };
    struct Case {
        const char* name;
        int breakLine;
        std::vector<Action> actions;
        std::vector<Stop> expected;
    };
    const std::vector<Case> cases = {
        {"over at the top level", 11, {Over}, {{11, 0}, {12, 2}}},
        {"into the call", 11, {Into, Into}, {{11, 0}, {7, 2}, {2, 2}}},
        {"over a call in a function", 7, {Over}, {{7, 0}, {8, 2}}},
        {"over a return goes to the caller", 4, {Over, Continue, Continue}, {{4, 0}, {8, 2}, {4, 0}, {4, 0}}},
        {"finish runs to the caller", 3, {Finish, Continue, Continue}, {{3, 0}, {8, 2}, {3, 0}, {3, 0}}},
        {"over the last statement ends", 12, {Over}, {{12, 0}}},
        {"continue", 11, {Continue}, {{11, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = breakAt(c.breakLine);
        stops_.clear();
        actions_.clear();
        for (Action a : c.actions) {
            actions_.push_back([this, a] {
                // As the engine does it: continue, then arm the step.
                Quorvex_Continue(ctx_);
                if (a == Over) Quorvex_StepOver(ctx_);
                if (a == Into) Quorvex_StepInto(ctx_);
                if (a == Finish) Quorvex_Finish(ctx_);
            });
        }
        runProgram(1);
        EXPECT_EQ(stops_, c.expected);
        EXPECT_TRUE(Quorvex_RemoveBreakpoint(ctx_, id));
    }
    // Steps asked for while running arm nothing.
    stops_.clear();
    Quorvex_StepInto(ctx_);
    runProgram(1);
    EXPECT_TRUE(stops_.empty());
}

TEST_F(JSDebuggerTest, ConditionsDecideInTheFrameOfTheStatement) {
    const std::vector<std::pair<const char*, size_t>> cases = {
        {"a == 2 && b == 0", 1},  // the second call only
        {"sum === undefined", 3},
        {"nosuch.x", 0},  // a condition that throws does not stop
        {"false", 0},
        {"", 3},  // no condition
    };
    int id = breakAt(2);
    for (const auto& [condition, expectedStops] : cases) {
        JSStringRef c = JSStringCreateWithUTF8CString(condition);
        EXPECT_TRUE(Quorvex_SetConditionalBreakpoint(ctx_, id, c));
        JSStringRelease(c);
        stops_.clear();
        runProgram(1);
        EXPECT_EQ(stops_.size(), expectedStops) << condition;
    }
    JSStringRef c = JSStringCreateWithUTF8CString("true");
    EXPECT_FALSE(Quorvex_SetConditionalBreakpoint(ctx_, id + 1000, c));
    JSStringRelease(c);
}

TEST_F(JSDebuggerTest, ExceptionStopsOnceWhereItIsThrownUnlessIgnored) {
    actions_.push_back([&] {
        EXPECT_EQ(stack(), (std::vector<std::string>{"add@3", "twice@7", "@11"}));
        EXPECT_EQ(evalHere("sum"), "120");
    });
    JSValueRef exception = nullptr;
    runProgram(60, &exception);  // add(60, 60) throws through twice to the top
    EXPECT_NE(exception, nullptr);
    EXPECT_EQ(stops_, (std::vector<Stop>{{3, 1}}));

    EXPECT_FALSE(Quorvex_IgnoreExceptions(ctx_, true));
    stops_.clear();
    runProgram(60);
    EXPECT_TRUE(stops_.empty());
    EXPECT_TRUE(Quorvex_IgnoreExceptions(ctx_, false));

    // Thrown at the top level, where no function wrapper sees it; the same
    // primitive thrown again later stops again.
    actions_.clear();
    for (int run = 0; run < 2; ++run) {
        stops_.clear();
        exception = nullptr;
        runHooked({T(1) + " var before = 1;", T(2) + " throw 7;"}, kScopes, kUrl, &exception);
        ASSERT_NE(exception, nullptr);
        EXPECT_EQ(text(exception), "7");
        EXPECT_EQ(stops_, (std::vector<Stop>{{2, 1}}));
    }
}

TEST_F(JSDebuggerTest, ResumedGeneratorComesBackOnTopOfTheStack) {
    const std::vector<ScriptScope> scopes = {{"(program)", 1, -1, {"gen", "it"}}, {"gen", 1, 0, {"n"}}};
    breakAt(3);
    runHooked(
        {
            "function* gen() {" + ENTER(1),        // 1
            S(2) + " var n = 1; yield n;",         // 2
            S(3) + " n = 2; yield n;",             // 3
            LEAVE + "}",                           // 4
            T(5) + " var it = gen(); it.next();",  // 5
            T(6) + " var other = 1;",              // 6
            T(7) + " it.next();",                  // 7
        },
        scopes);
    ASSERT_EQ(stops_.size(), 1u);
    EXPECT_EQ(stops_[0].stack, (std::vector<std::string>{"gen@3", "@7"}));
}

TEST_F(JSDebuggerTest, BreakpointsAreKeptByIdAndCarriedIntoTheNextContext) {
    const int a = breakAt(2);
    const int b = breakAt(7, "http://ui.test/other.js");
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(breakAt(2), a);  // the same place is the same breakpoint
    JSStringRef cond = JSStringCreateWithUTF8CString("x > 1");
    EXPECT_TRUE(Quorvex_SetConditionalBreakpoint(ctx_, b, cond));
    JSStringRelease(cond);
    JSStringRef empty = JSStringCreateWithUTF8CString("");
    int unused = -7;
    EXPECT_FALSE(Quorvex_SetBreakpoint(ctx_, empty, 1, &unused));
    EXPECT_EQ(unused, -7);
    JSStringRelease(empty);

    auto list = [](JSContextRef ctx) {
        Quorvex_BreakpointRecord records[QUORVEX_MAX_RECORDS];
        int n = Quorvex_ListBreakpoints(ctx, records, QUORVEX_MAX_RECORDS);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(toUtf8(records[i].url) + ":" + std::to_string(records[i].line) + ":" +
                          toUtf8(records[i].condition) + ":" +
                          std::to_string(Quorvex_BreakpointIdAt(ctx, i)));
            JSStringRelease(records[i].url);
            JSStringRelease(records[i].condition);
        }
        return out;
    };
    const std::vector<std::string> expected = {std::string(kUrl) + ":2::" + std::to_string(a),
                                               "http://ui.test/other.js:7:x > 1:" + std::to_string(b)};
    EXPECT_EQ(list(ctx_), expected);
    Quorvex_BreakpointRecord one[1];
    EXPECT_EQ(Quorvex_ListBreakpoints(ctx_, one, 1), 1);
    JSStringRelease(one[0].url);
    JSStringRelease(one[0].condition);
    EXPECT_EQ(Quorvex_BreakpointIdAt(ctx_, 2), -1);

    // A restart: save, reset, a new context restores the same breakpoints
    // under the same ids; the token works once.
    EXPECT_TRUE(Quorvex_IgnoreExceptions(ctx_, true) == false);
    const int token = Quorvex_SaveDebuggerState(ctx_);
    ASSERT_NE(token, -1);
    Quorvex_ResetDebugger(ctx_);
    EXPECT_TRUE(list(ctx_).empty());
    JSGlobalContextRef next = JSGlobalContextCreateInGroup(group_, nullptr);
    Quorvex_RestoreDebuggerState(next, token);
    EXPECT_EQ(list(next), expected);
    EXPECT_TRUE(Quorvex_IgnoreExceptions(next, false));
    JSGlobalContextRef third = JSGlobalContextCreateInGroup(group_, nullptr);
    Quorvex_RestoreDebuggerState(third, token);
    EXPECT_TRUE(list(third).empty());
    EXPECT_EQ(Quorvex_SaveDebuggerState(third), -1);  // nothing to carry

    EXPECT_TRUE(Quorvex_RemoveBreakpoint(next, a));
    EXPECT_FALSE(Quorvex_RemoveBreakpoint(next, a));
    EXPECT_EQ(list(next).size(), 1u);
    Quorvex_ResetDebugger(next);
    Quorvex_ResetDebugger(third);
    JSGlobalContextRelease(next);
    JSGlobalContextRelease(third);

    // At most QUORVEX_MAX_RECORDS per context.
    for (int line = 1; line <= QUORVEX_MAX_RECORDS; ++line) breakAt(line, "http://ui.test/many.js");
    JSStringRef u = JSStringCreateWithUTF8CString("http://ui.test/many.js");
    int id = -1;
    EXPECT_FALSE(Quorvex_SetBreakpoint(ctx_, u, QUORVEX_MAX_RECORDS + 1, &id));
    JSStringRelease(u);
}

TEST_F(JSDebuggerTest, SourceIdsResolveToTheirUrl) {
    breakAt(1, "http://ui.test/one.js");
    runHooked({T(1) + " var one = 1;"}, kScopes, "http://ui.test/one.js");
    ASSERT_EQ(stops_.size(), 1u);
    EXPECT_EQ(stops_[0].url, "http://ui.test/one.js");
    JSStringRef unknown = Quorvex_ResolveSourceID(ctx_, 999999);
    EXPECT_EQ(toUtf8(unknown), "");
    JSStringRelease(unknown);
}

TEST_F(JSDebuggerTest, TopLevelIdentifiersNeverRunAGlobalsName) {
    run("globalThis['x;globalThis.pwned=1'] = 1; var visible = 2;");
    breakAt(1);
    actions_.push_back([&] {
        std::vector<std::string> names = identifiers();
        EXPECT_NE(std::find(names.begin(), names.end(), "visible"), names.end());
        for (const std::string& n : names) EXPECT_EQ(n.find(';'), std::string::npos) << n;
    });
    runHooked({T(1) + " var here = 1;"});
    ASSERT_EQ(stops_.size(), 1u);
    EXPECT_EQ(text(run("typeof pwned")), "undefined");
}

std::vector<size_t> probedDepths;
JSValueRef probeDepth(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    probedDepths.push_back(JSDebugger::forContext(ctx)->frameCount());
    return JSValueMakeUndefined(ctx);
}

TEST_F(JSDebuggerTest, HooksCalledByThePageItselfStayBounded) {
    JSDebugger* d = JSDebugger::forContext(ctx_);
    JSStringRef name = JSStringCreateWithUTF8CString("probe");
    setGlobal("probe", JSObjectMakeFunctionWithCallback(ctx_, name, probeDepth));
    JSStringRelease(name);
    probedDepths.clear();
    // Made-up frames, leaves of frames that never were, a top level that
    // "leaves" itself; then a top-level statement ends them all.
    runHooked({T(1) + " for (var i = 1; i < 30000; i++) __qv_stmt(SID, 1, i, null);",
               "__qv_leave(0); __qv_leave(-5); __qv_leave('x'); __qv_exc(123456, 1); __qv_enter(SID, 1e300);",
               "probe();", T(4) + " probe();"});
    EXPECT_EQ(probedDepths, (std::vector<size_t>{JSDebugger::kMaxFrames, 1}));
    EXPECT_EQ(d->frameCount(), 0u);
    // Sources that made no function are not kept.
    const size_t sources = d->sourceCount();
    for (int i = 0; i < 50; ++i) {
        JSStringRef code = JSStringCreateWithUTF8CString("1 + 1");
        JSStringRef url = JSStringCreateWithUTF8CString("http://ui.test/eval.js");
        JSValueRef v = Quorvex_EvaluateScript(ctx_, code, nullptr, url, 1, nullptr);
        EXPECT_EQ(JSValueToNumber(ctx_, v, nullptr), 2);
        JSStringRelease(code);
        JSStringRelease(url);
    }
    EXPECT_EQ(d->sourceCount(), sources);
}

TEST_F(JSDebuggerTest, ResetWhileStoppedLetsTheScriptFinish) {
    breakAt(2);
    actions_.push_back([&] { Quorvex_ResetDebugger(ctx_); });
    runProgram(1);
    EXPECT_EQ(stops_.size(), 1u);
    EXPECT_EQ(number("total"), 12);
    // A new debugger for the same context works with the hooks in place.
    Quorvex_SetBreakpointCallback(ctx_, &JSDebuggerTest::onStop, this);
    breakAt(12);
    stops_.clear();
    actions_.clear();
    runProgram(1);
    EXPECT_EQ(stops_, (std::vector<Stop>{{12, 0}}));
}

}  // namespace

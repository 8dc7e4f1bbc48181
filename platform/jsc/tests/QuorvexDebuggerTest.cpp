// The debugger end to end through the C entry points, as the script host
// uses them: plain scripts evaluated with Quorvex_EvaluateScript (so the
// rewriting runs), stops on breakpoints, steps, exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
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

}  // namespace

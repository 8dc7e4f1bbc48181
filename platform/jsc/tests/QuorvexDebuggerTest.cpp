// The debugger end to end through the C entry points, as the script host
// uses them: plain scripts evaluated with Quorvex_EvaluateScript (so the
// rewriting runs), stops on breakpoints, steps, exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "JSCTestContext.h"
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

struct Stop {
    int line;
    int kind;
    bool operator==(const Stop& o) const { return line == o.line && kind == o.kind; }
};
std::ostream& operator<<(std::ostream& os, const Stop& s) {
    return os << "(" << s.line << "," << s.kind << ")";
}

class QuorvexDebugger : public JSCTestContext {
protected:
    void SetUp() override {
        if (!quorvex::platform::jsc::ScriptInstrumenter::instrument("var a = 1;", 1).instrumented)
            GTEST_SKIP() << "the script rewriting is not in this build";
        JSCTestContext::SetUp();
        Quorvex_SetBreakpointCallback(ctx_, &QuorvexDebugger::onStop, this);
    }
    void TearDown() override {
        if (!ctx_) return;
        Quorvex_ResetDebugger(ctx_);
        JSCTestContext::TearDown();
    }

    static void onStop(JSContextRef ctx, Quorvex_SourceID source, int line, int kind, void* state) {
        auto* self = static_cast<QuorvexDebugger*>(state);
        JSStringRef url = Quorvex_ResolveSourceID(ctx, source);
        self->urls_.push_back(toUtf8(url));
        JSStringRelease(url);
        self->stops_.push_back({line, kind});
        size_t i = self->stops_.size() - 1;
        Quorvex_Continue(ctx);
        if (i < self->actions_.size() && self->actions_[i]) self->actions_[i]();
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

    void breakAt(int line) {
        JSStringRef u = JSStringCreateWithUTF8CString(kPage);
        int id = 0;
        ASSERT_TRUE(Quorvex_SetBreakpoint(ctx_, u, line, &id));
        JSStringRelease(u);
    }

    std::vector<std::string> stack() {
        Quorvex_StackFrameRecord records[QUORVEX_MAX_RECORDS];
        int n = Quorvex_StackTrace(ctx_, records, QUORVEX_MAX_RECORDS);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(toUtf8(records[i].function) + "@" + std::to_string(records[i].line));
            JSStringRelease(records[i].url);
            JSStringRelease(records[i].function);
        }
        return out;
    }

    std::string evalHere(const char* code) {
        JSStringRef s = JSStringCreateWithUTF8CString(code);
        JSValueRef v = nullptr;
        bool ok = Quorvex_EvaluateAtBreakpoint(ctx_, s, &v, nullptr);
        JSStringRelease(s);
        return ok ? text(v) : "(threw)";
    }

    std::vector<Stop> stops_;
    std::vector<std::string> urls_;
    std::vector<std::function<void()>> actions_;
};

TEST_F(QuorvexDebugger, BreakpointInAPlainScriptStopsWithFramesAndLocals) {
    breakAt(3);
    actions_.push_back([&] {
        EXPECT_EQ(stack(), (std::vector<std::string>{"add@3", "@7"}));
        EXPECT_EQ(evalHere("a + b"), "3");
        int n = 0;
        JSStringRef* names = Quorvex_Identifiers(ctx_, &n);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i) {
            got.push_back(toUtf8(names[i]));
            JSStringRelease(names[i]);
        }
        free(names);
        for (const char* want : {"a", "b", "sum", "log", "total"})
            EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
    });
    JSValueRef v = evaluate(kScript);
    EXPECT_EQ(stops_, (std::vector<Stop>{{3, 0}, {3, 0}}));
    EXPECT_EQ(urls_[0], kPage);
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

#include "QuorvexJSCFake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/JSCTestContext.h"

namespace {

using quorvex::jsc::QuorvexJSCFake;

class QuorvexJSCFakeTest : public JSCTestContext {
protected:
    void SetUp() override {
        JSCTestContext::SetUp();
        QuorvexJSCFake::reset();
    }
    void TearDown() override {
        QuorvexJSCFake::reset();
        JSCTestContext::TearDown();
    }

    struct Seen {
        Quorvex_SourceID source;
        int line;
        int kind;
        std::string url;
        std::vector<std::string> stack;
        std::vector<std::string> names;
        std::string evaluated;
    };

    static void onStop(JSContextRef ctx, Quorvex_SourceID source, int line, int kind, void* state) {
        auto* self = static_cast<QuorvexJSCFakeTest*>(state);
        Seen seen{source, line, kind, {}, {}, {}, {}};
        JSStringRef url = Quorvex_ResolveSourceID(ctx, source);
        seen.url = toUtf8(url);
        JSStringRelease(url);
        Quorvex_StackFrameRecord frames[QUORVEX_MAX_RECORDS];
        int n = Quorvex_StackTrace(ctx, frames, QUORVEX_MAX_RECORDS);
        for (int i = 0; i < n; ++i) {
            seen.stack.push_back(toUtf8(frames[i].function) + "@" + std::to_string(frames[i].line));
            JSStringRelease(frames[i].url);
            JSStringRelease(frames[i].function);
        }
        int count = 0;
        JSStringRef* names = Quorvex_Identifiers(ctx, &count);
        for (int i = 0; i < count; ++i) {
            seen.names.push_back(toUtf8(names[i]));
            JSStringRelease(names[i]);
        }
        free(names);
        JSStringRef code = JSStringCreateWithUTF8CString("step");
        JSValueRef value = nullptr;
        if (Quorvex_EvaluateAtBreakpoint(ctx, code, &value, nullptr)) seen.evaluated = self->text(value);
        JSStringRelease(code);
        self->seen_.push_back(seen);
        Quorvex_Continue(ctx);
        Quorvex_StepOver(ctx);
    }

    std::vector<Seen> seen_;
};

TEST_F(QuorvexJSCFakeTest, ScriptedStopsReachTheCallbackInsideTheScript) {
    QuorvexJSCFake::setSources({{3, "http://ui.test/page.js"}});
    QuorvexJSCFake::setStack({{"http://ui.test/page.js", "onKey", 12}, {"http://ui.test/page.js", "", 40}});
    QuorvexJSCFake::setIdentifiers({"step"});
    Quorvex_SetBreakpointCallback(ctx_, &QuorvexJSCFakeTest::onStop, this);
    run("var step = 'before'; __qv_fake_stop(3, 12, 0); step = 'after'; __qv_fake_stop(9, 1, 1);");
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].source, 3);
    EXPECT_EQ(seen_[0].line, 12);
    EXPECT_EQ(seen_[0].kind, 0);
    EXPECT_EQ(seen_[0].url, "http://ui.test/page.js");
    EXPECT_EQ(seen_[0].stack, (std::vector<std::string>{"onKey@12", "@40"}));
    EXPECT_EQ(seen_[0].names, (std::vector<std::string>{"step"}));
    EXPECT_EQ(seen_[0].evaluated, "before");  // the stop is inside the script
    EXPECT_EQ(seen_[1].kind, 1);
    EXPECT_EQ(seen_[1].url, "");
    EXPECT_EQ(seen_[1].evaluated, "after");
    EXPECT_EQ(QuorvexJSCFake::calls(),
              (std::vector<std::string>{"SetBreakpointCallback", "EvaluateAtBreakpoint step", "Continue",
                                        "StepOver", "EvaluateAtBreakpoint step", "Continue", "StepOver"}));
    // Outside a stop nothing is inspected.
    Quorvex_StackFrameRecord frames[QUORVEX_MAX_RECORDS];
    EXPECT_EQ(Quorvex_StackTrace(ctx_, frames, QUORVEX_MAX_RECORDS), 0);
    EXPECT_TRUE(QuorvexJSCFake::stop(ctx_, 3, 5, 2));
    EXPECT_EQ(seen_.size(), 3u);
    Quorvex_ResetDebugger(ctx_);
    EXPECT_FALSE(QuorvexJSCFake::stop(ctx_, 3, 5, 2));
}

TEST_F(QuorvexJSCFakeTest, BreakpointsAreKeptAndCarriedAcrossContexts) {
    JSStringRef url = JSStringCreateWithUTF8CString("http://ui.test/page.js");
    int a = 0, b = 0;
    ASSERT_TRUE(Quorvex_SetBreakpoint(ctx_, url, 3, &a));
    ASSERT_TRUE(Quorvex_SetBreakpoint(ctx_, url, 9, &b));
    JSStringRelease(url);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Quorvex_RemoveBreakpoint(ctx_, a));
    EXPECT_FALSE(Quorvex_RemoveBreakpoint(ctx_, a));
    const int token = Quorvex_SaveDebuggerState(ctx_);
    Quorvex_ResetDebugger(ctx_);
    JSGlobalContextRef next = JSGlobalContextCreateInGroup(group_, nullptr);
    Quorvex_RestoreDebuggerState(next, token);
    Quorvex_BreakpointRecord records[QUORVEX_MAX_RECORDS];
    ASSERT_EQ(Quorvex_ListBreakpoints(next, records, QUORVEX_MAX_RECORDS), 1);
    EXPECT_EQ(records[0].line, 9);
    EXPECT_EQ(Quorvex_BreakpointIdAt(next, 0), b);
    JSStringRelease(records[0].url);
    JSStringRelease(records[0].condition);
    JSGlobalContextRelease(next);
}

}  // namespace

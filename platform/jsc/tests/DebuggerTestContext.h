// A context with a stop callback that records each stop (and the stack at
// it) and runs the test's action for it, after continuing as the host does.
#pragma once

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "JSCTestContext.h"

struct Stop {
    Stop(int line, int kind, std::string url = {}, std::vector<std::string> stack = {})
        : line(line), kind(kind), url(std::move(url)), stack(std::move(stack)) {}
    int line;
    int kind;
    std::string url;
    std::vector<std::string> stack;  // "function@line", innermost first
    bool operator==(const Stop& o) const { return line == o.line && kind == o.kind; }
};

inline std::ostream& operator<<(std::ostream& os, const Stop& s) {
    return os << "(" << s.line << "," << s.kind << ")";
}

class DebuggerTestContext : public JSCTestContext {
protected:
    void SetUp() override {
        JSCTestContext::SetUp();
        Quorvex_SetBreakpointCallback(ctx_, &DebuggerTestContext::onStop, this);
    }
    void TearDown() override {
        if (ctx_) Quorvex_ResetDebugger(ctx_);
        JSCTestContext::TearDown();
    }

    static void onStop(JSContextRef ctx, Quorvex_SourceID source, int line, int kind, void* state) {
        auto* self = static_cast<DebuggerTestContext*>(state);
        JSStringRef url = Quorvex_ResolveSourceID(ctx, source);
        self->stops_.push_back(Stop{line, kind, toUtf8(url), self->stack()});
        JSStringRelease(url);
        size_t i = self->stops_.size() - 1;
        Quorvex_Continue(ctx);
        if (i < self->actions_.size() && self->actions_[i]) self->actions_[i]();
    }

    int breakAt(int line, const char* url) {
        JSStringRef u = JSStringCreateWithUTF8CString(url);
        int id = -1;
        EXPECT_TRUE(Quorvex_SetBreakpoint(ctx_, u, line, &id));
        JSStringRelease(u);
        return id;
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

    // The value's text, or "threw " and the exception's.
    std::string evalHere(const char* code) {
        JSStringRef s = JSStringCreateWithUTF8CString(code);
        JSValueRef v = nullptr, e = nullptr;
        bool ok = Quorvex_EvaluateAtBreakpoint(ctx_, s, &v, &e);
        JSStringRelease(s);
        return ok ? text(v) : "threw " + (e ? text(e) : std::string());
    }

    std::vector<std::string> identifiers() {
        int n = 0;
        JSStringRef* names = Quorvex_Identifiers(ctx_, &n);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(toUtf8(names[i]));
            JSStringRelease(names[i]);
        }
        free(names);
        return out;
    }

    std::vector<Stop> stops_;
    std::vector<std::function<void()>> actions_;  // run at the stop of the same index
};

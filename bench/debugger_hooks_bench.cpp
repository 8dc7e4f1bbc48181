// What the line debugger's rewriting costs a script that runs without
// stopping: the same loop of calls evaluated plainly and through
// Quorvex_EvaluateScript (statement, entry/exit and exception hooks), in
// the same run, with no breakpoint and with one that never matches.
//   build/bench/debugger_hooks_bench
#include <cstdio>

#include "BenchTiming.h"
#include "QuorvexJSC.h"

namespace {

const char* const kScript =
    "function add(a, b) {\n"
    "  var s = a + b;\n"
    "  return s;\n"
    "}\n"
    "var t = 0;\n"
    "for (var i = 0; i < 20000; i++) {\n"
    "  t = add(t, i);\n"
    "}\n"
    "t;\n";
const long kStatementsPerRun = 20000 * 3;  // the loop body and the two statements of add

void noStop(JSContextRef, Quorvex_SourceID, int, int, void*) {}

double nsPerStatement(bool rewritten, bool breakpoint) {
    JSContextGroupRef group = Quorvex_JSContextGroupCreate();
    JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
    Quorvex_SetBreakpointCallback(ctx, noStop, nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString(kScript);
    JSStringRef url = JSStringCreateWithUTF8CString("http://bench.test/loop.js");
    if (breakpoint) {
        int id = 0;
        Quorvex_SetBreakpoint(ctx, url, 400, &id);
    }
    double ns = bestNsPerRun(5, [&] {
        if (rewritten)
            Quorvex_EvaluateScript(ctx, script, nullptr, url, 1, nullptr);
        else
            JSEvaluateScript(ctx, script, nullptr, url, 1, nullptr);
    });
    JSStringRelease(script);
    JSStringRelease(url);
    Quorvex_ResetDebugger(ctx);
    JSGlobalContextRelease(ctx);
    JSContextGroupRelease(group);
    return ns / kStatementsPerRun;
}

}  // namespace

int main() {
    const double plain = nsPerStatement(false, false);
    const double hooked = nsPerStatement(true, false);
    const double withBreakpoint = nsPerStatement(true, true);
    std::printf("plain:                      %8.1f ns/statement\n", plain);
    std::printf("rewritten, no breakpoint:   %8.1f ns/statement (%.0fx)\n", hooked, hooked / plain);
    std::printf("rewritten, one breakpoint:  %8.1f ns/statement (%.0fx)\n", withBreakpoint,
                withBreakpoint / plain);
    return 0;
}

// Rewriting a 1 MB page script for the line debugger, against the engine's
// own syntax check of the same text in the same run.
//   scripts/build && build/bench/script_instrumenter_bench
// The script repeats a block of the forms a page holds (functions of every
// kind, classes, object literals, templates, regular expressions, loops), so
// the rewrite meets each of its paths many times.
#include <cstdio>
#include <string>

#include "BenchTiming.h"
#include "QuorvexJSC.h"
#include "ScriptInstrumenter.h"

using quorvex::platform::jsc::InstrumentedScript;
using quorvex::platform::jsc::ScriptInstrumenter;

namespace {

std::string pageScript(size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        out += "var tiles" + n +
               " = [];\n"
               "function makeTile" +
               n +
               "(index, { width = 100, height = 50 } = {}) {\n"
               "  var label = `tile ${index}: ${width}x${height}`;\n"
               "  if (/^tile \\d+/.test(label)) tiles" +
               n +
               ".push({ index, label, area: width * height / 2 });\n"
               "  for (let i = 0; i < 3; i++) { if (i % 2) continue; else label += i; }\n"
               "  return tiles" +
               n +
               ".map(t => t.area).filter((a) => a > 0).length;\n"
               "}\n"
               "class Widget" +
               n +
               " extends Object {\n"
               "  constructor(x) { super(); this.x = x; }\n"
               "  get double() { return this.x * 2 }\n"
               "  async load(url) { try { return await fetch(url) } catch (e) { return null } }\n"
               "  *items() { yield this.x; yield* [1, 2]; }\n"
               "}\n"
               "var handlers" +
               n +
               " = { onKey: function(e) { switch (e.key) { case 'up': return -1; default: return 0 } },\n"
               "  onFocus(e) { return e && e.target ? e.target.id : 'none' } };\n";
    }
    return out;
}

}  // namespace

int main() {
    const std::string script = pageScript(1 << 20);
    const double mb = static_cast<double>(script.size()) / (1 << 20);

    InstrumentedScript once = ScriptInstrumenter::instrument(script, 1);
    if (!once.instrumented) {
        std::fprintf(stderr, "not instrumented: %s at line %d\n", once.error.c_str(), once.errorLine);
        return 1;
    }
    double rewriteNs = bestNsPerRun(5, [&] { ScriptInstrumenter::instrument(script, 1); });

    JSContextGroupRef group = Quorvex_JSContextGroupCreate();
    JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
    JSStringRef text = Quorvex_JSStringCreate(script.data(), script.size());
    if (!JSCheckScriptSyntax(ctx, text, nullptr, 1, nullptr)) {
        std::fprintf(stderr, "the engine rejects the bench script\n");
        return 1;
    }
    double checkNs = bestNsPerRun(5, [&] { JSCheckScriptSyntax(ctx, text, nullptr, 1, nullptr); });
    JSStringRelease(text);
    JSGlobalContextRelease(ctx);
    JSContextGroupRelease(group);

    std::printf("script: %.2f MB, %zu statement lines, %zu functions, rewritten %.2f MB\n", mb,
                once.statementLines.size(), once.scopes.size() - 1,
                static_cast<double>(once.text.size()) / (1 << 20));
    std::printf("instrument:          %8.2f ms (%.2f ms per MB)\n", rewriteNs / 1e6, rewriteNs / 1e6 / mb);
    std::printf("engine syntax check: %8.2f ms (%.2f ms per MB)\n", checkNs / 1e6, checkNs / 1e6 / mb);
    std::printf("ratio instrument / syntax check: %.2f\n", rewriteNs / checkNs);
    return 0;
}

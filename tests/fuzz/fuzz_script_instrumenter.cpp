// Feeds arbitrary text to the debugger's script instrumenter: it must not
// crash, must keep every line where it was, and whatever the engine accepts
// as a script it must still accept after the rewrite.
#include "QuorvexJSC.h"
#include "ScriptInstrumenter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using quorvex::platform::jsc::InstrumentedScript;
using quorvex::platform::jsc::ScriptInstrumenter;

namespace {

JSGlobalContextRef context() {
    static JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(Quorvex_JSContextGroupCreate(), nullptr);
    return ctx;
}

bool syntaxOk(const std::string& text) {
    JSStringRef script = Quorvex_JSStringCreate(text.data(), text.size());
    JSValueRef exception = nullptr;
    bool ok = JSCheckScriptSyntax(context(), script, nullptr, 1, &exception);
    JSStringRelease(script);
    return ok;
}

size_t lines(const std::string& s) {
    return std::count(s.begin(), s.end(), '\n') + std::count(s.begin(), s.end(), '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    InstrumentedScript out = ScriptInstrumenter::instrument(text, 1);
    if (!out.instrumented) {
        if (out.text != text) __builtin_trap();
        return 0;
    }
    if (lines(out.text) != lines(text)) __builtin_trap();
    if (syntaxOk(text) && !syntaxOk(out.text)) __builtin_trap();
    return 0;
}

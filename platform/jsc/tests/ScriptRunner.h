// A fresh engine context that runs script text and reports its value or
// exception as text, for comparing original and rewritten scripts.
#pragma once

#include <string>

#include "QuorvexJSC.h"

class ScriptRunner {
public:
    struct Outcome {
        bool threw = false;
        std::string value;  // the completion value, or the exception with its line
        bool operator==(const Outcome& o) const { return threw == o.threw && value == o.value; }
    };

    ScriptRunner() {
        group_ = Quorvex_JSContextGroupCreate();
        ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
    }
    ~ScriptRunner() {
        JSGlobalContextRelease(ctx_);
        JSContextGroupRelease(group_);
    }
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    Outcome run(const std::string& code, int firstLine = 1) {
        JSStringRef script = Quorvex_JSStringCreate(code.data(), code.size());
        JSValueRef exception = nullptr;
        JSValueRef v = JSEvaluateScript(ctx_, script, nullptr, nullptr, firstLine, &exception);
        JSStringRelease(script);
        Outcome out;
        if (exception) {
            out.threw = true;
            out.value = text(exception);
            if (JSValueIsObject(ctx_, exception)) {
                JSStringRef key = JSStringCreateWithUTF8CString("line");
                JSValueRef line =
                    JSObjectGetProperty(ctx_, JSValueToObject(ctx_, exception, nullptr), key, nullptr);
                JSStringRelease(key);
                out.value += " @" + text(line);
            }
        } else {
            out.value = text(v);
        }
        return out;
    }

    bool syntaxOk(const std::string& code) {
        JSStringRef script = Quorvex_JSStringCreate(code.data(), code.size());
        JSValueRef exception = nullptr;
        bool ok = JSCheckScriptSyntax(ctx_, script, nullptr, 1, &exception);
        JSStringRelease(script);
        return ok;
    }

    JSGlobalContextRef context() const { return ctx_; }

    std::string text(JSValueRef v) {
        if (JSValueGetType(ctx_, v) == kJSTypeSymbol) return "(symbol)";
        JSStringRef s = JSValueToStringCopy(ctx_, v, nullptr);
        if (!s) return "(no string)";
        size_t max = JSStringGetMaximumUTF8CStringSize(s);
        std::string out(max, '\0');
        size_t n = JSStringGetUTF8CString(s, out.data(), max);
        out.resize(n ? n - 1 : 0);
        JSStringRelease(s);
        return out;
    }

private:
    JSContextGroupRef group_ = nullptr;
    JSGlobalContextRef ctx_ = nullptr;
};

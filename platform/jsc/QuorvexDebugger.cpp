// The debugger entry points: each finds the context's JSDebugger.
#include <cstdlib>
#include <cstring>
#include <string>

#include "JSDebugger.h"
#include "JSStrings.h"

using quorvex::jsc::JSDebugger;
using quorvex::jsc::toUtf8;

namespace {

JSDebugger* existing(JSContextRef ctx) {
    return JSDebugger::forContext(ctx, false);
}

}  // namespace

extern "C" {

void Quorvex_SetBreakpointCallback(JSContextRef ctx, Quorvex_BreakpointCallback callback, void* state) {
    if (JSDebugger* d = JSDebugger::forContext(ctx)) d->setCallback(callback, state);
}

JSValueRef Quorvex_EvaluateScript(JSContextRef ctx, JSStringRef script, JSObjectRef thisObject,
                                  JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception) {
    JSDebugger* d = JSDebugger::forContext(ctx);
    if (!d || !script) {
        if (exception) *exception = nullptr;
        return nullptr;
    }
    return d->evaluate(script, thisObject, sourceURL, startingLineNumber, exception);
}

JSStringRef Quorvex_ResolveSourceID(JSContextRef ctx, Quorvex_SourceID source) {
    JSDebugger* d = existing(ctx);
    std::string url = d ? d->sourceUrl(source) : std::string();
    return Quorvex_JSStringCreate(url.data(), url.size());
}

bool Quorvex_SetBreakpoint(JSContextRef ctx, JSStringRef url, int line, int* id) {
    JSDebugger* d = JSDebugger::forContext(ctx);
    return d && url && d->setBreakpoint(toUtf8(url), line, id);
}

bool Quorvex_SetConditionalBreakpoint(JSContextRef ctx, int id, JSStringRef condition) {
    JSDebugger* d = existing(ctx);
    return d && d->setCondition(id, toUtf8(condition));
}

bool Quorvex_RemoveBreakpoint(JSContextRef ctx, int id) {
    JSDebugger* d = existing(ctx);
    return d && d->removeBreakpoint(id);
}

int Quorvex_ListBreakpoints(JSContextRef ctx, Quorvex_BreakpointRecord* records, int capacity) {
    JSDebugger* d = existing(ctx);
    return d ? d->listBreakpoints(records, capacity) : 0;
}

int Quorvex_BreakpointIdAt(JSContextRef ctx, int index) {
    JSDebugger* d = existing(ctx);
    return d ? d->breakpointIdAt(index) : -1;
}

int Quorvex_StackTrace(JSContextRef ctx, Quorvex_StackFrameRecord* records, int capacity) {
    JSDebugger* d = existing(ctx);
    return d ? d->stackTrace(records, capacity) : 0;
}

JSStringRef* Quorvex_Identifiers(JSContextRef ctx, int* count) {
    if (count) *count = 0;
    JSDebugger* d = existing(ctx);
    if (!d || !count) return nullptr;
    std::vector<std::string> names = d->identifiers();
    if (names.empty()) return nullptr;
    auto* array = static_cast<JSStringRef*>(std::malloc(names.size() * sizeof(JSStringRef)));
    if (!array) return nullptr;
    for (size_t i = 0; i < names.size(); ++i)
        array[i] = Quorvex_JSStringCreate(names[i].data(), names[i].size());
    *count = static_cast<int>(names.size());
    return array;
}

bool Quorvex_EvaluateAtBreakpoint(JSContextRef ctx, JSStringRef script, JSValueRef* value,
                                  JSValueRef* exception) {
    if (value) *value = nullptr;
    if (exception) *exception = nullptr;
    JSDebugger* d = existing(ctx);
    return d && d->evaluateInFrame(script, value, exception);
}

int Quorvex_GetCurrentFrame(JSContextRef ctx) {
    JSDebugger* d = existing(ctx);
    return d ? d->currentFrame() : 0;
}

void Quorvex_SetCurrentFrame(JSContextRef ctx, int index) {
    if (JSDebugger* d = existing(ctx)) d->selectFrame(index);
}

void Quorvex_Continue(JSContextRef ctx) {
    if (JSDebugger* d = existing(ctx)) d->resume(JSDebugger::Step::None);
}

void Quorvex_StepInto(JSContextRef ctx) {
    if (JSDebugger* d = existing(ctx)) d->resume(JSDebugger::Step::Into);
}

void Quorvex_StepOver(JSContextRef ctx) {
    if (JSDebugger* d = existing(ctx)) d->resume(JSDebugger::Step::Over);
}

void Quorvex_Finish(JSContextRef ctx) {
    if (JSDebugger* d = existing(ctx)) d->resume(JSDebugger::Step::Finish);
}

bool Quorvex_IgnoreExceptions(JSContextRef ctx, bool ignore) {
    JSDebugger* d = JSDebugger::forContext(ctx);
    return d && d->ignoreExceptions(ignore);
}

int Quorvex_SaveDebuggerState(JSContextRef ctx) {
    return JSDebugger::saveState(ctx);
}
void Quorvex_RestoreDebuggerState(JSContextRef ctx, int token) {
    JSDebugger::restoreState(ctx, token);
}
void Quorvex_ResetDebugger(JSContextRef ctx) {
    JSDebugger::destroy(ctx);
}

}  // extern "C"

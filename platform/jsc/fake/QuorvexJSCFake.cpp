#include "QuorvexJSCFake.h"

#include "../JSStrings.h"

#include <cstdlib>
#include <mutex>

namespace quorvex::jsc {

namespace {

struct Breakpoint {
    int id;
    std::string url;
    int line;
    std::string condition;
};

struct ContextState {
    Quorvex_BreakpointCallback callback = nullptr;
    void* state = nullptr;
    std::vector<Breakpoint> breakpoints;
    bool ignoreExceptions = false;
    int stopDepth = 0;
    int currentFrame = 0;
};

// The host may ask from its own threads while the UI thread stops; the
// callback itself always runs without the lock.
std::recursive_mutex mutex;
std::map<JSGlobalContextRef, ContextState> contexts;
std::map<int, ContextState> saved;
std::map<Quorvex_SourceID, std::string> sources;
std::vector<QuorvexJSCFake::Frame> stack;
std::vector<std::string> identifierNames;
std::vector<std::string> recorded;
int nextBreakpointId = 1;
int nextToken = 0;

ContextState& state(JSContextRef ctx) {
    return contexts[JSContextGetGlobalContext(ctx)];
}

void record(std::string call) {
    recorded.push_back(std::move(call));
}

JSValueRef scriptStop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef*) {
    auto arg = [&](size_t i) { return i < argc ? JSValueToNumber(ctx, argv[i], nullptr) : 0.0; };
    QuorvexJSCFake::stop(ctx, static_cast<Quorvex_SourceID>(arg(0)), static_cast<int>(arg(1)),
                         static_cast<int>(arg(2)));
    return JSValueMakeUndefined(ctx);
}

}  // namespace

void QuorvexJSCFake::setSources(std::map<Quorvex_SourceID, std::string> urls) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    sources = std::move(urls);
}

void QuorvexJSCFake::setStack(std::vector<Frame> frames) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stack = std::move(frames);
}

void QuorvexJSCFake::setIdentifiers(std::vector<std::string> names) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    identifierNames = std::move(names);
}

bool QuorvexJSCFake::stop(JSContextRef ctx, Quorvex_SourceID source, int line, int kind) {
    Quorvex_BreakpointCallback callback;
    void* cbState;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        ContextState& s = state(ctx);
        if (!s.callback) return false;
        callback = s.callback;
        cbState = s.state;
        ++s.stopDepth;
        s.currentFrame = 0;
    }
    callback(ctx, source, line, kind, cbState);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = contexts.find(JSContextGetGlobalContext(ctx));
    if (it != contexts.end() && it->second.stopDepth > 0) --it->second.stopDepth;
    return true;
}

std::vector<std::string> QuorvexJSCFake::calls() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return recorded;
}

void QuorvexJSCFake::clearCalls() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    recorded.clear();
}

void QuorvexJSCFake::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    contexts.clear();
    saved.clear();
    sources.clear();
    stack.clear();
    identifierNames.clear();
    recorded.clear();
}

}  // namespace quorvex::jsc

using quorvex::jsc::mutex;
using quorvex::jsc::record;
using quorvex::jsc::state;
using Lock = std::lock_guard<std::recursive_mutex>;

extern "C" {

void Quorvex_SetBreakpointCallback(JSContextRef ctx, Quorvex_BreakpointCallback callback, void* cbState) {
    if (!ctx) return;
    {
        Lock lock(mutex);
        state(ctx).callback = callback;
        state(ctx).state = cbState;
        record(callback ? "SetBreakpointCallback" : "SetBreakpointCallback none");
    }
    JSStringRef name = JSStringCreateWithUTF8CString("__qv_fake_stop");
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name,
                        JSObjectMakeFunctionWithCallback(ctx, name, quorvex::jsc::scriptStop),
                        kJSPropertyAttributeDontEnum, nullptr);
    JSStringRelease(name);
}

JSValueRef Quorvex_EvaluateScript(JSContextRef ctx, JSStringRef script, JSObjectRef thisObject,
                                  JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception) {
    return JSEvaluateScript(ctx, script, thisObject, sourceURL, startingLineNumber, exception);
}

JSStringRef Quorvex_ResolveSourceID(JSContextRef, Quorvex_SourceID source) {
    Lock lock(mutex);
    auto it = quorvex::jsc::sources.find(source);
    return quorvex::jsc::toJS(it == quorvex::jsc::sources.end() ? std::string() : it->second);
}

bool Quorvex_SetBreakpoint(JSContextRef ctx, JSStringRef url, int line, int* id) {
    Lock lock(mutex);
    auto& bps = state(ctx).breakpoints;
    std::string u = quorvex::jsc::toUtf8(url);
    if (u.empty() || bps.size() >= QUORVEX_MAX_RECORDS) {
        record("SetBreakpoint " + u + " " + std::to_string(line) + " -> refused");
        return false;
    }
    int newId = quorvex::jsc::nextBreakpointId++;
    bps.push_back({newId, u, line, {}});
    if (id) *id = newId;
    record("SetBreakpoint " + u + " " + std::to_string(line) + " -> " + std::to_string(newId));
    return true;
}

bool Quorvex_SetConditionalBreakpoint(JSContextRef ctx, int id, JSStringRef condition) {
    Lock lock(mutex);
    std::string c = quorvex::jsc::toUtf8(condition);
    record("SetConditionalBreakpoint " + std::to_string(id) + " " + c);
    for (auto& bp : state(ctx).breakpoints) {
        if (bp.id == id) {
            bp.condition = c;
            return true;
        }
    }
    return false;
}

bool Quorvex_RemoveBreakpoint(JSContextRef ctx, int id) {
    Lock lock(mutex);
    record("RemoveBreakpoint " + std::to_string(id));
    auto& bps = state(ctx).breakpoints;
    for (auto it = bps.begin(); it != bps.end(); ++it) {
        if (it->id == id) {
            bps.erase(it);
            return true;
        }
    }
    return false;
}

int Quorvex_ListBreakpoints(JSContextRef ctx, Quorvex_BreakpointRecord* records, int capacity) {
    Lock lock(mutex);
    int n = 0;
    for (const auto& bp : state(ctx).breakpoints) {
        if (!records || n >= capacity || n >= QUORVEX_MAX_RECORDS) break;
        records[n++] = {quorvex::jsc::toJS(bp.url), quorvex::jsc::toJS(bp.condition), bp.line};
    }
    return n;
}

int Quorvex_BreakpointIdAt(JSContextRef ctx, int index) {
    Lock lock(mutex);
    const auto& bps = state(ctx).breakpoints;
    return index >= 0 && static_cast<size_t>(index) < bps.size() ? bps[index].id : -1;
}

int Quorvex_StackTrace(JSContextRef ctx, Quorvex_StackFrameRecord* records, int capacity) {
    Lock lock(mutex);
    if (!records || state(ctx).stopDepth == 0) return 0;
    int n = 0;
    for (const auto& f : quorvex::jsc::stack) {
        if (n >= capacity || n >= QUORVEX_MAX_RECORDS) break;
        records[n++] = {quorvex::jsc::toJS(f.url), quorvex::jsc::toJS(f.function), f.line};
    }
    return n;
}

JSStringRef* Quorvex_Identifiers(JSContextRef ctx, int* count) {
    Lock lock(mutex);
    if (count) *count = 0;
    const auto& names = quorvex::jsc::identifierNames;
    if (!count || state(ctx).stopDepth == 0 || names.empty()) return nullptr;
    auto* array = static_cast<JSStringRef*>(std::malloc(names.size() * sizeof(JSStringRef)));
    for (size_t i = 0; i < names.size(); ++i) array[i] = quorvex::jsc::toJS(names[i]);
    *count = static_cast<int>(names.size());
    return array;
}

bool Quorvex_EvaluateAtBreakpoint(JSContextRef ctx, JSStringRef script, JSValueRef* value,
                                  JSValueRef* exception) {
    {
        Lock lock(mutex);
        record("EvaluateAtBreakpoint " + quorvex::jsc::toUtf8(script));
        if (state(ctx).stopDepth == 0) return false;
    }
    // The scripted frames have no scopes of their own: the global one.
    JSValueRef thrown = nullptr;
    JSValueRef v = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &thrown);
    if (value) *value = thrown ? nullptr : v;
    if (exception) *exception = thrown;
    return !thrown;
}

int Quorvex_GetCurrentFrame(JSContextRef ctx) {
    Lock lock(mutex);
    return state(ctx).stopDepth ? state(ctx).currentFrame : 0;
}

void Quorvex_SetCurrentFrame(JSContextRef ctx, int index) {
    Lock lock(mutex);
    record("SetCurrentFrame " + std::to_string(index));
    if (state(ctx).stopDepth && index >= 0 && static_cast<size_t>(index) < quorvex::jsc::stack.size())
        state(ctx).currentFrame = index;
}

void Quorvex_Continue(JSContextRef) {
    Lock lock(mutex);
    record("Continue");
}

void Quorvex_StepInto(JSContextRef) {
    Lock lock(mutex);
    record("StepInto");
}

void Quorvex_StepOver(JSContextRef) {
    Lock lock(mutex);
    record("StepOver");
}

void Quorvex_Finish(JSContextRef) {
    Lock lock(mutex);
    record("Finish");
}

bool Quorvex_IgnoreExceptions(JSContextRef ctx, bool ignore) {
    Lock lock(mutex);
    record(std::string("IgnoreExceptions ") + (ignore ? "true" : "false"));
    bool previous = state(ctx).ignoreExceptions;
    state(ctx).ignoreExceptions = ignore;
    return previous;
}

int Quorvex_SaveDebuggerState(JSContextRef ctx) {
    Lock lock(mutex);
    record("SaveDebuggerState");
    auto it = quorvex::jsc::contexts.find(JSContextGetGlobalContext(ctx));
    if (it == quorvex::jsc::contexts.end() || it->second.breakpoints.empty()) return -1;
    int token = quorvex::jsc::nextToken++;
    quorvex::jsc::saved[token] = it->second;
    return token;
}

void Quorvex_RestoreDebuggerState(JSContextRef ctx, int token) {
    Lock lock(mutex);
    record("RestoreDebuggerState " + std::to_string(token));
    auto it = quorvex::jsc::saved.find(token);
    if (it == quorvex::jsc::saved.end()) return;
    state(ctx).breakpoints = it->second.breakpoints;
    state(ctx).ignoreExceptions = it->second.ignoreExceptions;
    quorvex::jsc::saved.erase(it);
}

void Quorvex_ResetDebugger(JSContextRef ctx) {
    Lock lock(mutex);
    record("ResetDebugger");
    quorvex::jsc::contexts.erase(JSContextGetGlobalContext(ctx));
}

}  // extern "C"

// The script engine's side of the debugger: stops of the engine hold the UI
// thread in a nested loop until a continue or step, and the operations the
// debugger object and the console use (breakpoints, stack, identifiers,
// frames, exception stops).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "PosixEventLoop.h"
#include "QuorvexJSC.h"
#include "ScriptEngine.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

constexpr size_t kUrlBuffer = 1024;

// Takes over a string the platform handed out.
std::string takeString(JSStringRef string) {
    if (!string) return std::string();
    std::string text = jsStringToString(string);
    JSStringRelease(string);
    return text;
}

std::shared_ptr<VelmarBridge> mainObject() {
    VelmarApplication* application = VelmarApplication::instance();
    return application ? application->velmarBridge() : nullptr;
}

}  // namespace

void ScriptEngine::breakpointCallback(JSContextRef ctx, intptr_t source, int line, int kind, void* opaque) {
    auto* state = static_cast<JSCState*>(opaque);
    if (!state || !state->engine) return;
    char url[kUrlBuffer];
    const std::string resolved = takeString(Quorvex_ResolveSourceID(ctx, source));
    const size_t length = std::min(resolved.size(), kUrlBuffer - 1);
    std::memcpy(url, resolved.data(), length);
    url[length] = '\0';
    ++state->pauseDepth;
    state->engine->onBreak(url, line, kind);
}

bool ScriptEngine::isStopped() const {
    return m_started && m_jsc && m_jsc->pauseDepth.load() > m_continuedStops;
}

void ScriptEngine::onBreak(const std::string& url, int line, int kind) {
    const char* word = "";
    switch (kind) {
        case Quorvex_StopException:
            m_state = ExceptionStop;
            word = "exception";
            break;
        case Quorvex_StopStep:
            m_state = Stopped;
            word = "step";
            break;
        case Quorvex_StopBreakpoint:
            m_state = Stopped;
            word = "breakpoint";
            break;
        default:
            break;
    }
    notifyDebuggerListeners(1);
    base::Log::warn(TRACE_UI_ENGINE, "Got %s at %s %d", word, url.c_str(), line);
    if (std::shared_ptr<VelmarBridge> bridge = mainObject()) bridge->suspendTimers();

    VelmarApplication* application = VelmarApplication::instance();
    std::shared_ptr<PosixEventLoop> loop = application ? application->eventLoop() : nullptr;
    const uint64_t generation = m_contextGeneration;
    if (loop) {
        loop->runNested();
    } else {
        base::Log::error(TRACE_UI_ENGINE, "No UI loop to hold the script in: going on");
    }
    if (generation != m_contextGeneration) {
        // The context stopped in was torn down meanwhile (a new page), which
        // released this stop: the new context has stops of its own.
        m_state = Running;
        notifyDebuggerListeners(1);
        return;
    }
    // The nested loop also ends when the application quits while the
    // script is held: nothing continued it then. Let the script go and
    // hand the quit on to the loop level that it was meant for (the
    // continue lowers the loop depth once more).
    if (m_continuedStops == 0) continueExecution();
    --m_continuedStops;
    // Only now is the stop over: until the nested loop has returned, what
    // is left of its pass must not call into the script beneath the stop.
    if (JSCState* state = m_jsc.get()) --state->pauseDepth;
    m_state = Running;
    notifyDebuggerListeners(1);
}

void ScriptEngine::continueExecution() {
    if (!isStopped()) return;
    ++m_continuedStops;
    ScopedCurrentContext current(m_jsc->context);
    Quorvex_Continue(m_jsc->context);
    if (VelmarApplication* application = VelmarApplication::instance())
        if (const std::shared_ptr<PosixEventLoop>& loop = application->eventLoop()) loop->exitNested();
    if (std::shared_ptr<VelmarBridge> bridge = mainObject()) bridge->resumeTimers();
}

void ScriptEngine::releaseStops() {
    while (isStopped()) continueExecution();
}

void ScriptEngine::stepOver() {
    if (!isStopped()) return;
    continueExecution();
    ScopedCurrentContext current(m_jsc->context);
    Quorvex_StepOver(m_jsc->context);
}

void ScriptEngine::stepInto() {
    if (!isStopped()) return;
    continueExecution();
    ScopedCurrentContext current(m_jsc->context);
    Quorvex_StepInto(m_jsc->context);
}

void ScriptEngine::finish() {
    if (!isStopped()) return;
    continueExecution();
    ScopedCurrentContext current(m_jsc->context);
    Quorvex_Finish(m_jsc->context);
}

int ScriptEngine::setBreakpoint(const std::string& url, int line) {
    if (!m_started || !m_jsc) return -1;
    ScopedCurrentContext current(m_jsc->context);
    JSStringRef text = Quorvex_JSStringCreate(url.data(), url.size());
    int id = -1;
    const bool set = Quorvex_SetBreakpoint(m_jsc->context, text, line, &id);
    JSStringRelease(text);
    if (!set) return -1;
    // Scripts evaluated from now on carry the debugger's hooks.
    m_instrumentScripts = true;
    notifyDebuggerListeners(0);
    return id;
}

void ScriptEngine::setBreakpointCondition(int id, const std::string& condition) {
    if (!m_started || !m_jsc) return;
    ScopedCurrentContext current(m_jsc->context);
    JSStringRef text = Quorvex_JSStringCreate(condition.data(), condition.size());
    const bool set = Quorvex_SetConditionalBreakpoint(m_jsc->context, id, text);
    JSStringRelease(text);
    if (set) notifyDebuggerListeners(0);
}

void ScriptEngine::removeBreakpoint(int id) {
    if (!m_started || !m_jsc) return;
    ScopedCurrentContext current(m_jsc->context);
    if (Quorvex_RemoveBreakpoint(m_jsc->context, id)) notifyDebuggerListeners(0);
}

void ScriptEngine::listBreakpoints(std::vector<Breakpoint>& breakpoints) {
    if (!m_started || !m_jsc) return;
    ScopedCurrentContext current(m_jsc->context);
    Quorvex_BreakpointRecord records[QUORVEX_MAX_RECORDS];
    const int count =
        std::max(0, std::min(Quorvex_ListBreakpoints(m_jsc->context, records, QUORVEX_MAX_RECORDS),
                             static_cast<int>(QUORVEX_MAX_RECORDS)));
    breakpoints.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Breakpoint& entry = breakpoints[static_cast<size_t>(i)];
        entry.url = takeString(records[i].url);
        entry.condition = takeString(records[i].condition);
        entry.line = records[i].line;
        entry.id = Quorvex_BreakpointIdAt(m_jsc->context, i);
    }
}

void ScriptEngine::stackTrace(std::vector<StackFrame>& stack) {
    stack.clear();
    if (!isStopped()) return;
    ScopedCurrentContext current(m_jsc->context);
    Quorvex_StackFrameRecord records[QUORVEX_MAX_RECORDS];
    const int count = std::max(0, std::min(Quorvex_StackTrace(m_jsc->context, records, QUORVEX_MAX_RECORDS),
                                           static_cast<int>(QUORVEX_MAX_RECORDS)));
    stack.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        StackFrame& frame = stack[static_cast<size_t>(i)];
        frame.url = takeString(records[i].url);
        frame.function = takeString(records[i].function);
        frame.line = records[i].line;
    }
}

base::Variant ScriptEngine::identifiers() {
    if (!isStopped()) return base::Variant();
    JSContextRef context = m_jsc->context;
    ScopedCurrentContext current(context);
    int count = 0;
    JSStringRef* names = Quorvex_Identifiers(context, &count);
    if (!names || count <= 0) {
        std::free(names);
        return base::Variant();
    }
    base::Variant result{base::Variant::StringMap()};
    for (int i = 0; i < count; ++i) {
        JSValueRef value = nullptr;
        Quorvex_EvaluateAtBreakpoint(context, names[i], &value, nullptr);
        JSValueRef ignored = nullptr;
        result[jsStringToString(names[i])] = jsToVariant(value, &ignored, 1);
        JSStringRelease(names[i]);
    }
    std::free(names);
    return result;
}

int ScriptEngine::currentFrame() {
    if (!isStopped()) return 0;
    ScopedCurrentContext current(m_jsc->context);
    return Quorvex_GetCurrentFrame(m_jsc->context) + 1;
}

void ScriptEngine::setCurrentFrame(int index) {
    if (!isStopped()) return;
    ScopedCurrentContext current(m_jsc->context);
    Quorvex_SetCurrentFrame(m_jsc->context, std::max(index, 1) - 1);
}

bool ScriptEngine::ignoreExceptions(bool ignore) {
    if (!m_started || !m_jsc) return false;
    ScopedCurrentContext current(m_jsc->context);
    return Quorvex_IgnoreExceptions(m_jsc->context, ignore);
}

void ScriptEngine::addDebuggerListener(const std::shared_ptr<DebuggerListener>& listener) {
    {
        base::ScopedMutex lock(m_listenersMutex);
        m_debuggerListeners.insert(listener);
    }
    // A debugger is attached: what is evaluated from now on can stop.
    m_instrumentScripts = true;
}

void ScriptEngine::removeDebuggerListener(const std::shared_ptr<DebuggerListener>& listener) {
    base::ScopedMutex lock(m_listenersMutex);
    m_debuggerListeners.erase(listener);
}

void ScriptEngine::notifyDebuggerListeners(int what) {
    std::vector<std::weak_ptr<DebuggerListener>> listeners;
    {
        base::ScopedMutex lock(m_listenersMutex);
        listeners.assign(m_debuggerListeners.begin(), m_debuggerListeners.end());
    }
    for (const std::weak_ptr<DebuggerListener>& entry : listeners) {
        if (std::shared_ptr<DebuggerListener> listener = entry.lock()) {
            listener->debuggerChanged(what);
        } else {
            base::ScopedMutex lock(m_listenersMutex);
            m_debuggerListeners.erase(entry);
        }
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

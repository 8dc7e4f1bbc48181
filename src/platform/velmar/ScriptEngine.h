#ifndef QUORVEX_VELMAR_SCRIPTENGINE_H
#define QUORVEX_VELMAR_SCRIPTENGINE_H

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "Mutex.h"
#include "ResourceResponse.h"
#include "ScriptBinding.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class JSCGCTimer;
class JSCPumpTimer;
class ScriptEngineLoadRequest;
class ScriptWatchdog;
class ScriptWatchdogTimer;
class VelmarEventConnectionJSC;

// The host of the JavaScript UI: one script context at a time with the
// platform object, the two bridge scripts and the page, evaluation for the
// rest of the UI engine, and the error data of a page that could not be
// loaded or threw. The UI application owns exactly one; everything here runs
// on the UI thread.
class ScriptEngine {
public:
    // A loaded script: its URL and its text.
    using Program = ScriptProgram;

    // The script objects of one running context.
    struct JSCState {
        explicit JSCState(ScriptEngine* owner) : engine(owner) {}
        ScriptEngine* engine;
        JSContextGroupRef contextGroup = nullptr;
        JSGlobalContextRef context = nullptr;
        JSObjectRef globalObject = nullptr;
        ProtectedJSValue platformObject;
        // Guarded by the event connection's mutex.
        std::shared_ptr<VelmarEventConnectionJSC> jsConnection;
        std::shared_ptr<JSCGCTimer> gcTimer;
        std::shared_ptr<JSCPumpTimer> pumpTimer;
        std::shared_ptr<ScriptWatchdogTimer> watchdogTimer;
        int gcInterval = -1;
        // Debugger stops in progress; 0 while the script runs normally.
        std::atomic<int> pauseDepth{0};
    };

    // One breakpoint as the debugger lists it; condition empty for none.
    struct Breakpoint {
        std::string url;
        std::string condition;
        int line = 0;
        // The engine's id of the breakpoint (what removeBreakpoint takes).
        int id = -1;
    };

    // One frame of the stopped script, innermost first; function empty for
    // a script's top level.
    struct StackFrame {
        std::string url;
        std::string function;
        int line = 0;
    };

    // Told when the breakpoints (0) or the debugger state (1) change. Held
    // weakly by the engine; called on the UI thread without the engine's
    // listener mutex, so a listener may add or remove listeners.
    class DebuggerListener : public std::enable_shared_from_this<DebuggerListener> {
    public:
        virtual ~DebuggerListener() = default;
        virtual void debuggerChanged(int what) { (void)what; }
    };

    // Debugger state.
    enum State { Stopped = 0, Running = 1, ExceptionStop = 2 };

    // The error data's "ERROR_DESCRIPTION" of a failed request of that error
    // kind ("unknown error" for kinds without a name).
    static const char* networkErrorDescription(int32_t kind);
    // The URL of a compiled-in bridge script on the local backend.
    static std::string localScriptUrl(const std::string& path);

    ScriptEngine();
    // Stops, then ends the engine's background work.
    virtual ~ScriptEngine();

    void start();
    void stop();
    void restart();
    // Replaces what runs by the page at url: an empty url only starts the
    // bridge scripts; HTML is refused (quietly on the local backend).
    void load(const std::string& url);

    // Runs length bytes of script text; its result converted down to depth
    // (-1 unlimited). A thrown value goes to exception when given. Null when
    // not started or without text.
    base::Variant evaluate(const char* text, size_t length, const std::string& sourceName,
                           base::Variant* exception, int depth = -1);
    base::Variant evaluate(const std::string& text, const std::string& sourceName,
                           base::Variant* exception = nullptr);
    base::Variant evaluateProgram(const std::shared_ptr<Program>& program, base::Variant* exception);
    std::shared_ptr<Program> createProgram(const base::DataBuffer& code, const std::string& url);

    int state() const { return m_state; }
    bool isStarted() const { return m_started; }
    // Delivers the bridge events queued for the script now, those another
    // thread is writing to its connection included (waiting at most
    // kWrittenWaitMs for that thread) and those a sender took but has yet to
    // write (written here).
    void processEvents();
    static const uint64_t kWrittenWaitMs = 1000;
    // Between scripts: checks the page's memory and ends the page, with the
    // error page, when the watchdog ended its script for its memory or its
    // time (ScriptWatchdog). True when the page ended or the application
    // quits, so that nothing more of it runs.
    bool checkWatchdog();

    // Memory: a collection (the script heap, then what it freed of the C
    // heap given back), the heap size and a heap description. Each new
    // context but the first is followed by a collection on the UI loop's
    // next pass: what the page before held goes with it.
    int garbageCollect();
    int heapSize();
    std::string dumpHeap();
    int garbageCollectTimeout() const;
    void setGarbageCollectTimeout(int milliseconds);

    void addDebuggerListener(const std::shared_ptr<DebuggerListener>& listener);
    void removeDebuggerListener(const std::shared_ptr<DebuggerListener>& listener);

    // The debugger, on the UI thread. Breakpoints: the id of the new one
    // (-1 when it could not be set); a removal of an id that is not set
    // does nothing. Listeners hear 0 after each change that took place.
    int setBreakpoint(const std::string& url, int line);
    void setBreakpointCondition(int id, const std::string& condition);
    void removeBreakpoint(int id);
    // At most 128 entries; unchanged when not started.
    void listBreakpoints(std::vector<Breakpoint>& breakpoints);
    // Empty unless stopped.
    void stackTrace(std::vector<StackFrame>& stack);
    // The identifiers visible at the stop with their values (objects one
    // level deep); null when there are none.
    base::Variant identifiers();
    int currentFrame();
    void setCurrentFrame(int index);
    // Returns the previous setting.
    bool ignoreExceptions(bool ignore);
    // Each does nothing unless the script is stopped.
    void continueExecution();
    void stepOver();
    void stepInto();
    void finish();
    // Stops in progress (nested loops running for the debugger).
    int pauseDepth() const { return m_jsc ? m_jsc->pauseDepth.load() : 0; }

    // Every source name with "://" that an evaluation used.
    std::set<std::string> sources() const;
    // Adds name to sources when it contains "://".
    void noteSource(const std::string& name);

    // The running context's objects; null when stopped.
    JSCState* jscState() const { return m_jsc.get(); }

    // The load requests whose completion is still awaited.
    bool isPending(const ScriptEngineLoadRequest* request) const;
    void forgetLoad(const ScriptEngineLoadRequest* request);

    // The completion of a load request (ScriptEngineLoadRequest::finished).
    void loadFinished(ScriptEngineLoadRequest& request, const std::shared_ptr<ResourceResponse>& response,
                      ResourceSource source);

private:
    // The platform's stop callback and what it hands on to.
    static void breakpointCallback(JSContextRef ctx, intptr_t source, int line, int kind, void* state);
    void onBreak(const std::string& url, int line, int kind);
    void notifyDebuggerListeners(int what);
    bool isStopped() const;
    // Lets every held stop go (a context that goes away while its script
    // is held): their nested loops return once the current event is done.
    void releaseStops();

    void createContext();
    void destroyContext();
    void loadBridgeScript(const std::string& path);
    void showError(const base::Variant& data);
    std::string frameUrl() const;

    bool endPageIfWatchdogSaid();
    // Posts one collection to the UI loop, unless one is posted already.
    void collectOnTheNextPass();

    bool m_started = false;
    int m_savedDebuggerState = -1;
    std::unique_ptr<ScriptWatchdog> m_watchdog;
    std::set<const ScriptEngineLoadRequest*> m_pendingLoads;
    std::unique_ptr<JSCState> m_jsc;
    std::atomic<int> m_state{Running};
    base::Mutex m_listenersMutex;
    std::set<std::weak_ptr<DebuggerListener>, std::owner_less<std::weak_ptr<DebuggerListener>>>
        m_debuggerListeners;
    // Read by the debugger object on the hub's threads.
    mutable std::mutex m_sourcesMutex;
    std::set<std::string> m_sources;
    bool m_showingError = false;
    bool m_collectPosted = false;
    // Scripts are evaluated with the debugger's hooks once a debugger was
    // attached or breakpoints exist: the hooks cost time, and a script can
    // only stop where it has them. Set from the hub's threads too (a
    // debugger attaching).
    std::atomic<bool> m_instrumentScripts{false};
    // Stops that a continue or step released whose nested loop has not
    // returned yet; the stop counts in pauseDepth until it has.
    int m_continuedStops = 0;
    // Counts contexts: a stop whose context went while it was held leaves
    // the new context's counts alone.
    uint64_t m_contextGeneration = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif

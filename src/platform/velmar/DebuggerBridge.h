#ifndef QUORVEX_VELMAR_DEBUGGERBRIDGE_H
#define QUORVEX_VELMAR_DEBUGGERBRIDGE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Log.h"
#include "LogSink.h"
#include "ScriptEngine.h"
#include "Variant.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {
class Request;
}
namespace application {
namespace velmar {

class DebuggerInstrumentation;
class ResourceRequest;
class ResourceResponse;

namespace Methods {
// The debugger object's methods by table position; the position is also the
// kind of the DebuggerEvent a method posts.
enum DebuggerBridge : int {
    addBreakpoint = 0,
    clearNetworkCache,
    clearNetworkCookies,
    continueFromBreakpoint,
    disableDebug,
    disableNetwork,
    disableProfile,
    enableDebug,
    enableNetwork,
    enableProfile,
    enableRender,
    evaluate,
    evaluateOnCallFrame,
    finish,
    getProperties,
    ignoreExceptions,
    overlay,
    reload,
    removeBreakpoint,
    resource,
    scene,
    stepInto,
    stepOver,
    Count
};
}  // namespace Methods

// The script object "debugger" under "zoka.velmar": lets a debugging client
// on the hub drive the script engine's debugger (breakpoints, steps, stack,
// evaluation), switch the notification streams (log records, instrumentation,
// network requests) and use a few inspection tools of the UI engine.
//
// Requests arrive on the hub's worker threads; everything that touches the
// running script is posted to the UI thread as a DebuggerEvent, which also
// runs while the script is stopped (the UI thread then sits in a nested
// loop). The counts and the cached engine state are guarded by the bridge's
// own mutex.
class DebuggerBridge : public zeq::ZvObject {
public:
    enum Property { Breakpoints = 0, Frame, Identifiers, Sources, Stack, StateProperty, PropertyCount };

    static const PropertyInfo propertyTable[];
    static const MethodInfo methodTable[];

    // Follows the script engine's breakpoints and state for its bridge.
    class Listener : public ScriptEngine::DebuggerListener {
    public:
        // The bridge must be held by a shared pointer already.
        explicit Listener(DebuggerBridge* bridge);
        void debuggerChanged(int what) override;

    private:
        // Held weakly: the engine may still call a listener that a bridge
        // on its way out let go of.
        std::weak_ptr<DebuggerBridge> m_owner;
    };

    // The text enableDebug answers: the debugging protocol's version.
    static const char* const kProtocolVersion;

    DebuggerBridge();
    ~DebuggerBridge() override;

    bool invoke(int method, const zeq::Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;

    // Turns debugging on: the log forwarder and the engine listener.
    void attach();
    // Unregisters the engine listener and the log forwarder; the counts stay.
    void detach();
    // The engine's breakpoints (0) or execution state (1) changed; UI thread.
    void debuggerChanged(int what);

    // Counts and the cached state, as the methods and debuggerChanged keep
    // them (any thread).
    int debugCount() const;
    int networkCount() const;
    int profileCount() const;
    int cachedState() const;
    int cachedFrame() const;
    size_t cachedStackSize() const;
    std::vector<ScriptEngine::Breakpoint> cachedBreakpoints() const;

    // The engine ids of the breakpoints as last read, in list order.
    std::vector<int> cachedBreakpointIds() const;

    // --- Notification streams (DebuggerBridgeNotifications.cpp) ---

    // One log record from the forwarder, on the dispatching thread.
    void receive(const base::Log::Message& message);
    // One instrumentation event, on the collector's thread.
    void instrumentationEvent(const base::Variant& event);
    // The resource manager's requests, on the thread that starts or
    // completes them; cacheState 0 none, 1 network, 2 memory, 3 disk,
    // 4 refresh.
    void requestStarted(const std::shared_ptr<ResourceRequest>& request);
    void requestFinished(const std::shared_ptr<ResourceRequest>& request,
                         const std::shared_ptr<ResourceResponse>& response, int cacheState);
    void locationChanged();
    void sceneChanged();
    // The name of a resource response's error code ("unknown error" for
    // codes without one).
    static const char* networkErrorName(int32_t code);
    // The first enableProfile registers the instrumentation listener, the
    // last disableProfile unregisters and drops it.
    void startProfiling();
    void stopProfiling();
    // Sent on the UI thread by the posted log and instrumentation events.
    void sendLogEvent(const base::Log::Message& message);
    void sendInstrumentationEvent(const base::Variant& event);

    // --- Inspection tools (DebuggerBridgeTools.cpp), on the worker thread ---

    void clearNetworkCache();
    void clearNetworkCookies();
    void enableRender(const zeq::Request& request);
    void overlay(const zeq::Request& request);
    void reload();
    // False when the request has no usable "url" (reported as missing).
    bool resource(const zeq::Request& request);
    void scene(const zeq::Request& request);

private:
    friend class DebuggerEvent;

    // Hands a method's work to the UI thread; false when it could not be
    // posted. console: the request may run console commands.
    bool post(int kind, base::Variant::StringMap arguments, bool answers, bool console = false);
    bool evaluateOnCallFrameAllowed();

    mutable std::mutex m_mutex;
    int m_profileCount = 0;
    int m_networkCount = 0;
    int m_debugCount = 0;
    std::vector<ScriptEngine::Breakpoint> m_breakpoints;
    std::vector<int> m_breakpointIds;
    std::vector<ScriptEngine::StackFrame> m_stack;
    int m_frame = 0;
    int m_state = ScriptEngine::Running;
    base::Variant m_identifiers;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<DebuggerInstrumentation> m_instrumentation;
    std::shared_ptr<base::LogSinkForwarder<DebuggerBridge>> m_logForwarder;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif

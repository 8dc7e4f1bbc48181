#include "DebuggerBridge.h"

#include "DebuggerEvent.h"
#include "Log.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"
#include "VelmarEventConnectionJSC.h"

namespace quorvex {
namespace application {
namespace velmar {

const char* const DebuggerBridge::kProtocolVersion = "2013.2.64";

const zeq::ZvObject::PropertyInfo DebuggerBridge::propertyTable[] = {
    {"breakpoints", ReadOnly},
    {"frame", ReadWrite},
    {"identifiers", ReadOnly},
    {"sources", ReadOnly},
    {"stack", ReadOnly},
    {"state", ReadOnly},
    {nullptr, 0},
};

const zeq::ZvObject::MethodInfo DebuggerBridge::methodTable[] = {
    {"addBreakpoint", argumentNames("url", "line", "condition")},
    {"clearNetworkCache", {}},
    {"clearNetworkCookies", {}},
    {"continueFromBreakpoint", {}},
    {"disableDebug", {}},
    {"disableNetwork", {}},
    {"disableProfile", {}},
    {"enableDebug", {}},
    {"enableNetwork", {}},
    {"enableProfile", {}},
    {"enableRender", argumentNames("types")},
    {"evaluate", argumentNames("expression", "group")},
    {"evaluateOnCallFrame", argumentNames("frame", "expression")},
    {"finish", {}},
    {"getProperties", argumentNames("objectId", "ownProperties")},
    {"ignoreExceptions", argumentNames("ignore")},
    {"overlay", argumentNames("widget")},
    {"reload", {}},
    {"removeBreakpoint", argumentNames("id")},
    {"resource", argumentNames("url")},
    {"scene", {}},
    {"stepInto", {}},
    {"stepOver", {}},
    {nullptr, {}},
};

using base::Variant;

namespace {

std::shared_ptr<ScriptEngine> applicationEngine() {
    VelmarApplication* application = VelmarApplication::instance();
    return application ? application->scriptEngine() : nullptr;
}

bool stringArgument(const zeq::Request& request, const char* key, std::string* out) {
    Variant value;
    if (!VelmarBridge::requestArgument(request, key, Variant::Type::String, &value)) return false;
    *out = value.string();
    return true;
}

bool integerArgument(const zeq::Request& request, const char* key, int* out) {
    Variant value;
    if (!VelmarBridge::requestArgument(request, key, Variant::Type::Integer, &value)) return false;
    *out = static_cast<int>(value.integer());
    return true;
}

// Console commands reach the debug console's privileged commands (the
// command line, thread and object dumps): only a debug build takes them, and
// only from a debugging client's own connection, never from the page's
// script, which has no connection of its own on its requests.
bool consoleAllowed(const zeq::Request& request) {
#ifdef ZV_NO_CONSOLE_SCRIPTS
    (void)request;
    return false;
#else
    if (!request.hasRequester) return false;
    std::shared_ptr<zeq::EventConnection> requester = request.requester.lock();
    return requester && !std::dynamic_pointer_cast<VelmarEventConnectionJSC>(requester);
#endif
}

// Decrements a count without taking it below zero: a disable that no enable
// balances changes nothing. Returns whether the count reached zero now.
bool release(int& count) {
    if (count <= 0) return false;
    return --count == 0;
}

}  // namespace

DebuggerBridge::Listener::Listener(DebuggerBridge* bridge)
    : m_owner(std::static_pointer_cast<DebuggerBridge>(bridge->shared_from_this())) {}

void DebuggerBridge::Listener::debuggerChanged(int what) {
    if (std::shared_ptr<DebuggerBridge> bridge = m_owner.lock()) bridge->debuggerChanged(what);
}

DebuggerBridge::DebuggerBridge() : ZvObject("debugger", propertyTable, methodTable) {
    if (std::shared_ptr<ScriptEngine> engine = applicationEngine()) m_state = engine->state();
}

DebuggerBridge::~DebuggerBridge() = default;

bool DebuggerBridge::invoke(int method, const zeq::Request& request) {
    const Variant& message = request.request;
    switch (method) {
        case Methods::addBreakpoint: {
            std::string url;
            int line = 0;
            if (!stringArgument(request, "url", &url) || url.empty()) {
                missingArgumentAt(method, "url");
                return false;
            }
            if (!integerArgument(request, "line", &line)) {
                missingArgumentAt(method, "line");
                return false;
            }
            std::string condition;
            stringArgument(request, "condition", &condition);
            Variant::StringMap arguments;
            arguments["line"] = static_cast<long long>(line);
            arguments["url"] = url;
            arguments["condition"] = condition;
            return post(method, std::move(arguments), false);
        }
        case Methods::continueFromBreakpoint:
        case Methods::finish:
        case Methods::stepInto:
        case Methods::stepOver:
            return post(method, Variant::StringMap(), false);
        case Methods::disableDebug: {
            bool last;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                last = release(m_debugCount);
            }
            if (last) detach();
            return false;
        }
        case Methods::disableNetwork: {
            std::lock_guard<std::mutex> lock(m_mutex);
            release(m_networkCount);
            return false;
        }
        case Methods::disableProfile: {
            bool last;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                last = release(m_profileCount);
            }
            if (last) stopProfiling();
            return false;
        }
        case Methods::enableDebug: {
            bool first;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                first = m_debugCount++ == 0;
            }
            if (first) attach();
            sendEvent("EnableDebugResponse", Variant(kProtocolVersion),
                      static_cast<int64_t>(base::Time::monoMS()));
            return false;
        }
        case Methods::enableNetwork: {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_networkCount;
            return false;
        }
        case Methods::enableProfile: {
            bool first;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                first = m_profileCount++ == 0;
            }
            if (first) startProfiling();
            return false;
        }
        case Methods::evaluate: {
            std::string expression;
            std::string group;
            if (!stringArgument(request, "expression", &expression) || expression.empty()) {
                missingArgumentAt(method, "expression");
                return false;
            }
            if (!stringArgument(request, "group", &group) || group.empty()) {
                missingArgumentAt(method, "group");
                return false;
            }
            Variant::StringMap arguments;
            arguments["expression"] = expression;
            arguments["id"] = static_cast<long long>(group == "completion" ? 1 : group == "console" ? 2 : 0);
            return post(method, std::move(arguments), true, consoleAllowed(request));
        }
        case Methods::evaluateOnCallFrame: {
            int frame = 0;
            std::string expression;
            if (!integerArgument(request, "frame", &frame)) {
                missingArgumentAt(method, "frame");
                return false;
            }
            if (!stringArgument(request, "expression", &expression) || expression.empty()) {
                missingArgumentAt(method, "expression");
                return false;
            }
            if (!evaluateOnCallFrameAllowed()) return false;
            Variant::StringMap arguments;
            arguments["frame"] = static_cast<long long>(frame);
            arguments["expression"] = expression;
            return post(method, std::move(arguments), true);
        }
        case Methods::getProperties: {
            std::string objectId;
            Variant ownProperties;
            if (!stringArgument(request, "objectId", &objectId)) {
                missingArgumentAt(method, "objectId");
                return false;
            }
            if (!VelmarBridge::requestArgument(request, "ownProperties", Variant::Type::Boolean,
                                               &ownProperties)) {
                missingArgumentAt(method, "ownProperties");
                return false;
            }
            Variant::StringMap arguments;
            arguments["objectId"] = objectId;
            arguments["ownProperties"] = ownProperties.boolean();
            return post(method, std::move(arguments), true);
        }
        case Methods::ignoreExceptions: {
            int ignore = 0;
            Variant::StringMap arguments;
            arguments["ignore"] = integerArgument(request, "ignore", &ignore) && ignore != 0;
            return post(method, std::move(arguments), false);
        }
        case Methods::removeBreakpoint: {
            // The client counts breakpoints by their place in the list it was
            // sent; the engine's ids are its own. The place picks the id of the
            // breakpoint the client saw there.
            int position = 0;
            int id = -1;
            if (integerArgument(request, "id", &position) && position >= 1) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (static_cast<size_t>(position) <= m_breakpointIds.size())
                    id = m_breakpointIds[static_cast<size_t>(position - 1)];
            }
            if (id < 0) {
                missingArgumentAt(method, "id");
                return false;
            }
            Variant::StringMap arguments;
            arguments["id"] = static_cast<long long>(id);
            return post(method, std::move(arguments), false);
        }
        case Methods::clearNetworkCache:
            clearNetworkCache();
            return false;
        case Methods::clearNetworkCookies:
            clearNetworkCookies();
            return false;
        case Methods::enableRender:
            enableRender(request);
            return false;
        case Methods::overlay:
            overlay(request);
            return false;
        case Methods::reload:
            reload();
            return false;
        case Methods::resource:
            resource(request);
            return false;
        case Methods::scene:
            scene(request);
            return false;
        default:
            (void)message;
            return false;
    }
}

bool DebuggerBridge::getProperty(int property, Variant* value) {
    switch (property) {
        case Breakpoints: {
            Variant::Array list;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const ScriptEngine::Breakpoint& breakpoint : m_breakpoints) {
                Variant entry{Variant::StringMap()};
                entry["url"] = breakpoint.url;
                if (!breakpoint.condition.empty()) entry["condition"] = breakpoint.condition;
                entry["line"] = static_cast<long long>(breakpoint.line);
                list.push_back(std::move(entry));
            }
            *value = Variant(std::move(list));
            return true;
        }
        case Frame: {
            std::lock_guard<std::mutex> lock(m_mutex);
            *value = static_cast<long long>(m_frame);
            return true;
        }
        case Identifiers: {
            std::lock_guard<std::mutex> lock(m_mutex);
            *value = m_identifiers;
            return true;
        }
        case Sources: {
            Variant::Array list;
            if (std::shared_ptr<ScriptEngine> engine = applicationEngine())
                for (const std::string& source : engine->sources()) list.push_back(Variant(source));
            *value = Variant(std::move(list));
            return true;
        }
        case Stack: {
            Variant::Array list;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const ScriptEngine::StackFrame& frame : m_stack) {
                Variant entry{Variant::StringMap()};
                entry["url"] = frame.url;
                if (!frame.function.empty()) entry["function"] = frame.function;
                entry["line"] = static_cast<long long>(frame.line);
                list.push_back(std::move(entry));
            }
            *value = Variant(std::move(list));
            return true;
        }
        case StateProperty: {
            int state;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                state = m_state;
            }
            static const char* const kWords[] = {"stopped", "running", "exception"};
            *value = state >= 0 && state <= 2 ? Variant(kWords[state]) : Variant();
            return true;
        }
        default:
            return false;
    }
}

bool DebuggerBridge::setProperty(int property, const Variant& value) {
    if (property != Frame) return false;
    const Variant converted = value.convert(Variant::Type::Integer);
    const long long frame = converted.isNull() ? 0 : converted.integer();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (converted.isNull() || frame < 1 || static_cast<size_t>(frame) > m_stack.size()) {
            base::Log::error(TRACE_UI_SCRIPT, "Invalid stack frame %lld", frame);
            return false;
        }
        m_frame = static_cast<int>(frame);
    }
    // The engine is the UI thread's: the selection is handed there.
    Variant::StringMap arguments;
    arguments["frame"] = frame;
    post(DebuggerEvent::kSelectFrame, std::move(arguments), false);
    sendPropertyUpdate({Frame});
    return true;
}

void DebuggerBridge::attach() {
    std::shared_ptr<DebuggerBridge> self = std::static_pointer_cast<DebuggerBridge>(shared_from_this());
    std::shared_ptr<base::LogSinkForwarder<DebuggerBridge>> forwarder;
    std::shared_ptr<Listener> listener;
    std::shared_ptr<ScriptEngine> engine = applicationEngine();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_logForwarder) {
            m_logForwarder =
                std::make_shared<base::LogSinkForwarder<DebuggerBridge>>(self, &DebuggerBridge::receive);
            forwarder = m_logForwarder;
        }
        if (!m_listener && engine) {
            m_listener = std::make_shared<Listener>(this);
            listener = m_listener;
        }
    }
    if (forwarder) base::Log::addSink(forwarder, false);
    if (listener) engine->addDebuggerListener(listener);
}

void DebuggerBridge::detach() {
    std::shared_ptr<base::LogSinkForwarder<DebuggerBridge>> forwarder;
    std::shared_ptr<Listener> listener;
    std::shared_ptr<ScriptEngine> engine = applicationEngine();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (engine) listener = std::move(m_listener);
        forwarder = std::move(m_logForwarder);
    }
    if (listener) engine->removeDebuggerListener(listener);
    if (forwarder) base::Log::removeSink(forwarder);
}

void DebuggerBridge::debuggerChanged(int what) {
    std::shared_ptr<ScriptEngine> engine = applicationEngine();
    if (!engine || debugCount() == 0) return;
    if (what == 0) {
        std::vector<ScriptEngine::Breakpoint> breakpoints;
        engine->listBreakpoints(breakpoints);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_breakpointIds.clear();
            for (const ScriptEngine::Breakpoint& breakpoint : breakpoints)
                m_breakpointIds.push_back(breakpoint.id);
            m_breakpoints = std::move(breakpoints);
        }
        sendPropertyUpdate({Breakpoints});
    } else if (what == 1) {
        const int state = engine->state();
        const bool stopped = state == ScriptEngine::Stopped || state == ScriptEngine::ExceptionStop;
        int frame = 0;
        std::vector<ScriptEngine::StackFrame> stack;
        Variant identifiers;
        if (stopped) {
            frame = engine->currentFrame();
            engine->stackTrace(stack);
            identifiers = engine->identifiers();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = state;
            if (stopped || state == ScriptEngine::Running) {
                m_frame = frame;
                m_stack = std::move(stack);
                m_identifiers = std::move(identifiers);
            }
        }
        sendPropertyUpdate({Frame, Identifiers, Stack, StateProperty});
    }
}

int DebuggerBridge::debugCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_debugCount;
}

int DebuggerBridge::networkCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_networkCount;
}

int DebuggerBridge::profileCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profileCount;
}

int DebuggerBridge::cachedState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

int DebuggerBridge::cachedFrame() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frame;
}

size_t DebuggerBridge::cachedStackSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stack.size();
}

std::vector<ScriptEngine::Breakpoint> DebuggerBridge::cachedBreakpoints() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_breakpoints;
}

std::vector<int> DebuggerBridge::cachedBreakpointIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_breakpointIds;
}

bool DebuggerBridge::post(int kind, Variant::StringMap arguments, bool answers, bool console) {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application) return false;
    auto event = std::make_shared<DebuggerEvent>();
    event->arguments = std::move(arguments);
    if (answers) event->bridge = std::static_pointer_cast<DebuggerBridge>(shared_from_this());
    event->kind = kind;
    event->engine = application->scriptEngine();
    event->consoleAllowed = console;
    application->postEvent(event);
    return true;
}

bool DebuggerBridge::evaluateOnCallFrameAllowed() {
    if (cachedState() != ScriptEngine::Running) return true;
    base::Log::error(TRACE_UI_ENGINE,
                     "Methods::DebuggerBridge::evaluateOnCallFrame called when not sitting in a breakpoint");
    return false;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

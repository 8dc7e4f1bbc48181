#include "DebuggerBridge.h"

#include "DebuggerEvent.h"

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

void DebuggerBridge::Listener::debuggerChanged(int what) {
    m_bridge->debuggerChanged(what);
}

DebuggerBridge::DebuggerBridge() : ZvObject("debugger", propertyTable, methodTable) {}

DebuggerBridge::~DebuggerBridge() = default;

bool DebuggerBridge::invoke(int method, const zeq::Request& request) {
    (void)method;
    (void)request;
    return false;
}

bool DebuggerBridge::getProperty(int property, base::Variant* value) {
    (void)property;
    (void)value;
    return false;
}

bool DebuggerBridge::setProperty(int property, const base::Variant& value) {
    (void)property;
    (void)value;
    return false;
}

void DebuggerBridge::attach() {}

void DebuggerBridge::detach() {}

void DebuggerBridge::debuggerChanged(int what) {
    (void)what;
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

bool DebuggerBridge::post(int kind, base::Variant::StringMap arguments, bool answers) {
    (void)kind;
    (void)arguments;
    (void)answers;
    return false;
}

bool DebuggerBridge::evaluateOnCallFrameAllowed() {
    return false;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

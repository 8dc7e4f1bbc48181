// The debugger object's notification streams: log records, instrumentation
// events, the resource manager's requests, location and scene changes.
#include <memory>
#include <string>
#include <utility>

#include "Base64.h"
#include "DebuggerBridge.h"
#include "DebuggerInstrumentation.h"
#include "DebuggerInstrumentationEvent.h"
#include "DebuggerLogEvent.h"
#include "Instrumentation.h"
#include "NetworkRequest.h"
#include "ResourceRequest.h"
#include "ResourceResponse.h"
#include "ScriptEngine.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"
#include "ZokApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

namespace {

// The JavaScript heap figure of the events; 0 without a script engine.
int64_t heapSize() {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application || !application->scriptEngine()) return 0;
    return application->scriptEngine()->heapSize();
}

std::string currentLocation() {
    VelmarApplication* application = VelmarApplication::instance();
    return application ? application->currentUrl() : std::string();
}

void postToUi(const std::shared_ptr<VelmarEvent>& event) {
    if (VelmarApplication* application = VelmarApplication::instance()) application->postEvent(event);
}

std::string base64(const base::DataBuffer& bytes) {
    if (bytes.empty()) return std::string();
    std::string text;
    base::Base64::encodeTo(bytes.data(), static_cast<size_t>(bytes.size()), text);
    return text;
}

const char* operationName(int32_t operation) {
    switch (operation) {
        case NetworkRequest::Get:
            return "GET";
        case NetworkRequest::Post:
            return "POST";
        case NetworkRequest::Head:
            return "HEAD";
        default:
            return nullptr;
    }
}

const char* kindName(int32_t type) {
    switch (type) {
        case ResourceTypeData:
            return "data";
        case ResourceTypeScript:
            return "script";
        case ResourceTypeSurface:
            return "surface";
        default:
            return nullptr;
    }
}

}  // namespace

const char* DebuggerBridge::networkErrorName(int32_t code) {
    const char* name = networkRequestErrorName(code);
    return *name ? name : "unknown error";
}

void DebuggerBridge::receive(const base::Log::Message& message) {
    // Every record of the runtime passes here: filter before any copy. The
    // logging thread may hold the bridge's own mutex (a method that logs
    // why it refuses), so nothing here takes it: the forwarder is
    // registered only while debugging is on, and the UI thread checks the
    // count again before sending.
    if (message.text.empty()) return;
    if (message.area != &TRACE_UI_SCRIPT && message.level < base::Log::Warn) return;
    std::weak_ptr<DebuggerBridge> self = std::static_pointer_cast<DebuggerBridge>(shared_from_this());
    postToUi(std::make_shared<DebuggerLogEvent>(std::move(self), message));
}

void DebuggerBridge::sendLogEvent(const base::Log::Message& message) {
    if (debugCount() <= 0) return;
    Variant data;
    data["heap"] = Variant(static_cast<long long>(heapSize()));
    data["traceArea"] = message.area ? message.area->name : std::string();
    switch (message.level) {
        case base::Log::Trace:
        case base::Log::Debug:
        case base::Log::Info:
        case base::Log::Warn:
        case base::Log::Error:
        case base::Log::Fatal:
            data["level"] = base::Log::logLevelName(message.level);
            break;
        default:
            break;
    }
    Variant& tags = data["tags"];
    tags.map();
    for (const auto& tag : message.tags) tags[tag.first] = tag.second;
    data["message"] = message.text;
    sendEvent("LogEvent", std::move(data), zeq::messageTime());
}

void DebuggerBridge::instrumentationEvent(const Variant& event) {
    if (debugCount() <= 0 || profileCount() <= 0) return;
    std::weak_ptr<DebuggerBridge> self = std::static_pointer_cast<DebuggerBridge>(shared_from_this());
    postToUi(std::make_shared<DebuggerInstrumentationEvent>(std::move(self), event));
}

void DebuggerBridge::sendInstrumentationEvent(const Variant& event) {
    Variant data;
    data["heapJS"] = Variant(static_cast<long long>(heapSize()));
    data["instrumentation"] = event;
    sendEvent("InstrumentationEvent", std::move(data), zeq::messageTime());
}

void DebuggerBridge::startProfiling() {
    std::shared_ptr<DebuggerInstrumentation> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_instrumentation) return;
        m_instrumentation = std::make_shared<DebuggerInstrumentation>(
            std::static_pointer_cast<DebuggerBridge>(shared_from_this()));
        listener = m_instrumentation;
    }
    // Both go to the head of the queue: the enable posted last runs first,
    // then switched events come on.
    zoklog::Instrumentation::postEventFirst(
        std::make_unique<zoklog::Instrumentation::Event>(zoklog::Instrumentation::Event::SwitchedOn));
    zoklog::Instrumentation::postEventFirst(
        std::make_unique<zoklog::Instrumentation::Event>(zoklog::Instrumentation::Event::Enable));
    // Outside the bridge's mutex: the collector calls into the bridge with
    // its listener lock held.
    zoklog::Instrumentation::addListener(listener);
}

void DebuggerBridge::stopProfiling() {
    std::shared_ptr<DebuggerInstrumentation> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listener = std::move(m_instrumentation);
        m_instrumentation.reset();
    }
    if (listener) zoklog::Instrumentation::removeListener(listener);
}

void DebuggerBridge::requestStarted(const std::shared_ptr<ResourceRequest>& request) {
    if (!request || debugCount() <= 0 || networkCount() <= 0) return;
    Variant data;
    data["request"] = request->id;
    data["now"] = Variant(static_cast<long long>(ZokApplication::timeSinceStart().ms()));
    data["type"] = "begin";
    data["url"] = request->url;
    if (const char* operation = operationName(request->operation())) data["operation"] = operation;
    data["data"] = Variant(base::Base64::encodeBuffer(request->body));
    Variant& headers = data["headers"];
    headers.map();
    for (const auto& header : request->headers)
        headers[header.first] =
            VelmarBridge::secretHeader(header.first) ? std::string("(redacted)") : header.second;
    data["location"] = currentLocation();
    sendEvent("NetworkEvent", std::move(data), zeq::messageTime());
}

void DebuggerBridge::requestFinished(const std::shared_ptr<ResourceRequest>& request,
                                     const std::shared_ptr<ResourceResponse>& response, int cacheState) {
    if (!request || !response || debugCount() <= 0 || networkCount() <= 0) return;
    Variant data;
    data["request"] = request->id;
    data["now"] = Variant(static_cast<long long>(ZokApplication::timeSinceStart().ms()));
    data["type"] = "end";
    data["url"] = request->url;
    data["state"] = cacheState >= ResourceSourceNone && cacheState <= ResourceSourceRefresh
                        ? resourceSourceName(cacheState)
                        : "";
    data["location"] = currentLocation();
    const ResourceType type = response->type();
    if (const char* kind = kindName(type)) data["kind"] = kind;
    Variant::Array headers;
    {
        base::ScopedMutex lock(response->mutex);
        data["status"] = response->status;
        data["downloaded"] = Variant(static_cast<long long>(response->data.size()));
        if (response->errorCode > HttpError) {
            Variant& error = data["error"];
            error["code"] = response->errorCode;
            error["string"] = networkErrorName(response->errorCode);
        }
        if (type == ResourceTypeScript) {
            auto* script = static_cast<ResourceResponseScript*>(response.get());
            if (script->program) data["data"] = base64(script->program->data);
        } else if (type == ResourceTypeData || type == ResourceTypeSurface) {
            data["data"] = base64(response->data);
        }
        headers.reserve(response->headers.size());
        for (const auto& header : response->headers)
            headers.emplace_back(VelmarBridge::loggableHeader(header.first, header.second));
    }
    data["headers"] = Variant(std::move(headers));
    sendEvent("NetworkEvent", std::move(data), zeq::messageTime());
}

void DebuggerBridge::locationChanged() {
    if (debugCount() <= 0) return;
    sendEvent("LocationChangedEvent", Variant(currentLocation()), zeq::messageTime());
}

void DebuggerBridge::sceneChanged() {
    if (debugCount() <= 0) return;
    sendEvent("SceneChangedEvent", Variant(), zeq::messageTime());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

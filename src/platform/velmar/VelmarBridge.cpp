#include "VelmarBridge.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "AppConfiguration.h"
#include "CookieManager.h"
#include "DebuggerBridge.h"
#include "DiskCache.h"
#include "FontManager.h"
#include "Instrumentation.h"
#include "Log.h"
#include "MutexRank.h"
#include "NetworkErrorCode.h"
#include "NetworkManager.h"
#include "PointerEvent.h"
#include "Sample.h"
#include "Screen.h"
#include "ScreenBridge.h"
#include "ScriptEngine.h"
#include "Style.h"
#include "SurfaceDecoder.h"
#include "SystemServices.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarBridgeRequest.h"
#include "VelmarBridgeTimer.h"
#include "VelmarConfiguration.h"
#include "Widget.h"
#include "WidgetBridge.h"
#include "WidgetDescription.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

const zeq::ZvObject::PropertyInfo VelmarBridge::propertyTable[] = {
    {"cookie", ReadOnly},
    {"defaultLocale", ReadWrite},
    {"diskCacheConfiguration", ReadOnly},
    {"email", ReadOnly},
    {"fonts", ReadWrite},
    {"garbageCollectTimeout", ReadWrite},
    {"imageFormats", ReadOnly},
    {"location", ReadWrite},
    {"password", ReadOnly},
    {"surfaceCacheCapacity", ReadOnly},
    {"textSurfaceCacheCapacity", ReadOnly},
    {nullptr, 0},
};

const zeq::ZvObject::MethodInfo VelmarBridge::methodTable[] = {
    {"addSample", {}},
    {"clearDiskCache", {}},
    {"destroyWidget", argumentNames("id")},
    {"eval", argumentNames("script")},
    {"garbageCollect", argumentNames("id")},
    {"getRenderedFps", argumentNames("id")},
    {"isSynchronous", {}},
    {"reloadFonts", {}},
    {"setCookie", argumentNames("cookie", "id")},
    {"startFpsTimer", {}},
    {"startRequest", argumentNames("url", "id", "headers", "requestMethod", "body", "async", "eval")},
    {"startTimer", argumentNames("id", "singleShot", "interval")},
    {"stopFpsTimer", {}},
    {"stopRequest", argumentNames("id")},
    {"stopTimer", argumentNames("id")},
    {"uiLoaded", {}},
    {"updateWidget", argumentNames("data")},
    {nullptr, {}},
};

namespace {

// A request argument converted to the kind; false when absent or when it
// does not convert (null included).
bool argument(const zeq::Request& request, const char* key, Variant::Type type, Variant* value) {
    return VelmarBridge::requestArgument(request, key, type, value);
}

bool intArgument(const zeq::Request& request, const char* key, int32_t* out) {
    Variant value;
    if (!argument(request, key, Variant::Type::Integer, &value)) return false;
    *out = static_cast<int32_t>(value.integer());
    return true;
}

bool textArgument(const zeq::Request& request, const char* key, std::string* out) {
    Variant value;
    if (!argument(request, key, Variant::Type::String, &value)) return false;
    *out = value.string();
    return true;
}

bool boolArgument(const zeq::Request& request, const char* key, bool fallback) {
    Variant value;
    return argument(request, key, Variant::Type::Boolean, &value) ? value.boolean() : fallback;
}

Variant capacities(int64_t browse, int64_t playback) {
    Variant map;
    map["browse"] = static_cast<long long>(browse);
    map["playback"] = static_cast<long long>(playback);
    return map;
}

// Widget entries of "inputEvent": each widget under the point with the
// point relative to the widget's clipped screen rectangle.
void appendWidgetsAt(int32_t x, int32_t y, Variant::Array* out) {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application || !application->screen()) return;
    for (const std::shared_ptr<Widget>& widget : application->screen()->widgetsAt(x, y)) {
        Rect rect;
        {
            base::ScopedMutex lock(Widget::mutex());
            rect = widget->mapToAncestor(widget->getBoundingRect(), nullptr, true);
        }
        Variant entry;
        entry["x"] = static_cast<long long>(x) - rect.x;
        entry["y"] = static_cast<long long>(y) - rect.y;
        entry["id"] = widget->id();
        out->push_back(std::move(entry));
    }
}

const char* const kKeyTypes[] = {"press", "release", "click"};
const char* const kMouseTypes[] = {"mouseMove", "mousePress", "mouseRelease"};
const char* const kTouchTypes[] = {"touchMove", "touchPress", "touchRelease"};
const char* const kModifiers[] = {"control", "alt", "shift", "meta", "keypad"};

}  // namespace

VelmarBridge::VelmarBridge()
    : VelmarBaseBridge("velmar", propertyTable, methodTable),
      m_mutex(MutexRank_VelmarBridgeMutex, "VelmarBridgeMutex") {}

VelmarBridge::~VelmarBridge() {
    reset();
    std::shared_ptr<DebuggerBridge> debugger;
    {
        base::ScopedMutex lock(m_mutex);
        m_scene.reset();
        debugger = std::move(m_debugger);
    }
    if (debugger) debugger->detach();
}

void VelmarBridge::init() {
    std::shared_ptr<ScreenBridge> scene = std::make_shared<ScreenBridge>();
    std::shared_ptr<DebuggerBridge> debugger = std::make_shared<DebuggerBridge>();
    {
        base::ScopedMutex lock(m_mutex);
        m_scene = scene;
        m_debugger = debugger;
    }
    scene->setParent(shared_from_this());
    debugger->setParent(shared_from_this());
}

bool VelmarBridge::requestArgument(const zeq::Request& request, const char* key, Variant::Type type,
                                   Variant* value) {
    const Variant& message = request.request;
    if (message.type() != Variant::Type::StringMap) return false;
    const auto found = message.map().find(key);
    if (found == message.map().end()) return false;
    *value = found->second.convert(type);
    return !value->isNull();
}

void VelmarBridge::detachDebugger() {
    if (std::shared_ptr<DebuggerBridge> object = debugger()) object->detach();
}

std::shared_ptr<DebuggerBridge> VelmarBridge::debugger() {
    base::ScopedMutex lock(m_mutex);
    return m_debugger;
}

std::shared_ptr<ScreenBridge> VelmarBridge::scene() {
    base::ScopedMutex lock(m_mutex);
    return m_scene;
}

void VelmarBridge::reset() {
    std::vector<std::shared_ptr<VelmarBridgeTimer>> timers;
    std::shared_ptr<zeq::ZvObject> container;
    {
        base::ScopedMutex lock(m_mutex);
        for (auto& entry : m_timers) timers.push_back(entry.second);
        m_timers.clear();
        for (auto& entry : m_requests) entry.second->detach();
        m_requests.clear();
        container = std::move(m_widgets);
        m_widgets.reset();
        m_widgetMap.clear();
    }
    // The loop's lock ranks above this object's: timers leave the loop
    // once the map is done.
    if (VelmarApplication* application = VelmarApplication::instance())
        for (const auto& timer : timers) application->stopTimer(timer);
    if (container) {
        container->setParent(std::shared_ptr<zeq::ZvObject>());
        base::ScopedMutex treeLock(Widget::mutex());
        container.reset();
    }
}

void VelmarBridge::locationChanged() {
    if (VelmarApplication* application = VelmarApplication::instance())
        if (std::shared_ptr<SystemServices> services = application->systemServices()) services->setReady();
    sendPropertyUpdate({Location, Cookie});
    if (std::shared_ptr<DebuggerBridge> object = debugger()) object->locationChanged();
}

void VelmarBridge::cookieChanged() {
    sendPropertyUpdate({Cookie});
}

std::shared_ptr<WidgetBridge> VelmarBridge::getWidget(int32_t id) {
    if (id == -1) {
        VelmarApplication* application = VelmarApplication::instance();
        std::shared_ptr<Widget> root =
            application && application->screen() ? application->screen()->root() : nullptr;
        if (!root) return nullptr;
        id = root->id();
    }
    base::ScopedMutex lock(m_mutex);
    auto found = m_widgetMap.find(id);
    return found == m_widgetMap.end() ? nullptr : found->second.lock();
}

void VelmarBridge::addWidget(int32_t id, const std::shared_ptr<WidgetBridge>& widget) {
    base::ScopedMutex lock(m_mutex);
    m_widgetMap[id] = widget;
}

void VelmarBridge::removeWidget(int32_t id) {
    base::ScopedMutex lock(m_mutex);
    m_widgetMap.erase(id);
}

std::shared_ptr<zeq::ZvObject> VelmarBridge::widgets() {
    std::shared_ptr<zeq::ZvObject> container;
    {
        base::ScopedMutex lock(m_mutex);
        if (m_widgets) return m_widgets;
        m_widgets = std::make_shared<zeq::ZvObject>("widgets", nullptr, nullptr);
        container = m_widgets;
    }
    container->setParent(shared_from_this());
    return container;
}

size_t VelmarBridge::timerCount() {
    base::ScopedMutex lock(m_mutex);
    return m_timers.size();
}

size_t VelmarBridge::requestCount() {
    base::ScopedMutex lock(m_mutex);
    return m_requests.size();
}

bool VelmarBridge::handlesSynchronously(const zeq::Request& request) {
    if (request.memberText("method") == "addSample") {
        const Variant& message = request.request;
        const Variant name = message["name"].convert(Variant::Type::String);
        if (!name.isNull()) Sample::add(name.string(), message["sample"]);
    }
    return VelmarBaseBridge::handlesSynchronously(request);
}

bool VelmarBridge::needsAnimationSync(const zeq::Request& request) {
    return request.memberText("method") == "updateWidget";
}

void VelmarBridge::processScriptEvents() {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application || !application->isAppThread()) return;
    const std::shared_ptr<ScriptEngine>& engine = application->scriptEngine();
    if (engine && engine->isStarted()) engine->processEvents();
}

std::shared_ptr<zeq::ZvObject> VelmarBridge::construct(const zeq::Request& request) {
    if (request.memberText("construct") != "Widget") return VelmarBaseBridge::construct(request);
    return WidgetDescription::apply(*this, request.request["data"], true);
}

bool VelmarBridge::invoke(int method, const zeq::Request& request) {
    VelmarApplication* application = VelmarApplication::instance();
    switch (method) {
        case AddSample:
        case IsSynchronous:
        case ReloadFonts:
            return true;
        case ClearDiskCache:
            if (std::shared_ptr<DiskCache> disk = DiskCache::instance()) disk->clear();
            return true;
        case DestroyWidget: {
            int32_t id;
            if (!intArgument(request, "id", &id)) {
                missingArgumentAt(method, "id");
                return false;
            }
            return true;
        }
        case Eval: {
            std::string script;
            if (!textArgument(request, "script", &script)) {
                missingArgumentAt(method, "script");
                return false;
            }
            std::string file;
            textArgument(request, "file", &file);
            if (application && application->scriptEngine()) {
                application->scriptEngine()->noteSource(file);
                application->scriptEngine()->evaluate(script, file);
            }
            return true;
        }
        case GarbageCollect: {
            // The collection runs whether or not the script asked with an id.
            if (application) application->collectGarbage(255);
            int32_t id;
            if (!intArgument(request, "id", &id)) {
                missingArgumentAt(method, "id");
                return false;
            }
            Variant data;
            data["id"] = id;
            sendEvent("garbageCollected", std::move(data), zeq::messageTime());
            return true;
        }
        case GetRenderedFps: {
            int32_t id;
            if (!intArgument(request, "id", &id)) {
                missingArgumentAt(method, "id");
                return false;
            }
            Variant data;
            data["id"] = id;
            data["fps"] = application ? application->fps() : 0;
            sendEvent("getRenderedFps", std::move(data), zeq::messageTime());
            return true;
        }
        case SetCookie: {
            std::string cookie;
            textArgument(request, "cookie", &cookie);
            if (application && application->networkManager())
                application->networkManager()->cookieManager()->parseSetCookie(application->currentUrl(),
                                                                               cookie);
            sendPropertyUpdate({Cookie});
            int32_t id;
            if (intArgument(request, "id", &id)) {
                Variant data;
                data["id"] = id;
                sendEvent("setCookie", std::move(data), zeq::messageTime());
            }
            return true;
        }
        case StartFpsTimer:
            if (application) application->startFpsTimer();
            return true;
        case StopFpsTimer:
            if (application) application->stopFpsTimer();
            return true;
        case StartRequest:
            return startRequest(request);
        case StopRequest:
            return stopRequest(request);
        case StartTimer:
            return startTimer(request);
        case StopTimer:
            return stopTimer(request);
        case UiLoaded: {
            zoklog::Instrumentation::postEvent(std::make_unique<zoklog::Instrumentation::Event>(
                zoklog::Instrumentation::Event::Normal, "velmar.ui.loaded", Variant(),
                zoklog::Instrumentation::Event::Single, base::Time::monoMS()));
            base::Log::error(TRACE_UI_SCRIPT, "UI 'says' it is loaded [%lld].",
                             static_cast<long long>(ZokApplication::timeSinceStart().ms()));
            return true;
        }
        case UpdateWidget: {
            const Variant& message = request.request;
            if (message.type() != Variant::Type::StringMap || !message.map().count("data") ||
                message["data"].isNull()) {
                missingArgumentAt(method, "data");
                return false;
            }
            WidgetDescription::update(*this, message["data"]);
            return true;
        }
        default:
            return VelmarBaseBridge::invoke(method, request);
    }
}

bool VelmarBridge::startTimer(const zeq::Request& request) {
    int32_t id;
    if (!intArgument(request, "id", &id)) {
        missingArgumentAt(StartTimer, "id");
        return false;
    }
    int32_t interval;
    if (!intArgument(request, "interval", &interval)) {
        missingArgumentAt(StartTimer, "interval");
        return false;
    }
    const bool singleShot = boolArgument(request, "singleShot", false);
    auto timer = std::make_shared<VelmarBridgeTimer>(
        interval, std::static_pointer_cast<VelmarBridge>(shared_from_this()), id, singleShot);
    std::shared_ptr<VelmarBridgeTimer> replaced;
    {
        base::ScopedMutex lock(m_mutex);
        std::shared_ptr<VelmarBridgeTimer>& slot = m_timers[id];
        replaced = std::move(slot);
        slot = timer;
    }
    VelmarApplication* application = VelmarApplication::instance();
    if (!application) return true;
    // A reused id ends the earlier timer: left on the loop it would fire
    // forever under an id that now means another timer.
    if (replaced) application->stopTimer(replaced);
    application->startTimer(timer);
    return true;
}

bool VelmarBridge::stopTimer(const zeq::Request& request) {
    int32_t id;
    if (!intArgument(request, "id", &id)) {
        missingArgumentAt(StopTimer, "id");
        return false;
    }
    std::shared_ptr<VelmarBridgeTimer> timer;
    {
        base::ScopedMutex lock(m_mutex);
        auto found = m_timers.find(id);
        if (found == m_timers.end()) return true;
        timer = std::move(found->second);
        m_timers.erase(found);
    }
    if (VelmarApplication* application = VelmarApplication::instance()) application->stopTimer(timer);
    return true;
}

void VelmarBridge::timerFired(int32_t id, const VelmarBridgeTimer* timer) {
    std::shared_ptr<VelmarBridgeTimer> finished;
    {
        base::ScopedMutex lock(m_mutex);
        auto found = m_timers.find(id);
        if (found == m_timers.end()) return;
        if (timer && found->second.get() != timer) return;
        if (found->second->singleShot) {
            finished = std::move(found->second);
            m_timers.erase(found);
        }
    }
    if (finished)
        if (VelmarApplication* application = VelmarApplication::instance()) application->stopTimer(finished);
    sendEvent("timer", Variant(id), zeq::messageTime());
    processScriptEvents();
}

void VelmarBridge::suspendTimers() {
    std::vector<std::shared_ptr<VelmarBridgeTimer>> paused;
    {
        base::ScopedMutex lock(m_mutex);
        for (auto& entry : m_timers) {
            if (!entry.second->running) continue;
            entry.second->running = false;
            paused.push_back(entry.second);
        }
    }
    if (VelmarApplication* application = VelmarApplication::instance())
        for (const auto& timer : paused) application->stopTimer(timer);
}

void VelmarBridge::resumeTimers() {
    std::vector<std::shared_ptr<VelmarBridgeTimer>> resumed;
    {
        base::ScopedMutex lock(m_mutex);
        for (auto& entry : m_timers) {
            if (entry.second->running) continue;
            entry.second->running = true;
            resumed.push_back(entry.second);
        }
    }
    if (VelmarApplication* application = VelmarApplication::instance())
        for (const auto& timer : resumed) application->startTimer(timer);
}

bool VelmarBridge::secretHeader(const std::string& name) {
    for (const char* secret : {"Cookie", "Set-Cookie", "Authorization"})
        if (strcasecmp(name.c_str(), secret) == 0) return true;
    return false;
}

std::string VelmarBridge::loggableHeader(const std::string& name, const std::string& value) {
    return name + ": " + (secretHeader(name) ? std::string("(redacted)") : value);
}

bool VelmarBridge::startRequest(const zeq::Request& request) {
    std::string url;
    if (!textArgument(request, "url", &url)) {
        missingArgumentAt(StartRequest, "url");
        return false;
    }
    int32_t id;
    if (!intArgument(request, "id", &id)) {
        missingArgumentAt(StartRequest, "id");
        return false;
    }
    const Variant& message = request.request;
    std::string methodName;
    textArgument(request, "requestMethod", &methodName);
    const int32_t operation = methodName == "POST"   ? NetworkRequest::Post
                              : methodName == "HEAD" ? NetworkRequest::Head
                                                     : NetworkRequest::Get;
    const bool synchronous = !boolArgument(request, "async", true);
    const bool eval = boolArgument(request, "eval", false);
    auto fetch = std::make_shared<VelmarBridgeRequest>(
        url, id, std::static_pointer_cast<VelmarBridge>(shared_from_this()), eval, operation, synchronous);
    if (message["headers"].type() == Variant::Type::StringMap) {
        // Names that differ only in case are one header; the one that sorts
        // last in byte order wins, as the map is walked in that order.
        for (const auto& header : message["headers"].map()) {
            const Variant value = header.second.convert(Variant::Type::String);
            fetch->headers[header.first] = value.isNull() ? std::string() : value.string();
        }
    }
    std::string body;
    if (textArgument(request, "body", &body) && !body.empty()) fetch->body = base::DataBuffer(body);
    {
        std::string lines;
        for (const auto& header : fetch->headers)
            lines += " [" + loggableHeader(header.first, header.second) + "]";
        base::Log::debug(TRACE_UI_SCRIPT, "startRequest %d %s%s", id, url.c_str(), lines.c_str());
    }
    std::shared_ptr<VelmarBridgeRequest> replaced;
    {
        base::ScopedMutex lock(m_mutex);
        std::shared_ptr<VelmarBridgeRequest>& slot = m_requests[id];
        replaced = std::move(slot);
        slot = fetch;
    }
    // A reused id silences the earlier request: its answer would otherwise
    // arrive under the id the script now uses for this one.
    if (replaced) replaced->detach();
    fetch->load();
    return true;
}

bool VelmarBridge::stopRequest(const zeq::Request& request) {
    int32_t id;
    if (!intArgument(request, "id", &id)) {
        missingArgumentAt(StopRequest, "id");
        return false;
    }
    base::ScopedMutex lock(m_mutex);
    auto found = m_requests.find(id);
    if (found == m_requests.end()) return true;
    // The transfer goes on in the cache, but the script asked not to hear
    // about it any more.
    found->second->detach();
    m_requests.erase(found);
    return true;
}

Variant VelmarBridge::requestData(int32_t id, const std::shared_ptr<ResourceResponse>& response,
                                  const std::shared_ptr<NetworkRequest>& networkRequest, int32_t source) {
    Variant data;
    if (!response) {
        data["id"] = id;
        data["state"] = resourceSourceName(source);
        return data;
    }
    base::ScopedMutex lock(response->mutex);
    if (response->type() != ResourceTypeScript) {
        data["data"] = response->data;
        data["size"] = static_cast<long long>(response->data.size());
    }
    data["id"] = id;
    data["statusCode"] = response->status;
    data["errorcode"] = response->errorCode;
    data["errorgroup"] = net::networkErrorGroup(response->errorCode);
    data["state"] =
        source >= ResourceSourceNone && source <= ResourceSourceRefresh ? resourceSourceName(source) : "";
    if (networkRequest) {
        const uint64_t current = base::Time::monoMS();
        const uint64_t started = networkRequest->startTime.ms();
        data["duration"] = current > started ? static_cast<double>(current - started) : 0.0;
        // The network request's outcome: 0 for a completed transfer, else
        // the kind of error that ended it.
        data["reason"] = networkRequest->errorCode;
        if (source == ResourceSourceDisk) data["refresh"] = networkRequest->refreshDelay() != -1;
        if (networkRequest->timings.valid) {
            data["dnsTime"] = static_cast<long long>(networkRequest->timings.dnsTime);
            data["connectTime"] = static_cast<long long>(networkRequest->timings.connectTime);
            data["transactionTime"] = static_cast<long long>(networkRequest->timings.transactionTime);
        }
    }
    data["url"] = response->url;
    data["finalURL"] = response->finalUrl;
    Variant::Array headers;
    for (const auto& header : response->headers)
        headers.push_back(Variant(header.first + ": " + header.second));
    data["headers"] = Variant(std::move(headers));
    return data;
}

void VelmarBridge::requestFinished(int32_t id, const std::shared_ptr<ResourceResponse>& response,
                                   const std::shared_ptr<NetworkRequest>& networkRequest, int32_t source) {
    Variant data = requestData(id, response, networkRequest, source);
    if (response && response->type() == ResourceTypeScript) {
        std::shared_ptr<ScriptProgram> program;
        {
            base::ScopedMutex lock(response->mutex);
            program = static_cast<ResourceResponseScript*>(response.get())->program;
        }
        VelmarApplication* application = VelmarApplication::instance();
        if (program && application && application->scriptEngine()) {
            Variant exception;
            application->scriptEngine()->evaluateProgram(program, &exception);
            data["exception"] = exception;
        }
    }
    sendEvent("requestFinished", std::move(data), zeq::messageTime());
    base::ScopedMutex lock(m_mutex);
    m_requests.erase(id);
}

Variant VelmarBridge::inputEventData(const InputEvent& event, int32_t uiWidth, int32_t uiHeight,
                                     int32_t screenWidth, int32_t screenHeight) {
    Variant data;
    const int type = event.type();
    if (type >= InputEvent::Press && type <= InputEvent::Click) {
        const auto* key = dynamic_cast<const KeyEvent*>(&event);
        if (!key) return Variant();
        data["type"] = kKeyTypes[type - InputEvent::Press];
        data["count"] = key->count();
        data["repeat"] = key->repeat();
        data["code"] = static_cast<long long>(static_cast<uint32_t>(key->key()));
        Variant::Array modifiers;
        for (int bit = 0; bit < 5; ++bit)
            if (key->mod() & (1u << bit)) modifiers.push_back(Variant(kModifiers[bit]));
        if (!modifiers.empty()) data["modifiers"] = Variant(std::move(modifiers));
        if (!key->text().empty()) data["text"] = key->text();
    } else if (type >= MouseMove && type <= MouseRelease) {
        const auto* mouse = dynamic_cast<const MouseEvent*>(&event);
        if (!mouse) return Variant();
        data["type"] = kMouseTypes[type - MouseMove];
        int32_t x = mouse->x;
        int32_t y = mouse->y;
        if ((uiWidth != screenWidth || uiHeight != screenHeight) && screenWidth > 0 && screenHeight > 0) {
            x = static_cast<int32_t>(static_cast<float>(x) * static_cast<float>(uiWidth) /
                                     static_cast<float>(screenWidth));
            y = static_cast<int32_t>(static_cast<float>(y) * static_cast<float>(uiHeight) /
                                     static_cast<float>(screenHeight));
        }
        data["global"]["x"] = x;
        data["global"]["y"] = y;
        Variant::Array widgets;
        appendWidgetsAt(x, y, &widgets);
        if (!widgets.empty()) data["widgets"] = Variant(std::move(widgets));
        data["button"] = mouse->button;
        data["buttons"] = static_cast<long long>(mouse->buttons);
    } else if (type == MouseChange) {
        const auto* change = dynamic_cast<const MouseChangeEvent*>(&event);
        if (!change) return Variant();
        data["type"] = "mouseChange";
        data["visible"] = change->visible;
    } else if (type >= TouchMove && type <= TouchRelease) {
        const auto* touch = dynamic_cast<const TouchEvent*>(&event);
        if (!touch) return Variant();
        data["type"] = kTouchTypes[type - TouchMove];
        if (!touch->points.empty()) {
            Variant::Array global;
            Variant::Array widgets;
            for (const TouchEvent::Point& point : touch->points) {
                Variant entry;
                entry["id"] = point.id;
                entry["x"] = point.x;
                entry["y"] = point.y;
                entry["pressure"] = static_cast<double>(point.pressure);
                global.push_back(std::move(entry));
                appendWidgetsAt(point.x, point.y, &widgets);
            }
            data["global"] = Variant(std::move(global));
            data["widgets"] = Variant(std::move(widgets));
        }
    } else {
        return Variant();
    }
    return data;
}

void VelmarBridge::sendInputEvent(const InputEvent& event) {
    Variant data = inputEventData(event, AppConfiguration::uiWidth, AppConfiguration::uiHeight,
                                  AppConfiguration::screenWidth, AppConfiguration::screenHeight);
    if (data.isNull()) return;
    sendEvent("inputEvent", std::move(data), static_cast<int64_t>(event.time()));
    processScriptEvents();
}

bool VelmarBridge::getProperty(int property, Variant* value) {
    VelmarApplication* application = VelmarApplication::instance();
    switch (property) {
        case Cookie:
            *value = application && application->networkManager()
                         ? application->networkManager()->cookieManager()->serialize(
                               application->currentUrl(), false)
                         : std::string();
            return true;
        case DefaultLocale:
            *value = Style::defaultLocale();
            return true;
        case DiskCacheConfiguration: {
            std::shared_ptr<DiskCache> disk = DiskCache::instance();
            if (!disk) {
                *value = Variant();
                return true;
            }
            Variant map;
            map["capacity"] = static_cast<long long>(disk->capacity());
            map["maxPending"] = static_cast<long long>(disk->maxPending());
            map["catalogTimer"] = disk->catalogTimer();
            map["maxWrites"] = disk->maxWrites();
            *value = map;
            return true;
        }
        case Email:
            *value = VelmarConfiguration::values.userName;
            return true;
        case Fonts: {
            Variant::StringMap families;
            for (const FontManager::FontRegistryItem& item : FontManager::registeredFonts()) {
                Variant entry;
                entry["weight"] = item.weight;
                entry["style"] = item.variant;
                entry["attributes"] = static_cast<long long>(item.attributes);
                entry["fileName"] = item.file;
                families[item.family].array().push_back(std::move(entry));
            }
            *value = Variant(std::move(families));
            return true;
        }
        case GarbageCollectTimeout:
            *value = application && application->scriptEngine()
                         ? application->scriptEngine()->garbageCollectTimeout()
                         : VelmarConfiguration::values.garbageCollectTimeout;
            return true;
        case ImageFormats: {
            Variant::Array formats;
            for (const std::string& extension : SurfaceDecoder::allExtensions(SurfaceDecoder::decoders()))
                formats.push_back(Variant(extension));
            *value = Variant(std::move(formats));
            return true;
        }
        case Location:
            *value = application ? application->currentUrl() : std::string();
            return true;
        case Password:
            // A secret: never handed to any bridge client.
            return false;
        case SurfaceCacheCapacity:
        case TextSurfaceCacheCapacity: {
            if (!application) {
                *value = capacities(0, 0);
                return true;
            }
            const VelmarApplication::SurfaceCapacities& sizes = application->capacities();
            *value = property == SurfaceCacheCapacity ? capacities(sizes.surface, sizes.playbackSurface)
                                                      : capacities(sizes.text, sizes.playbackText);
            return true;
        }
        default:
            return false;
    }
}

bool VelmarBridge::setProperty(int property, const Variant& value) {
    VelmarApplication* application = VelmarApplication::instance();
    switch (property) {
        case DefaultLocale: {
            Style::setDefaultLocale(value.string());
            sendPropertyUpdate({DefaultLocale});
            return true;
        }
        case GarbageCollectTimeout: {
            const Variant number = value.convert(Variant::Type::Integer);
            if (application && application->scriptEngine())
                application->scriptEngine()->setGarbageCollectTimeout(
                    number.isNull() ? 0 : static_cast<int>(number.integer()));
            return true;
        }
        case Location: {
            if (application) application->setLocation(value.string());
            return true;
        }
        default:
            return false;
    }
}

Variant::StringMap VelmarBridge::propertyMap(bool recursive) {
    std::vector<int> readable;
    for (int index = 0; index < PropertyCount; ++index)
        if (index != Password) readable.push_back(index);
    Variant::StringMap values = collectProperties(readable);
    if (!recursive) return values;
    const int count = childCount();
    for (int index = 0; index < count; ++index)
        if (std::shared_ptr<zeq::ZvObject> next = child(index))
            values[next->name()] = Variant(next->propertyMap(true));
    return values;
}

void VelmarBridge::systemDataChanged(const std::string& parameter) {
    if (parameter != "systemFile") return;
    ZokApplication* application = ZokApplication::instance();
    if (!application) return;
    std::map<std::string, std::string> networking = application->systemFileGroup("networking");
    application->secureStoreSet("Velmar/DiskCache", networking["disk_cache"]);
    application->secureStoreSet("Velmar/SurfaceCache", networking["surface_cache"]);
}

void VelmarBridge::libraryChanged(const std::shared_ptr<IZokLib>& library) {
    VelmarBaseBridge::libraryChanged(library);
    if (library) listenToSystemData();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

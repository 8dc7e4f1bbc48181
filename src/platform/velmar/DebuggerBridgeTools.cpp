// The debugger object's inspection tools: caches, cookies, render debug
// flags, overlays, reload, a resource fetch and the widget-tree dump. They
// run at once on the hub's worker thread that carries the request. None of
// them writes a file: what they find goes back to the client as an event.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "Base64.h"
#include "CookieManager.h"
#include "DebugFlags.h"
#include "DebuggerBridge.h"
#include "DiskCache.h"
#include "NetworkManager.h"
#include "NetworkRequest.h"
#include "Request.h"
#include "ResourceCache.h"
#include "ResourceRequest.h"
#include "ResourceResponse.h"
#include "Screen.h"
#include "SurfaceCache.h"
#include "Time.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"
#include "Widget.h"
#include "WidgetBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

namespace {

// A member of the request that is an integer or converts to one.
bool int64Argument(const zeq::Request& request, const char* key, int64_t* out) {
    Variant value;
    if (!VelmarBridge::requestArgument(request, key, Variant::Type::Integer, &value)) return false;
    *out = value.integer();
    return true;
}

// A colour channel of the "color" map: 0-255, the fallback when absent or
// not a number.
uint8_t channel(const Variant& color, const char* key, uint8_t fallback) {
    bool ok = false;
    const int value = color[key].integerValue(&ok);
    if (!ok) return fallback;
    return static_cast<uint8_t>(std::min(255, std::max(0, value)));
}

int32_t clampToInt(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, value)));
}

// One fetch for the debugging client: the delivered response is kept for
// the answer, where it came from does not matter.
class DebuggerRequest : public ResourceRequest {
public:
    explicit DebuggerRequest(const std::string& url) : ResourceRequest(url) {}
    void finished(const std::shared_ptr<ResourceResponse>& delivered, ResourceSource) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_response = delivered;
    }
    std::shared_ptr<ResourceResponse> response() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_response;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<ResourceResponse> m_response;
};

}  // namespace

void DebuggerBridge::clearNetworkCache() {
    VelmarApplication* application = VelmarApplication::instance();
    // The text surface cache is left alone: it holds no network content.
    if (application && application->surfaceCache()) application->surfaceCache()->clear();
    ResourceCache::instance()->clear();
    if (std::shared_ptr<DiskCache> disk = DiskCache::instance()) disk->clear();
}

void DebuggerBridge::clearNetworkCookies() {
    std::shared_ptr<NetworkManager> manager = NetworkManager::instance();
    if (!manager) return;
    if (std::shared_ptr<NetworkManager::CookieManager> cookies = manager->cookieManager())
        cookies->restore("");
}

void DebuggerBridge::enableRender(const zeq::Request& request) {
    const Variant& types = request.request["types"];
    if (types.type() != Variant::Type::Array) return;
    for (const Variant& element : types.array()) {
        if (element.type() == Variant::Type::String) {
            // No value: the flag is toggled.
            DebugFlags::set(element.string(), Variant());
        } else if (element.type() == Variant::Type::StringMap) {
            const Variant& name = element["name"];
            DebugFlags::set(name.type() == Variant::Type::String ? name.string() : std::string(),
                            element["value"]);
        }
    }
}

void DebuggerBridge::overlay(const zeq::Request& request) {
    VelmarApplication* application = VelmarApplication::instance();
    std::shared_ptr<Screen> screen = application ? application->screen() : nullptr;
    if (!screen) return;
    const Variant& message = request.request;
    if (message.type() == Variant::Type::StringMap && message.map().count("replace"))
        screen->addOverlay(Rect(), Color());

    Rect rect;
    int64_t number;
    if (int64Argument(request, "widget", &number)) {
        if (std::shared_ptr<Widget> widget = Widget::find(clampToInt(number))) {
            base::ScopedMutex lock(Widget::mutex());
            rect = widget->mapToAncestor(widget->getBoundingRect(), nullptr, true);
        }
    }
    if (int64Argument(request, "x", &number)) rect.x = clampToInt(number);
    if (int64Argument(request, "y", &number)) rect.y = clampToInt(number);
    if (int64Argument(request, "width", &number)) rect.width = clampToInt(number);
    if (int64Argument(request, "height", &number)) rect.height = clampToInt(number);

    Color color;
    const Variant& colorMember = message["color"];
    if (colorMember.type() == Variant::Type::StringMap) {
        color.r = channel(colorMember, "r", 0);
        color.g = channel(colorMember, "g", 0);
        color.b = channel(colorMember, "b", 0);
        color.a = channel(colorMember, "a", 255);
    }
    screen->addOverlay(rect, color);
}

void DebuggerBridge::reload() {
    // From a worker thread this only posts the location change; the page
    // reloads later on the UI thread.
    if (VelmarApplication* application = VelmarApplication::instance())
        application->setLocation(application->currentUrl());
}

bool DebuggerBridge::resource(const zeq::Request& request) {
    const Variant& member = request.request["url"];
    const Variant url =
        member.type() == Variant::Type::String ? member : member.convert(Variant::Type::String);
    if (url.type() != Variant::Type::String || url.string().empty()) {
        missingArgumentAt(Methods::resource, "url");
        return false;
    }
    auto fetch = std::make_shared<DebuggerRequest>(url.string());
    // Completes before load returns and bypasses the memory cache; the
    // plain-HTTP policy of the UI's own fetches applies to it as well.
    ResourceCache::instance()->load(fetch, ResourceCache::Synchronous | ResourceCache::BypassMemory |
                                               NetworkRequest::Secure |
                                               ResourceCache::CompleteOnNetworkThread);
    Variant answer;
    answer["url"] = url.string();
    // A failure below HTTP (refused, unreachable, not allowed) leaves only
    // the cache's error placeholder: no answer of a server.
    bool answered = false;
    std::string contentType;
    base::DataBuffer body;
    if (std::shared_ptr<ResourceResponse> response = fetch->response()) {
        base::ScopedMutex lock(response->mutex);
        answered = response->errorCode <= HttpError;
        contentType = headerValue("content-type", response->headers);
        if (response->type() == ResourceTypeScript) {
            const auto* script = static_cast<const ResourceResponseScript*>(response.get());
            if (script->program) body = script->program->data;
        } else {
            body = response->data;
        }
    }
    if (answered) {
        answer["contentType"] = contentType;
        if (!body.empty()) answer["data"] = base::Base64::encodeBuffer(body).toString();
    } else {
        answer["error"] = true;
    }
    sendEvent("ResourceResponse", std::move(answer), static_cast<int64_t>(base::Time::monoMS()));
    return true;
}

void DebuggerBridge::scene(const zeq::Request& request) {
    Variant answer;
    answer.map();
    int64_t id;
    if (int64Argument(request, "id", &id)) answer["id"] = Variant(static_cast<long long>(id));
    VelmarApplication* application = VelmarApplication::instance();
    std::shared_ptr<Screen> screen = application ? application->screen() : nullptr;
    std::shared_ptr<Widget> root = screen ? screen->root() : nullptr;
    std::shared_ptr<VelmarBridge> main = application ? application->velmarBridge() : nullptr;
    if (root && main)
        if (std::shared_ptr<WidgetBridge> object = main->getWidget(root->id()))
            answer["root"] = object->dumpVariant(true);
    sendEvent("SceneResponse", std::move(answer), static_cast<int64_t>(base::Time::monoMS()));
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

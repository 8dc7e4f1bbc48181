#include "ScreenBridge.h"

#include "Base64.h"
#include "Screen.h"
#include "Surface.h"
#include "SurfaceDecoder.h"
#include "Time.h"
#include "VelmarApplication.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

const zeq::ZvObject::PropertyInfo ScreenBridge::propertyTable[] = {
    {"height", ReadOnly},
    {"widget", ReadWrite},
    {"width", ReadOnly},
    {nullptr, 0},
};

const zeq::ZvObject::MethodInfo ScreenBridge::methodTable[] = {
    {"grab", argumentNames("id")},
    {"update", argumentNames("id")},
    {nullptr, {}},
};

ScreenBridge::ScreenBridge() : VelmarBaseBridge("scene", propertyTable, methodTable), m_ownScreen(false) {}

ScreenBridge::ScreenBridge(const std::weak_ptr<Screen>& screen)
    : VelmarBaseBridge("scene", propertyTable, methodTable), m_ownScreen(true), m_screen(screen) {}

std::shared_ptr<Screen> ScreenBridge::screen() const {
    if (m_ownScreen) return m_screen.lock();
    VelmarApplication* application = VelmarApplication::instance();
    return application ? application->screen() : nullptr;
}

std::shared_ptr<Widget> ScreenBridge::widgetById(const std::shared_ptr<Screen>& screen, int32_t id) {
    if (id == -1) return screen ? screen->root() : nullptr;
    return Widget::find(id);
}

std::string ScreenBridge::pngDataUri(const std::vector<uint8_t>& png) {
    std::string encoded;
    base::Base64::encodeTo(png.data(), png.size(), encoded);
    return "data:image/png;base64," + encoded;
}

bool ScreenBridge::readId(const zeq::Request& request, int32_t* id) {
    const Variant& message = request.request;
    if (message.type() != Variant::Type::StringMap) return false;
    const auto found = message.map().find("id");
    if (found == message.map().end()) return false;
    bool ok = false;
    *id = found->second.integerValue(&ok);
    return ok;
}

bool ScreenBridge::getProperty(int property, Variant* value) {
    const std::shared_ptr<Screen> display = screen();
    switch (property) {
        case Height:
            *value = display ? display->getRect().height : 0;
            return true;
        case Width:
            *value = display ? display->getRect().width : 0;
            return true;
        case RootWidget: {
            const std::shared_ptr<Widget> root = display ? display->root() : nullptr;
            *value = root ? Variant(root->id()) : Variant();
            return true;
        }
        default:
            return false;
    }
}

bool ScreenBridge::setProperty(int property, const Variant& value) {
    if (property != RootWidget) return false;
    // A value that does not convert names the id 0, which leaves the screen
    // without a root unless a widget has that id.
    const int32_t id = value.integerValue();
    const std::shared_ptr<Screen> display = screen();
    if (display) display->setRoot(widgetById(display, id));
    return true;
}

bool ScreenBridge::needsAnimationSync(const zeq::Request& request) {
    return request.type == zeq::MessageType::Method && request.memberText("method") == "grab";
}

bool ScreenBridge::invoke(int method, const zeq::Request& request) {
    int32_t id = 0;
    switch (method) {
        case Grab:
            if (!readId(request, &id)) {
                missingArgument("grab", "id");
                return false;
            }
            grab(id);
            return true;
        case Update: {
            const bool given = readId(request, &id);
            update(given ? &id : nullptr);
            return true;
        }
        default:
            return false;
    }
}

void ScreenBridge::grab(int32_t id) {
    Variant data;
    data["id"] = id;
    if (const std::shared_ptr<Screen> display = screen()) {
        if (const std::shared_ptr<Surface> surface = display->grab())
            data["data"] = pngDataUri(SurfaceDecoder::encode(SurfaceDecoder::decoders(), surface));
    }
    sendEvent("grab", std::move(data), static_cast<int64_t>(base::Time::monoMS()));
}

void ScreenBridge::update(const int32_t* id) {
    const std::shared_ptr<Screen> display = screen();
    if (!display) return;
    if (!id) {
        display->update(display->getRect(), nullptr);
        return;
    }
    const std::shared_ptr<Widget> widget = widgetById(display, *id);
    if (!widget) return;
    display->update(widget->mapToAncestor(widget->getBoundingRect(), nullptr, true), nullptr);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

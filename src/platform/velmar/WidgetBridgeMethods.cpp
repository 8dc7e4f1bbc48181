// The widget object's methods, its image children and the widget's change
// reports: image events at once, render properties batched per run of the
// UI loop.
#include <vector>

#include "Animation.h"
#include "Image.h"
#include "ImageBridge.h"
#include "NetworkErrorCode.h"
#include "ResourceRequest.h"
#include "ResourceResponse.h"
#include "Screen.h"
#include "ScreenBridge.h"
#include "Surface.h"
#include "SurfaceDecoder.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"
#include "WidgetBridge.h"
#include "WidgetPropertiesSendEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

const zeq::ZvObject::MethodInfo WidgetBridge::methodTable[] = {
    {"animate", argumentNames("property", "duration", "ease")},
    {"destroy", {}},
    {"dump", {}},
    {"grab", argumentNames("id")},
    {"stopAnimation", argumentNames("property")},
    {nullptr, {}},
};

namespace {

// The request's key as an integer; false when absent or not convertible.
bool integerArgument(const zeq::Request& request, const char* key, int32_t* out) {
    const Variant& message = request.request;
    if (message.type() != Variant::Type::StringMap) return false;
    const auto found = message.map().find(key);
    if (found == message.map().end() || found->second.isNull()) return false;
    bool ok = false;
    *out = found->second.integerValue(&ok);
    return ok;
}

// What "imageLoaded" and "backgroundImageLoaded" tell about the image.
Variant imageEventData(Image& image) {
    Variant data;
    if (image.getFlags() & Image::Failed) {
        data["success"] = false;
        if (const std::shared_ptr<ResourceResponse> response = image.getFailedResponse()) {
            base::ScopedMutex lock(response->mutex);
            data["statusCode"] = response->status;
            data["errorcode"] = response->errorCode;
            data["errorgroup"] = net::networkErrorGroup(response->errorCode);
        }
    } else {
        data["width"] = image.getWidth();
        data["height"] = image.getHeight();
        const std::shared_ptr<Surface> surface = image.surface();
        data["decoded"] = surface != nullptr;
        if (surface && !surface->isAccelerated()) data["slow"] = true;
        data["success"] = true;
        const NetworkTimings timing = image.getTiming();
        if (timing.valid) {
            data["dnsTime"] = static_cast<long long>(timing.dnsTime);
            data["connectTime"] = static_cast<long long>(timing.connectTime);
            data["transactionTime"] = static_cast<long long>(timing.transactionTime);
        }
        data["size"] = static_cast<long long>(image.getBytes());
    }
    data["state"] = resourceSourceName(image.getSource());
    return data;
}

std::vector<int> allProperties(const zeq::ZvObject& object) {
    std::vector<int> indexes;
    for (int i = 0; i < object.propertyCount(); ++i) indexes.push_back(i);
    return indexes;
}

}  // namespace

void WidgetBridge::WidgetListener::animationFinished(uint32_t properties, float fps) {
    if (const std::shared_ptr<WidgetBridge> object = m_object.lock())
        object->animationFinished(properties, fps);
}

void WidgetBridge::WidgetListener::propertiesChanged(uint32_t properties) {
    if (const std::shared_ptr<WidgetBridge> object = m_object.lock()) object->propertiesChanged(properties);
}

std::shared_ptr<VelmarBridge> WidgetBridge::owner() {
    VelmarApplication* application = VelmarApplication::instance();
    return application ? application->velmarBridge() : nullptr;
}

void WidgetBridge::registerListener() {
    auto listener =
        std::make_shared<WidgetListener>(std::static_pointer_cast<WidgetBridge>(shared_from_this()));
    {
        base::ScopedMutex lock(Widget::mutex());
        m_listener = listener;
    }
    m_widget->addListener(listener);
}

bool WidgetBridge::invoke(int method, const zeq::Request& request) {
    switch (method) {
        case Animate:
            return setAnimation(request.request);
        case Destroy:
            return destroy();
        case Dump:
            return dump(request);
        case Grab:
            return grab(request);
        case StopAnimation:
            return stopAnimation(request);
        default:
            return true;
    }
}

bool WidgetBridge::destroy() {
    if (const std::shared_ptr<Widget> parent = m_widget->getParent()) parent->removeChild(m_widget);
    {
        base::ScopedMutex lock(Widget::mutex());
        VelmarApplication* application = VelmarApplication::instance();
        const std::shared_ptr<Screen> screen = application ? application->screen() : nullptr;
        if (screen && screen->root() == m_widget) screen->setRoot(nullptr);
    }
    if (const std::shared_ptr<VelmarBridge> main = owner()) main->removeWidget(m_widget->id());
    setParent(std::shared_ptr<zeq::ZvObject>());
    return true;
}

bool WidgetBridge::dump(const zeq::Request& request) {
    const Variant& message = request.request;
    bool ok = false;
    const bool recurse = message["recurse"].boolValue(&ok, true);
    Variant data;
    data["data"] = dumpVariant(ok ? recurse : true);
    int32_t id = 0;
    if (integerArgument(request, "id", &id)) {
        data["id"] = id;
        sendEvent("dump", std::move(data), zeq::messageTime());
    }
    return true;
}

Variant WidgetBridge::dumpVariant(bool recurse) {
    Variant::StringMap map = collectProperties(allProperties(*this));
    for (const bool background : {false, true}) {
        std::shared_ptr<ImageBridge> object;
        {
            base::ScopedMutex lock(Widget::mutex());
            object = background ? m_backgroundImage : m_image;
        }
        if (!object) {
            // A look at the image without keeping an object for it.
            const std::shared_ptr<Image> image =
                m_widget->image(background ? Image::Background : Image::Foreground);
            if (image)
                object = std::make_shared<ImageBridge>(image, background ? "backgroundImage" : "image");
        }
        map[background ? "backgroundImage" : "image"] =
            object ? Variant(object->collectProperties(allProperties(*object))) : Variant();
    }
    map["id"] = m_widget->id();
    if (recurse) {
        Variant::Array children;
        const std::shared_ptr<VelmarBridge> main = owner();
        for (const std::shared_ptr<Widget>& child : m_widget->children()) {
            const std::shared_ptr<WidgetBridge> object = main ? main->getWidget(child->id()) : nullptr;
            if (object && object->widget() == child) children.push_back(object->dumpVariant(true));
        }
        if (!children.empty()) map["children"] = Variant(std::move(children));
    }
    return Variant(std::move(map));
}

bool WidgetBridge::grab(const zeq::Request& request) {
    int32_t id = 0;
    if (!integerArgument(request, "id", &id)) {
        missingArgumentAt(Grab, "id");
        return false;
    }
    Variant data;
    data["id"] = id;
    // The animation thread is the GL thread: a grab asked for before its
    // first frame makes the context there, as that frame would.
    VelmarApplication* application = VelmarApplication::instance();
    const std::shared_ptr<Screen> screen = application ? application->screen() : nullptr;
    if (screen && Animation::isAnimationThread() && !screen->getGLContext(false)) screen->setCurrent(true);
    if (const std::shared_ptr<Surface> surface = m_widget->grab()) {
        const std::vector<uint8_t> png = SurfaceDecoder::encode(SurfaceDecoder::decoders(), surface);
        data["data"] = png.empty() ? Variant() : Variant(ScreenBridge::pngDataUri(png));
    }
    sendEvent("grab", std::move(data), zeq::messageTime());
    return true;
}

std::shared_ptr<zeq::ZvObject> WidgetBridge::construct(const zeq::Request& request) {
    const std::string name = request.memberText("construct");
    if (name == "image" || name == "backgroundImage")
        return imageBridge(name == "backgroundImage", request.request["data"]);
    return VelmarBaseBridge::construct(request);
}

void WidgetBridge::constructImage(const std::string& name, const Variant& value) {
    if (name == "image" || name == "backgroundImage") imageBridge(name == "backgroundImage", value["data"]);
}

std::shared_ptr<ImageBridge> WidgetBridge::imageBridge(bool background, const Variant& data) {
    std::shared_ptr<ImageBridge> object;
    bool made = false;
    {
        base::ScopedMutex lock(Widget::mutex());
        std::shared_ptr<ImageBridge>& slot = background ? m_backgroundImage : m_image;
        if (!slot) {
            const std::shared_ptr<Image> image =
                m_widget->image(background ? Image::Background : Image::Foreground);
            if (!image) return nullptr;
            slot = std::make_shared<ImageBridge>(image, background ? "backgroundImage" : "image");
            made = true;
        }
        object = slot;
    }
    if (made) object->setParent(shared_from_this());
    if (data.type() == Variant::Type::StringMap) {
        for (const auto& entry : data.map()) {
            const int index = object->findProperty(entry.first);
            if (index >= 0) {
                object->setProperty(index, entry.second);
            } else if (entry.first == "alignment") {
                object->setProperty(ImageBridge::HorizontalAlignment, entry.second);
                object->setProperty(ImageBridge::VerticalAlignment, entry.second);
            }
        }
    }
    return object;
}

void WidgetBridge::propertiesChanged(uint32_t properties) {
    for (const bool background : {false, true}) {
        const uint32_t bit = background ? Widget::PropertyBackgroundImage : Widget::PropertyImage;
        if (!(properties & bit)) continue;
        std::shared_ptr<ImageBridge> object;
        {
            base::ScopedMutex lock(Widget::mutex());
            object = background ? m_backgroundImage : m_image;
        }
        // Only an image the script gave a source reports its load; the bit
        // of one without stays with the rest and is dropped at the send.
        const std::shared_ptr<Image> image = object ? object->image() : nullptr;
        if (!image || image->getUrl().empty()) continue;
        sendEvent(background ? "backgroundImageLoaded" : "imageLoaded", imageEventData(*image),
                  zeq::messageTime());
        properties &= ~bit;
    }
    if (properties == 0) return;
    m_pendingChanges.fetch_or(properties);
    // While the widget moves its changes wait for the end of the animation.
    if (m_widget->animatingProperties() == 0) queuePropertiesSend();
}

void WidgetBridge::queuePropertiesSend() {
    if (m_pendingChanges.load() == 0) return;
    WidgetPropertiesSendEvent::queue(std::static_pointer_cast<WidgetBridge>(shared_from_this()));
}

void WidgetBridge::sendRenderProperties() {
    static const struct {
        uint32_t bit;
        int property;
    } kRenderProperties[] = {
        {Widget::PropertyRenderX, RenderX},
        {Widget::PropertyRenderY, RenderY},
        {Widget::PropertyRenderWidth, RenderWidth},
        {Widget::PropertyRenderHeight, RenderHeight},
        {Widget::PropertyRenderTextLines, RenderTextLines},
        {Widget::PropertyRenderTextCursorPosition, RenderTextCursorPosition},
        {Widget::PropertyRenderTextFirstLine, RenderTextFirstLine},
    };
    // Taken whole: a change reported from here on waits for the next send.
    const uint32_t changes = m_pendingChanges.exchange(0);
    std::vector<int> indexes;
    for (const auto& entry : kRenderProperties)
        if (changes & entry.bit) indexes.push_back(entry.property);
    if (!indexes.empty()) sendPropertyUpdate(indexes);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

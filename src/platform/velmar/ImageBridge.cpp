#include "ImageBridge.h"

#include <cstdlib>
#include <sstream>

#include "Animation.h"
#include "DebugFlags.h"
#include "Image.h"
#include "Log.h"
#include "TraceArea.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

namespace {

struct AlignmentWord {
    const char* word;
    int32_t value;
};
const AlignmentWord kAlignmentWords[] = {
    {"normal", 0},
    {"top", 0},
    {"left", 0},
    {"center", Image::Center},
    {"right", Image::End},
    {"bottom", Image::End},
    {"tile", Image::Tile},
    {"stretch", Image::Stretch},
    {"aspect", Image::Aspect},
};

int32_t alignmentWord(const std::string& word) {
    for (const AlignmentWord& entry : kAlignmentWords)
        if (word == entry.word) return entry.value;
    return 0;
}

int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

// A negative extent turned around: the origin moves to the far edge. In 64
// bits and clamped, so that the extremes neither wrap nor overflow.
void turnAround(int32_t& origin, int32_t& extent) {
    if (extent >= 0) return;
    origin = clampToInt32(int64_t(origin) + extent);
    extent = clampToInt32(-int64_t(extent));
}

}  // namespace

const zeq::ZvObject::PropertyInfo ImageBridge::propertyTable[] = {
    {"height", ReadOnly}, {"horizontalAlignment", ReadWrite}, {"sourceRect", ReadWrite},
    {"src", ReadWrite},   {"verticalAlignment", ReadWrite},   {"width", ReadOnly},
    {nullptr, 0},
};

const zeq::ZvObject::MethodInfo ImageBridge::methodTable[] = {
    {"destroy", {}},
    {nullptr, {}},
};

ImageBridge::ImageBridge(const std::shared_ptr<Image>& image, const std::string& name)
    : VelmarBaseBridge(name, propertyTable, methodTable), m_image(image) {}

ImageBridge::~ImageBridge() = default;

int32_t ImageBridge::parseAlignment(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::String: {
            std::istringstream words(value.string());
            int32_t bits = 0;
            std::string word;
            // Runs of blanks count as one separator.
            while (std::getline(words, word, ' '))
                if (!word.empty()) bits |= alignmentWord(word);
            return bits;
        }
        case Variant::Type::Array: {
            int32_t bits = 0;
            for (const Variant& element : value.array()) bits |= parseAlignment(element);
            return bits;
        }
        case Variant::Type::Integer:
            return static_cast<int32_t>(value.integer());
        case Variant::Type::Double:
            return value.integerValue();
        default:
            return 0;
    }
}

Rect ImageBridge::sourceRect(const Variant& value, const Rect& current) {
    Rect rect = current;
    if (value.type() == Variant::Type::StringMap) {
        const Variant::StringMap& map = value.map();
        auto read = [&map](const char* key, int32_t& field, bool unlimitedWhenBad) {
            const auto found = map.find(key);
            if (found == map.end()) return;
            bool ok = false;
            const int32_t number = found->second.integerValue(&ok);
            if (ok)
                field = number;
            else if (unlimitedWhenBad)
                field = Image::kUnset;
        };
        read("x", rect.x, false);
        read("y", rect.y, false);
        read("width", rect.width, true);
        read("height", rect.height, true);
    }
    turnAround(rect.x, rect.width);
    turnAround(rect.y, rect.height);
    return rect;
}

ImageBridge::LoadRequest ImageBridge::loadRequest(const Variant& value) {
    LoadRequest load;
    if (value.type() == Variant::Type::String) {
        load.url = value.string();
        return load;
    }
    if (value.type() != Variant::Type::StringMap) return load;
    const Variant::StringMap& map = value.map();
    auto member = [&map](const char* key) -> const Variant* {
        const auto found = map.find(key);
        return found == map.end() ? nullptr : &found->second;
    };
    if (const Variant* url = member("url"))
        if (url->type() == Variant::Type::String) load.url = url->string();
    if (const Variant* lazy = member("lazy")) load.flags = static_cast<uint8_t>(lazy->integerValue() & 0xff);
    if (const Variant* fast = member("fast"))
        if (fast->boolValue()) load.flags |= Image::Fast;
    if (const Variant* headers = member("headers")) {
        if (headers->type() == Variant::Type::StringMap) {
            // Names differing only in case: the first spelling (in byte
            // order) stays, with the later value.
            for (const auto& entry : headers->map())
                load.headers[entry.first] = entry.second.type() == Variant::Type::String
                                                ? entry.second.string()
                                                : entry.second.stringValue();
        }
    }
    bool ok = false;
    const Variant* async = member("async");
    const bool asynchronous = async ? async->boolValue(&ok, true) : true;
    if (!asynchronous && ok) load.flags |= Image::Sync;
    return load;
}

bool ImageBridge::needsAnimationSync(const zeq::Request& request) {
    return request.type != zeq::MessageType::Constructor;
}

Variant::StringMap ImageBridge::propertyMap(bool) {
    return Variant::StringMap();
}

bool ImageBridge::getProperty(int property, Variant* value) {
    switch (property) {
        case Height:
            *value = m_image->getHeight();
            return true;
        case Width:
            *value = m_image->getWidth();
            return true;
        case HorizontalAlignment:
            *value = static_cast<int>(m_image->horizontalAlignment());
            return true;
        case VerticalAlignment:
            *value = static_cast<int>(m_image->verticalAlignment());
            return true;
        case SourceRect: {
            const Rect rect = m_image->getSourceRect();
            Variant map;
            map["x"] = rect.x;
            map["y"] = rect.y;
            map["width"] = rect.width;
            map["height"] = rect.height;
            *value = std::move(map);
            return true;
        }
        case Src:
            *value = m_image->getUrl();
            return true;
        default:
            return false;
    }
}

bool ImageBridge::setProperty(int property, const Variant& value) {
    if (DebugFlags::debugWidgetProperties) {
        const std::shared_ptr<Widget> widget = m_image->widget();
        const char* propertyName =
            property >= 0 && property < propertyCount() ? properties()[property].name : "";
        base::Log::error(TRACE_LOG, "[%s:%d]: %s(%s) (%s->%s)", "setProperty", 138,
                         widget ? widget->dump(false).c_str() : "(N/A)", name().c_str(), propertyName,
                         value.toString().c_str());
    }
    switch (property) {
        case HorizontalAlignment:
            m_image->setHorizontalAlignment(static_cast<uint8_t>(parseAlignment(value)));
            return true;
        case VerticalAlignment:
            m_image->setVerticalAlignment(static_cast<uint8_t>(parseAlignment(value)));
            return true;
        case SourceRect:
            m_image->setSourceRect(sourceRect(value, m_image->getSourceRect()));
            return true;
        case Src: {
            LoadRequest load = loadRequest(value);
            // A synchronous fetch here would hold every frame until the
            // network answers: on the animation thread the load goes on in
            // the background instead.
            if ((load.flags & Image::Sync) && Animation::isAnimationThread()) load.flags &= ~Image::Sync;
            m_image->load(load.url, load.headers, load.flags, true);
            return true;
        }
        default:
            return false;
    }
}

bool ImageBridge::invoke(int method, const zeq::Request& request) {
    (void)request;
    if (method != Destroy) return false;
    setParent(std::shared_ptr<ZvObject>());
    return true;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

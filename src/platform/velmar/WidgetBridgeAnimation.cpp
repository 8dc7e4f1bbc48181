// The widget object's animation: default animations per property, values
// that animate with them, explicit key frames, stopping, and the report of
// an animation's end.
#include <cmath>
#include <limits>

#include "Animation.h"
#include "ScreenBridge.h"
#include "Time.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"
#include "WidgetBridge.h"
#include "WidgetBridgeValues.h"
#include "WidgetProperty.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool isNumber(const Variant& value) {
    return value.type() == Variant::Type::Integer || value.type() == Variant::Type::Double;
}

// A number, or NaN when the value does not convert (null among them).
float number(const Variant& value) {
    if (value.isNull()) return kNaN;
    bool ok = false;
    const double converted = value.doubleValue(&ok);
    return ok ? static_cast<float>(converted) : kNaN;
}

uint32_t animatableBit(const std::string& name) {
    const uint32_t bit = WidgetProperty::propertyFromName(name);
    return WidgetProperty::isAnimatableProperty(bit) ? bit : 0;
}

struct EaseName {
    const char* name;
    int32_t kind;
};

const EaseName kEaseNames[] = {
    {"cubic-bezier", Animation::CubicBezier},
    {"ease-in", Animation::EaseIn},
    {"ease-out", Animation::EaseOut},
    {"ease-in-out", Animation::EaseInOut},
    {"ease-in-bounce", Animation::EaseInBounce},
    {"ease-out-bounce", Animation::EaseOutBounce},
    {"ease-in-out-bounce", Animation::EaseInOutBounce},
    {"ease-in-quad", Animation::EaseInQuad},
    {"ease-out-quad", Animation::EaseOutQuad},
    {"ease-in-out-quad", Animation::EaseInOutQuad},
    {"ease-in-cubic", Animation::EaseInCubic},
    {"ease-out-cubic", Animation::EaseOutCubic},
    {"ease-in-out-cubic", Animation::EaseInOutCubic},
    {"ease-in-quint", Animation::EaseInQuint},
    {"ease-out-quint", Animation::EaseOutQuint},
    {"ease-in-out-quint", Animation::EaseInOutQuint},
    {"ease-in-quart", Animation::EaseInQuart},
    {"ease-out-quart", Animation::EaseOutQuart},
    {"ease-in-out-quart", Animation::EaseInOutQuart},
    {"velocity", Animation::Velocity},
};

}  // namespace

std::string WidgetBridge::animatablePropertyName(uint32_t property) {
    switch (property) {
        case Widget::PropertyX:
            return "x";
        case Widget::PropertyY:
            return "y";
        case Widget::PropertyWidth:
            return "width";
        case Widget::PropertyHeight:
            return "height";
        case Widget::PropertyScale:
            return "scale";
        case Widget::PropertyOpacity:
            return "opacity";
        default:
            return std::string();
    }
}

WidgetBridge::AnimationInfo WidgetBridge::easing(const Variant& ease) {
    AnimationInfo info;
    info.ease = Animation::Linear;
    if (isNumber(ease)) {
        info.ease = Animation::Velocity;
        info.easeParameter = static_cast<float>(ease.doubleValue());
    } else if (ease.type() == Variant::Type::String) {
        for (const EaseName& entry : kEaseNames)
            if (ease.string() == entry.name) info.ease = entry.kind;
    }
    return info;
}

bool WidgetBridge::defaultAnimation(uint32_t property, AnimationInfo* info) {
    base::ScopedMutex lock(Widget::mutex());
    const auto found = m_defaultAnimations.find(property);
    if (found == m_defaultAnimations.end()) return false;
    *info = found->second;
    return true;
}

bool WidgetBridge::setAnimation(const Variant& arguments) {
    bool present = false;
    const Variant& name = WidgetBridgeValues::member(arguments, "property", &present);
    if (!present) return false;
    const uint32_t key = animatableBit(WidgetBridgeValues::text(name));
    bool ok = false;
    const Variant& durationValue = WidgetBridgeValues::member(arguments, "duration", &present);
    const int32_t duration = present ? durationValue.integerValue(&ok) : 0;
    if (!present || !ok) return false;
    AnimationInfo info = easing(WidgetBridgeValues::member(arguments, "ease"));
    info.duration = duration;

    base::ScopedMutex lock(Widget::mutex());
    m_defaultAnimations.erase(key);
    if (duration != 0)
        m_defaultAnimations[key] = info;
    else
        Animation::stop(m_widget, static_cast<int>(key), true);
    m_widget->setHasAnimations(!m_defaultAnimations.empty());
    return true;
}

Variant WidgetBridge::animationsValue() {
    base::ScopedMutex lock(Widget::mutex());
    if (m_defaultAnimations.empty()) return Variant();
    Variant::Array list;
    for (const auto& entry : m_defaultAnimations) {
        Variant item;
        item["property"] = animatablePropertyName(entry.first);
        item["duration"] = entry.second.duration;
        list.push_back(std::move(item));
    }
    return Variant(std::move(list));
}

void WidgetBridge::setAnimations(const Variant& value) {
    if (value.type() != Variant::Type::StringMap) return;
    for (const auto& entry : value.map()) {
        Variant arguments = entry.second;
        arguments["property"] = entry.first;
        setAnimation(arguments);
    }
}

void WidgetBridge::setAnimatableProperty(uint32_t property, const Variant& value) {
    AnimationInfo settings;
    const bool animated = defaultAnimation(property, &settings);
    if (value.isNull()) {
        setAnimatedValue(property, kNaN, kNaN, animated ? &settings : nullptr, false);
        return;
    }
    if (value.type() == Variant::Type::StringMap) {
        const Variant& animate = WidgetBridgeValues::member(value, "animate");
        if (animate.type() == Variant::Type::StringMap) {
            applyKeyFrame(property, animate);
            return;
        }
        if (animate.type() == Variant::Type::Array) {
            for (const Variant& frame : animate.array()) applyKeyFrame(property, frame);
            return;
        }
        const bool off = animate.type() == Variant::Type::Boolean && !animate.boolean();
        setAnimatedValue(property, number(WidgetBridgeValues::member(value, "value")), kNaN,
                         animated && !off ? &settings : nullptr, false);
        return;
    }
    const float converted = number(value);
    setAnimatedValue(property, std::isnan(converted) ? 0.0f : converted, kNaN, animated ? &settings : nullptr,
                     false);
}

void WidgetBridge::applyKeyFrame(uint32_t property, const Variant& frame) {
    const float end = number(WidgetBridgeValues::member(frame, "end"));

    float start = kNaN;
    bool present = false;
    const Variant& startValue = WidgetBridgeValues::member(frame, "start", &present);
    if (!present || startValue.isNull()) {
        float running;
        {
            base::ScopedMutex lock(Widget::mutex());
            running = targetValue(property);
        }
        // A running animation goes on from where it is; otherwise the
        // script may name where the move began.
        if (std::isnan(running)) start = number(WidgetBridgeValues::member(frame, "previous"));
    } else if (startValue.type() == Variant::Type::StringMap) {
        start = relativeStart(property, startValue);
    } else {
        start = number(startValue);
    }

    AnimationInfo settings = easing(WidgetBridgeValues::member(frame, "ease"));
    const float duration = number(WidgetBridgeValues::member(frame, "duration"));
    const double whole = std::isnan(duration) ? 0.0 : std::ceil(static_cast<double>(duration));
    settings.duration = whole >= double(INT32_MAX)   ? INT32_MAX
                        : whole <= double(INT32_MIN) ? INT32_MIN
                                                     : static_cast<int32_t>(whole);
    bool ok = false;
    const bool append = WidgetBridgeValues::member(frame, "append").boolValue(&ok) && ok;
    setAnimatedValue(property, end, start, &settings, append);
}

float WidgetBridge::relativeStart(uint32_t property, const Variant& start) {
    float offset = number(WidgetBridgeValues::member(start, "value"));
    bool present = false;
    const Variant& relative = WidgetBridgeValues::member(start, "relative", &present);
    if (!present) return offset;
    if (std::isnan(offset)) offset = 0.0f;
    const int32_t id = relative.integerValue();
    VelmarApplication* application = VelmarApplication::instance();
    const std::shared_ptr<Widget> other =
        ScreenBridge::widgetById(application ? application->screen() : nullptr, id);
    if (!other) return offset;
    uint32_t otherProperty = property;
    const Variant& named = WidgetBridgeValues::member(start, "relativeProperty", &present);
    if (present) {
        const uint32_t bit = animatableBit(WidgetBridgeValues::text(named));
        if (bit != 0) otherProperty = bit;
    }
    base::ScopedMutex lock(Widget::mutex());
    float base = kNaN;
    if (const std::shared_ptr<VelmarBridge> main = owner())
        if (const std::shared_ptr<WidgetBridge> object = main->getWidget(other->id()))
            if (object->widget() == other) base = object->targetValue(otherProperty);
    if (std::isnan(base)) base = other->getAnimatedValue(static_cast<int>(otherProperty));
    return offset + base;
}

float WidgetBridge::targetValue(uint32_t property) {
    const float current = Animation::getValue(m_widget, static_cast<int>(property));
    if (std::isnan(current)) return kNaN;
    const auto found = m_targets.find(property);
    return found == m_targets.end() || std::isnan(found->second) ? current : found->second;
}

void WidgetBridge::setAnimatedValue(uint32_t property, float end, float start, const AnimationInfo* settings,
                                    bool append) {
    base::ScopedMutex lock(Widget::mutex());
    const int bit = static_cast<int>(property);
    if (settings && m_animationsEnabled.load()) {
        const Animation::KeyFrame frame{start, end, settings->duration, settings->easeParameter,
                                        settings->ease};
        // An appended frame leaves the running one's end in force.
        if (!append || std::isnan(Animation::getValue(m_widget, bit)))
            m_targets[property] = !std::isnan(end)     ? end
                                  : !std::isnan(start) ? start
                                                       : m_widget->getAnimatedValue(bit);
        Animation::start(m_widget, bit, start, {frame}, append);
        return;
    }
    Animation::stop(m_widget, bit, false);
    m_widget->setAnimatedValue(bit, end);
}

bool WidgetBridge::stopAnimation(const zeq::Request& request) {
    const Variant& arguments = request.request;
    uint32_t property = 0;
    bool present = false;
    const Variant& name = WidgetBridgeValues::member(arguments, "property", &present);
    if (present && !name.isNull()) {
        property = animatableBit(WidgetBridgeValues::text(name));
        if (property == 0) {
            missingArgumentAt(StopAnimation, "property");
            return false;
        }
    }
    bool ok = false;
    const bool end = WidgetBridgeValues::member(arguments, "end").boolValue(&ok, true);
    base::ScopedMutex lock(Widget::mutex());
    Animation::stop(m_widget, static_cast<int>(property), ok ? end : true);
    return true;
}

void WidgetBridge::animationFinished(uint32_t property, float fps) {
    // Render properties collected while the widget moved go out first.
    m_pendingChanges.fetch_and(~property);
    sendRenderProperties();
    Variant data;
    if (!std::isnan(fps)) data["fps"] = static_cast<double>(fps);
    data["value"] = static_cast<double>(m_widget->getAnimatedValue(static_cast<int>(property)));
    data["property"] = animatablePropertyName(property);
    sendEvent("animationFinished", std::move(data), static_cast<int64_t>(base::Time::monoMS()));
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

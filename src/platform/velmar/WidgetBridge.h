#ifndef QUORVEX_VELMAR_WIDGETBRIDGE_H
#define QUORVEX_VELMAR_WIDGETBRIDGE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "VelmarBaseBridge.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

class ImageBridge;
class VelmarBridge;

// The script object of one widget ("widget" and the id): its geometry,
// layout, text, text style, colours and flags. Reads and writes run on the
// animation thread between frames; values that do not convert never fail
// a write but fall back to each property's default. The object keeps its
// widget alive.
class WidgetBridge : public VelmarBaseBridge {
public:
    enum Property {
        Animations = 0,
        BackgroundColor,
        Cache,
        Clip,
        DrawOrder,
        Erase,
        Height,
        Layout,
        LayoutSpacing,
        LayoutStretch,
        MaxHeight,
        MaxWidth,
        MinHeight,
        MinWidth,
        Name,
        Opacity,
        Opaque,
        Padding,
        Parent,
        RenderHeight,
        RenderTextCursorPosition,
        RenderTextFirstLine,
        RenderTextLines,
        RenderWidth,
        RenderX,
        RenderY,
        Scale,
        SmoothScale,
        Text,
        TextCursorPosition,
        TextFirstLine,
        TextStyle,
        TransformOriginX,
        TransformOriginY,
        Visible,
        Width,
        X,
        Y,
        PropertyCount
    };

    enum Method { Animate = 0, Destroy, Dump, Grab, StopAnimation };

    static const PropertyInfo propertyTable[];
    static const MethodInfo methodTable[];

    // One default animation: how a plain write of the property moves.
    struct AnimationInfo {
        int32_t ease = 1;
        float easeParameter = 0.0f;
        int32_t duration = 0;
    };

    // Follows the widget for its object. The widget keeps its listeners
    // weakly and the object keeps this one; it reaches the object only
    // weakly, so reports about a widget whose object is gone do nothing.
    class WidgetListener : public Widget::Listener {
    public:
        explicit WidgetListener(const std::weak_ptr<WidgetBridge>& object) : m_object(object) {}
        void animationFinished(uint32_t properties, float fps) override;
        void propertiesChanged(uint32_t properties) override;

    private:
        const std::weak_ptr<WidgetBridge> m_object;
    };

    WidgetBridge(const std::string& name, const std::shared_ptr<Widget>& widget);
    ~WidgetBridge() override;

    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    // Empty: widget values are read one by one.
    base::Variant::StringMap propertyMap(bool recursive) override;
    // Everything but construct requests and "destroy".
    bool needsAnimationSync(const zeq::Request& request) override;

    const std::shared_ptr<Widget>& widget() const { return m_widget; }

    // Methods (WidgetBridgeMethods.cpp).
    bool invoke(int method, const zeq::Request& request) override;
    // "image" and "backgroundImage": the image object, made on first use.
    std::shared_ptr<zeq::ZvObject> construct(const zeq::Request& request) override;
    // Once, right after construction: the widget reports to this object.
    void registerListener();
    // An "image" or "backgroundImage" entry of a widget description.
    void constructImage(const std::string& name, const base::Variant& value);
    // The image object of that kind, made and attached below this object on
    // first use, with the data map's image properties applied ("alignment"
    // sets both alignments). None when the widget has no such image.
    std::shared_ptr<ImageBridge> imageBridge(bool background, const base::Variant& data);
    // Every property by name, the images' properties, the id and, with
    // recurse, the children that have objects.
    base::Variant dumpVariant(bool recurse);
    // The widget's change report: image events at once, render properties
    // batched for the UI loop (held while the widget animates).
    void propertiesChanged(uint32_t properties);
    // Makes sure the pending batch will send this object's changes.
    void queuePropertiesSend();
    // One property update with the changed render properties, now.
    void sendRenderProperties();
    // Change bits reported and not yet sent.
    uint32_t pendingChanges() const { return m_pendingChanges.load(); }

    // Animation (WidgetBridgeAnimation.cpp).
    // "animate": a default animation for a property (duration 0 removes it
    // and makes a running animation jump to its end).
    bool setAnimation(const base::Variant& arguments);
    // A script write of x, y, width, height, scale or opacity (by bit).
    void setAnimatableProperty(uint32_t property, const base::Variant& value);
    // The one place a value reaches the widget or the engine: animated with
    // settings while animations are on, else set at once.
    void setAnimatedValue(uint32_t property, float end, float start, const AnimationInfo* settings,
                          bool append);
    // "stopAnimation".
    bool stopAnimation(const zeq::Request& request);
    // An animation of the widget ended or was stopped: the held render
    // properties, then "animationFinished".
    void animationFinished(uint32_t property, float fps);
    // False when the property has no default animation.
    bool defaultAnimation(uint32_t property, AnimationInfo* info);
    // Off while a description is applied at creation: values then never
    // animate.
    void setAnimationsEnabled(bool on) { m_animationsEnabled.store(on); }
    bool animationsEnabled() const { return m_animationsEnabled.load(); }
    // "x", "y", "width", "height", "scale", "opacity"; empty for other bits.
    static std::string animatablePropertyName(uint32_t property);
    // An "ease" value: a curve name, or a number for "velocity" with it as
    // the parameter; anything else linear.
    static AnimationInfo easing(const base::Variant& ease);

private:
    // x, y, width, height, scale and opacity by property index.
    void setAnimatable(int property, const base::Variant& value);
    // The "animations" property.
    base::Variant animationsValue();
    void setAnimations(const base::Variant& value);
    // One key frame of an "animate" value.
    void applyKeyFrame(uint32_t property, const base::Variant& frame);
    // Where a key frame without an explicit start begins from when another
    // widget's value is named ("relative").
    float relativeStart(uint32_t property, const base::Variant& start);
    // The value the property's running animation heads for; NaN when none
    // runs. Widget mutex held.
    float targetValue(uint32_t property);
    bool destroy();
    bool dump(const zeq::Request& request);
    bool grab(const zeq::Request& request);
    // The main UI object that keeps this object in its widget map.
    static std::shared_ptr<VelmarBridge> owner();

    const std::shared_ptr<Widget> m_widget;
    std::atomic<bool> m_animationsEnabled{true};
    // Set by the reporting threads, taken whole by the sender: a change
    // reported while a send takes the bits stays for the next send.
    std::atomic<uint32_t> m_pendingChanges{0};
    std::shared_ptr<WidgetListener> m_listener;
    // Guarded by the widget mutex.
    std::shared_ptr<ImageBridge> m_image;
    std::shared_ptr<ImageBridge> m_backgroundImage;
    std::map<uint32_t, AnimationInfo> m_defaultAnimations;
    // The end value of the last key frame this object handed the engine
    // per property; counts only while the engine still runs one.
    std::map<uint32_t, float> m_targets;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif

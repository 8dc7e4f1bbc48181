#ifndef QUORVEX_VELMAR_WIDGETBRIDGE_H
#define QUORVEX_VELMAR_WIDGETBRIDGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "VelmarBaseBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

class Widget;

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

    static const PropertyInfo propertyTable[];

    WidgetBridge(const std::string& name, const std::shared_ptr<Widget>& widget);
    ~WidgetBridge() override;

    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    // Empty: widget values are read one by one.
    base::Variant::StringMap propertyMap(bool recursive) override;
    // Everything but construct requests and "destroy".
    bool needsAnimationSync(const zeq::Request& request) override;

    const std::shared_ptr<Widget>& widget() const { return m_widget; }

private:
    // x, y, width, height, scale and opacity: applied at once.
    void setAnimatable(int property, const base::Variant& value);

    const std::shared_ptr<Widget> m_widget;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif

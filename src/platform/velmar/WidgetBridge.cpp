#include "WidgetBridge.h"

#include <cmath>

#include "DebugFlags.h"
#include "Log.h"
#include "ScreenBridge.h"
#include "Style.h"
#include "TextLayout.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "Widget.h"
#include "WidgetBridgeValues.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;
using Values = WidgetBridgeValues;

namespace {

// An integer, or null for the value that means "none".
Variant integerOrNull(int32_t value, int32_t none) {
    return value == none ? Variant() : Variant(value);
}

std::shared_ptr<Widget> widgetById(int32_t id) {
    VelmarApplication* application = VelmarApplication::instance();
    return ScreenBridge::widgetById(application ? application->screen() : nullptr, id);
}

}  // namespace

const zeq::ZvObject::PropertyInfo WidgetBridge::propertyTable[] = {
    {"animations", ReadWrite},
    {"backgroundColor", ReadWrite},
    {"cache", ReadWrite},
    {"clip", ReadWrite},
    {"drawOrder", ReadWrite},
    {"erase", ReadWrite},
    {"height", ReadWrite},
    {"layout", ReadWrite},
    {"layoutSpacing", ReadWrite},
    {"layoutStretch", ReadWrite},
    {"maxHeight", ReadWrite},
    {"maxWidth", ReadWrite},
    {"minHeight", ReadWrite},
    {"minWidth", ReadWrite},
    {"name", ReadWrite},
    {"opacity", ReadWrite},
    {"opaque", ReadWrite},
    {"padding", ReadWrite},
    {"parent", ReadWrite},
    {"renderHeight", ReadOnly},
    {"renderTextCursorPosition", ReadOnly},
    {"renderTextFirstLine", ReadOnly},
    {"renderTextLines", ReadOnly},
    {"renderWidth", ReadOnly},
    {"renderX", ReadOnly},
    {"renderY", ReadOnly},
    {"scale", ReadWrite},
    {"smoothScale", ReadWrite},
    {"text", ReadWrite},
    {"textCursorPosition", ReadWrite},
    {"textFirstLine", ReadWrite},
    {"textStyle", ReadWrite},
    {"transformOriginX", ReadWrite},
    {"transformOriginY", ReadWrite},
    {"visible", ReadWrite},
    {"width", ReadWrite},
    {"x", ReadWrite},
    {"y", ReadWrite},
    {nullptr, 0},
};

WidgetBridge::WidgetBridge(const std::string& name, const std::shared_ptr<Widget>& widget)
    : VelmarBaseBridge(name, propertyTable, methodTable), m_widget(widget) {}

WidgetBridge::~WidgetBridge() = default;

Variant::StringMap WidgetBridge::propertyMap(bool) {
    return Variant::StringMap();
}

bool WidgetBridge::needsAnimationSync(const zeq::Request& request) {
    if (request.type == zeq::MessageType::Constructor) return false;
    return !(request.type == zeq::MessageType::Method && request.memberText("method") == "destroy");
}

bool WidgetBridge::getProperty(int property, Variant* value) {
    Widget& widget = *m_widget;
    switch (property) {
        case Animations:
            *value = animationsValue();
            return true;
        case BackgroundColor:
            *value = Values::colorValue(widget.backgroundColor());
            return true;
        case Cache:
            *value = Variant();
            return true;
        case Clip:
            *value = (widget.flags() & Widget::FlagClip) != 0;
            return true;
        case DrawOrder:
            *value = static_cast<int>(static_cast<uint16_t>(widget.drawOrder()));
            return true;
        case Erase:
            *value = (widget.flags() & Widget::FlagErase) != 0;
            return true;
        case Height:
            *value = integerOrNull(widget.height(), Widget::kUnset);
            return true;
        case Width:
            *value = integerOrNull(widget.width(), Widget::kUnset);
            return true;
        case X:
            *value = integerOrNull(widget.x(), Widget::kUnset);
            return true;
        case Y:
            *value = integerOrNull(widget.y(), Widget::kUnset);
            return true;
        case Layout: {
            const uint8_t kind = widget.layoutKind();
            if (kind == Widget::LayoutNone || widget.children().empty()) {
                *value = Variant();
                return true;
            }
            Variant layout;
            layout["layout"] = Values::layoutWord(kind);
            layout["align"] = Values::alignmentWords(widget.layoutAlignment());
            *value = std::move(layout);
            return true;
        }
        case LayoutSpacing:
            *value = static_cast<int>(static_cast<uint16_t>(widget.layoutSpacing()));
            return true;
        case LayoutStretch:
            *value = static_cast<int>(widget.layoutStretch());
            return true;
        case MaxHeight:
            *value = integerOrNull(widget.maxHeight(), Widget::kUnset);
            return true;
        case MaxWidth:
            *value = integerOrNull(widget.maxWidth(), Widget::kUnset);
            return true;
        case MinHeight:
            *value = integerOrNull(widget.minHeight(), 0);
            return true;
        case MinWidth:
            *value = integerOrNull(widget.minWidth(), 0);
            return true;
        case Name:
            *value = widget.name();
            return true;
        case Opacity:
            *value = static_cast<double>(widget.opacity());
            return true;
        case Scale:
            *value = static_cast<double>(widget.scale());
            return true;
        case Opaque:
            *value = (widget.flags() & Widget::FlagOpaque) != 0;
            return true;
        case SmoothScale:
            *value = (widget.flags() & Widget::FlagSmoothScale) != 0;
            return true;
        case Visible:
            *value = widget.isVisible();
            return true;
        case Padding: {
            Variant padding;
            padding["top"] = static_cast<int>(static_cast<uint16_t>(widget.paddingTop()));
            padding["left"] = static_cast<int>(static_cast<uint16_t>(widget.paddingLeft()));
            padding["bottom"] = static_cast<int>(static_cast<uint16_t>(widget.paddingBottom()));
            padding["right"] = static_cast<int>(static_cast<uint16_t>(widget.paddingRight()));
            *value = std::move(padding);
            return true;
        }
        case Parent: {
            const std::shared_ptr<Widget> parent = widget.getParent();
            *value = parent ? Variant(parent->id()) : Variant();
            return true;
        }
        case RenderX:
        case RenderY:
        case RenderWidth:
        case RenderHeight: {
            const Rect rect = widget.getRenderRect();
            const int32_t part = property == RenderX       ? rect.x
                                 : property == RenderY     ? rect.y
                                 : property == RenderWidth ? rect.width
                                                           : rect.height;
            *value = integerOrNull(part, Widget::kUnset);
            return true;
        }
        case RenderTextCursorPosition:
            *value = integerOrNull(widget.renderTextCursorPosition(), Widget::kUnset);
            return true;
        case RenderTextFirstLine: {
            const std::shared_ptr<TextLayout> layout = widget.currentTextLayout();
            *value = layout ? layout->firstLine : 0;
            return true;
        }
        case RenderTextLines: {
            const std::shared_ptr<TextLayout> layout = widget.currentTextLayout();
            *value = layout ? static_cast<int>(layout->lines.size()) : 0;
            return true;
        }
        case Text:
            *value = widget.text();
            return true;
        case TextCursorPosition:
            *value = integerOrNull(widget.textCursorPosition(), Widget::kUnset);
            return true;
        case TextFirstLine:
            *value = widget.textFirstLine();
            return true;
        case TextStyle: {
            const std::shared_ptr<Style> style = std::dynamic_pointer_cast<Style>(widget.textStyle());
            *value = Values::textStyleValue(style ? *style : *Style::defaultStyle());
            return true;
        }
        case TransformOriginX:
            *value = widget.transformOriginX();
            return true;
        case TransformOriginY:
            *value = widget.transformOriginY();
            return true;
        default:
            return false;
    }
}

void WidgetBridge::setAnimatable(int property, const Variant& value) {
    const uint32_t bit = property == X        ? Widget::PropertyX
                         : property == Y      ? Widget::PropertyY
                         : property == Width  ? Widget::PropertyWidth
                         : property == Height ? Widget::PropertyHeight
                         : property == Scale  ? Widget::PropertyScale
                                              : Widget::PropertyOpacity;
    setAnimatableProperty(bit, value);
}

bool WidgetBridge::setProperty(int property, const Variant& value) {
    Widget& widget = *m_widget;
    if (DebugFlags::debugWidgetProperties)
        base::Log::error(TRACE_LOG, "[%s:%d]: %s (%s->%s)", "setProperty", 853, widget.dump(false).c_str(),
                         property >= 0 && property < PropertyCount ? propertyTable[property].name : "",
                         value.toString().c_str());
    // Boolean properties keep their state when the value does not convert.
    auto setFlag = [&value](void (Widget::*setter)(bool), Widget& target) {
        bool ok = false;
        const bool on = value.boolValue(&ok);
        if (ok) (target.*setter)(on);
    };
    switch (property) {
        case Animations:
            setAnimations(value);
            return true;
        case BackgroundColor:
            widget.setBackgroundColor(Values::color(value));
            return true;
        case Cache: {
            if (value.isNull()) {
                widget.setCacheMode(Widget::CacheDefault);
                return true;
            }
            widget.setCacheMode(value.boolValue() ? Widget::CacheOn : Widget::CacheOff);
            return true;
        }
        case Clip:
            setFlag(&Widget::setClip, widget);
            return true;
        case Erase:
            setFlag(&Widget::setErase, widget);
            return true;
        case Opaque:
            setFlag(&Widget::setOpaque, widget);
            return true;
        case SmoothScale:
            setFlag(&Widget::setSmoothScale, widget);
            return true;
        case Visible:
            setFlag(&Widget::setVisible, widget);
            return true;
        case DrawOrder:
            widget.setDrawOrder(static_cast<int16_t>(value.integerValue()));
            return true;
        case Layout:
            if (value.isNull()) {
                widget.setLayout(Widget::LayoutNone);
            } else if (value.type() == Variant::Type::StringMap) {
                const Variant::StringMap& map = value.map();
                const auto kind = map.find("layout");
                if (kind != map.end())
                    widget.setLayout(Values::layoutKind(WidgetBridgeValues::text(kind->second)));
                const auto align = map.find("align");
                if (align != map.end()) widget.setLayoutAlignment(Values::alignment(align->second));
            } else {
                widget.setLayout(Values::layoutKind(WidgetBridgeValues::text(value)));
            }
            return true;
        case LayoutSpacing:
            widget.setLayoutSpacing(static_cast<int16_t>(value.integerValue()));
            return true;
        case LayoutStretch:
            widget.setLayoutStretch(static_cast<int16_t>(value.integerValue()));
            return true;
        case MaxHeight:
        case MaxWidth: {
            const int32_t limit = value.integerValue(nullptr, Widget::kUnset);
            if (property == MaxWidth)
                widget.setMaxSize(limit, widget.maxHeight());
            else
                widget.setMaxSize(widget.maxWidth(), limit);
            return true;
        }
        case MinHeight:
        case MinWidth: {
            const int32_t limit = value.integerValue();
            if (property == MinWidth)
                widget.setMinSize(limit, widget.minHeight());
            else
                widget.setMinSize(widget.minWidth(), limit);
            return true;
        }
        case Name:
            widget.setName(WidgetBridgeValues::text(value));
            return true;
        case Height:
        case Width:
        case X:
        case Y:
        case Opacity:
        case Scale:
            setAnimatable(property, value);
            return true;
        case Padding: {
            const Values::Padding padding = Values::padding(value);
            widget.setPadding(padding.top, padding.left, padding.bottom, padding.right, padding.wrap);
            return true;
        }
        case Parent: {
            const std::shared_ptr<Widget> parent = widgetById(value.integerValue());
            if (parent) {
                parent->addChild(m_widget);
            } else {
                base::ScopedMutex lock(Widget::mutex());
                if (const std::shared_ptr<Widget> current = widget.getParent())
                    current->removeChild(m_widget);
            }
            return true;
        }
        case Text:
            widget.setText(WidgetBridgeValues::text(value));
            return true;
        case TextCursorPosition: {
            if (value.type() == Variant::Type::StringMap) {
                const int32_t lines = value.mapInt("lines");
                const int32_t columns = value.mapInt("columns");
                base::ScopedMutex lock(Widget::mutex());
                const std::shared_ptr<TextLayout> layout = widget.currentTextLayout();
                const int32_t from = widget.textCursorPosition();
                if (layout) widget.setTextCursorPosition(layout->moveCursor(from, lines, columns));
                return true;
            }
            bool ok = false;
            const int32_t position = value.integerValue(&ok);
            base::ScopedMutex lock(Widget::mutex());
            widget.setTextCursorPosition(ok ? position : Widget::kUnset);
            return true;
        }
        case TextFirstLine:
            widget.setTextFirstLine(value.integerValue());
            return true;
        case TextStyle:
            widget.setTextStyle(Values::textStyle(value));
            return true;
        case TransformOriginX:
            widget.setTransformOrigin(value.integerValue(), widget.transformOriginY());
            return true;
        case TransformOriginY:
            widget.setTransformOrigin(widget.transformOriginX(), value.integerValue());
            return true;
        default:
            return false;
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

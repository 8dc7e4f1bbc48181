// The property setters: each stores its value under the widget mutex,
// marks what must be laid out or drawn again, and reports the change to
// the listeners once its own lock scope has ended.
#include <cmath>

#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

constexpr int LayoutAll = Widget::LayoutSelf | Widget::LayoutParent | Widget::LayoutChildren;

bool nearlyEqual(float a, float b) {
    return std::fabs(a - b) <= 0.00001f * std::max(std::fabs(a), std::fabs(b));
}

// Nearest integer, halves away from zero; out-of-range values saturate
// below the unset mark so that a number never reads as "unset".
int32_t roundedCoordinate(float value) {
    const double rounded = std::round(double(value));
    if (rounded >= double(Widget::kUnset)) return Widget::kUnset - 1;
    if (rounded <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(rounded);
}

}  // namespace

float Widget::getAnimatedValue(int property) const {
    base::ScopedMutex lock(mutex());
    // Widgets are never const objects: reading a size by content may bring
    // the render rectangle up to date first.
    auto* self = const_cast<Widget*>(this);
    auto coordinate = [self](int32_t value, int32_t Rect::*rendered) {
        if (value != kUnset) return float(value);
        self->updateRenderRect();
        return float(self->m_renderRect.*rendered);
    };
    switch (uint32_t(property)) {
        case PropertyX:
            return coordinate(m_x, &Rect::x);
        case PropertyY:
            return coordinate(m_y, &Rect::y);
        case PropertyWidth:
            return coordinate(m_width, &Rect::width);
        case PropertyHeight:
            return coordinate(m_height, &Rect::height);
        case PropertyScale:
            return m_scale;
        case PropertyOpacity:
            return m_opacity;
        default:
            return 0.0f;
    }
}

bool Widget::setAnimatedValue(int property, float value) {
    base::ScopedMutex lock(mutex());
    const int32_t coordinate = std::isnan(value) ? kUnset : roundedCoordinate(value);
    const float factor = std::isnan(value) ? 1.0f : value;
    switch (uint32_t(property)) {
        case PropertyX:
            setX(coordinate);
            return true;
        case PropertyY:
            setY(coordinate);
            return true;
        case PropertyWidth:
            setWidth(coordinate);
            return true;
        case PropertyHeight:
            setHeight(coordinate);
            return true;
        case PropertyScale:
            setScale(factor);
            return true;
        case PropertyOpacity:
            setOpacity(factor);
            return true;
        default:
            return false;
    }
}

int Widget::opacityCacheMode() {
    base::ScopedMutex lock(mutex());
    if (m_cacheMode == CacheOff) return CacheOff;
    if (!testFlag(FlagVisible) || m_opacity == 0.0f) return CacheOff;
    if (!isOne(m_opacity)) return m_descendantsWithContent != 0 ? CacheOn : CacheOff;
    if (cachingAnimations() && (m_animatingProperties != 0 || testFlag(FlagHasAnimations)))
        return m_descendantsWithContent != 0 ? CacheOn : CacheOff;
    return CacheOff;
}

int Widget::effectiveCacheMode() {
    base::ScopedMutex lock(mutex());
    if (m_cacheMode == CacheOn) return CacheOn;
    if (!isOne(m_scale) && (m_contentMask != 0 || m_descendantsWithContent != 0)) return CacheOn;
    return opacityCacheMode();
}

bool Widget::countsAsCached() {
    return effectiveCacheMode() == CacheOn;
}

void Widget::setPositionCoordinate(int32_t Widget::*field, int32_t value, uint32_t bit) {
    {
        base::ScopedMutex lock(mutex());
        if (this->*field == value) return;
        needsRender();
        this->*field = value;
        needsLayout(LayoutAll);
        if (countsAsCached())
            needsRender();
        else
            needsRenderRect(Rect());
    }
    propertiesChanged(bit);
}

void Widget::setSizeCoordinate(int32_t Widget::*field, int32_t value, uint32_t bit) {
    {
        base::ScopedMutex lock(mutex());
        if (this->*field == value) return;
        needsRender();
        this->*field = value;
        needsLayout(LayoutAll);
        needsRenderRect(Rect());
    }
    propertiesChanged(bit);
}

void Widget::setX(int32_t x) {
    setPositionCoordinate(&Widget::m_x, x, PropertyX);
}
void Widget::setY(int32_t y) {
    setPositionCoordinate(&Widget::m_y, y, PropertyY);
}
void Widget::setWidth(int32_t width) {
    setSizeCoordinate(&Widget::m_width, width, PropertyWidth);
}
void Widget::setHeight(int32_t height) {
    setSizeCoordinate(&Widget::m_height, height, PropertyHeight);
}

void Widget::setRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    uint32_t report = 0;
    {
        base::ScopedMutex lock(mutex());
        uint32_t changed = 0;
        if (m_x != x) changed |= PropertyX;
        if (m_y != y) changed |= PropertyY;
        if (m_width != width) changed |= PropertyWidth;
        if (m_height != height) changed |= PropertyHeight;
        if (changed == 0) return;
        report = changed & ~m_animatingProperties;
        needsRender();
        m_x = x;
        m_y = y;
        m_width = width;
        m_height = height;
        if (changed & (PropertyWidth | PropertyHeight)) {
            needsLayout(LayoutAll);
            needsRenderRect(Rect());
        } else if (report != 0) {
            needsLayout(LayoutAll);
            needsRender();
        }
    }
    if (report != 0) propertiesChanged(report);
}

void Widget::setScale(float scale) {
    {
        base::ScopedMutex lock(mutex());
        if (m_scale == scale) return;
        needsRender();
        m_scale = scale;
        needsLayout(LayoutAll);
        needsRenderRect(Rect());
    }
    propertiesChanged(PropertyScale);
}

void Widget::setOpacity(float opacity) {
    {
        base::ScopedMutex lock(mutex());
        if (nearlyEqual(m_opacity, opacity)) return;
        // About to vanish: the area it covers now must be drawn without it.
        if (std::fabs(opacity) <= 0.00001f) needsRender();
        m_opacity = opacity;
        if (countsAsCached())
            needsRender();
        else
            needsRenderRect(Rect());
    }
    propertiesChanged(PropertyOpacity);
}

void Widget::setVisible(bool visible) {
    bool changed = false;
    {
        base::ScopedMutex lock(mutex());
        if (testFlag(FlagVisible) != visible) {
            changed = true;
            needsRender();
            setFlag(FlagVisible, visible);
            needsLayout(LayoutAll);
            needsRenderRect(Rect());
        }
        if (!visible) stopAnimations();
    }
    if (changed) propertiesChanged(PropertyVisible);
}

void Widget::setTransformOrigin(int32_t x, int32_t y) {
    uint32_t report = 0;
    {
        base::ScopedMutex lock(mutex());
        if (m_transformOriginX != x) report |= PropertyTransformOriginX;
        if (m_transformOriginY != y) report |= PropertyTransformOriginY;
        if (report == 0) return;
        needsRender();
        m_transformOriginX = x;
        m_transformOriginY = y;
        needsLayout(LayoutAll);
        needsRenderRect(Rect());
    }
    propertiesChanged(report);
}

void Widget::setMinSize(int32_t width, int32_t height) {
    width = std::max(0, width);
    height = std::max(0, height);
    uint32_t report = 0;
    {
        base::ScopedMutex lock(mutex());
        if (m_minWidth != width) report |= PropertyMinWidth;
        if (m_minHeight != height) report |= PropertyMinHeight;
        if (report == 0) return;
        needsRender();
        m_minWidth = width;
        m_minHeight = height;
        needsLayout(LayoutAll);
        needsRenderRect(Rect());
    }
    propertiesChanged(report);
}

void Widget::setMaxSize(int32_t width, int32_t height) {
    uint32_t report = 0;
    {
        base::ScopedMutex lock(mutex());
        if (m_maxWidth != width) report |= PropertyMaxWidth;
        if (m_maxHeight != height) report |= PropertyMaxHeight;
        if (report == 0) return;
        needsRender();
        m_maxWidth = width;
        m_maxHeight = height;
        needsLayout(LayoutAll);
        needsRenderRect(Rect());
    }
    propertiesChanged(report);
}

void Widget::setPadding(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t wrap) {
    base::ScopedMutex lock(mutex());
    needsRender();
    m_paddingTop = top;
    m_paddingLeft = left;
    m_paddingBottom = bottom;
    m_paddingRight = right;
    m_paddingWrap = wrap;
    releaseTextSurface();
    needsLayout(LayoutAll);
    needsRenderRect(Rect());
}

void Widget::setLayout(uint8_t kind) {
    kind &= 0x3;
    {
        base::ScopedMutex lock(mutex());
        if (m_layoutKind == kind) return;
        needsRender();
        layoutChanged(LayoutAll);
        m_layoutKind = kind;
        layoutChanged(LayoutAll);
        needsRenderRect(Rect());
    }
    propertiesChanged(PropertyLayout);
}

void Widget::setLayoutAlignment(uint8_t alignment) {
    base::ScopedMutex lock(mutex());
    m_layoutAlignment = alignment;
    layoutChanged(LayoutAll);
    needsRenderRect(Rect());
}

void Widget::setLayoutStretch(int16_t stretch) {
    base::ScopedMutex lock(mutex());
    needsRender();
    m_layoutStretch = stretch;
    needsLayout(LayoutAll);
    needsRenderRect(Rect());
}

void Widget::setLayoutSpacing(int16_t spacing) {
    base::ScopedMutex lock(mutex());
    m_layoutSpacing = spacing;
    needsRender();
    needsLayout(LayoutAll);
    needsRenderRect(Rect());
}

void Widget::setDrawOrder(int16_t drawOrder) {
    base::ScopedMutex lock(mutex());
    if (m_drawOrder == drawOrder) return;
    const int16_t old = m_drawOrder;
    m_drawOrder = drawOrder;
    if (const auto parent = m_parent.lock()) {
        if (old == 0 && drawOrder != 0) ++parent->m_nonZeroDrawOrderChildren;
        if (drawOrder == 0 && old != 0) --parent->m_nonZeroDrawOrderChildren;
        if (parent->m_nonZeroDrawOrderChildren != 0) parent->setFlag(FlagDrawOrderDirty, true);
        parent->updateDrawList();
    }
    needsRender();
}

// A flag whose change redraws the whole widget (after redrawing its old
// area first when oldArea is set) and reports the given bits.
void Widget::changeFlag(uint16_t flag, bool on, bool oldArea, uint32_t report) {
    {
        base::ScopedMutex lock(mutex());
        if (testFlag(flag) == on) return;
        if (oldArea) needsRender();
        setFlag(flag, on);
        needsRenderRect(Rect());
    }
    if (report != 0) propertiesChanged(report);
}

void Widget::setClip(bool clip) {
    changeFlag(FlagClip, clip, true, 0);
}
void Widget::setOpaque(bool opaque) {
    changeFlag(FlagOpaque, opaque, false, 0);
}
void Widget::setErase(bool erase) {
    changeFlag(FlagErase, erase, false, PropertyErase);
}
void Widget::setSmoothScale(bool smooth) {
    changeFlag(FlagSmoothScale, smooth, false, PropertySmoothScale);
}

void Widget::setBackgroundColor(const Color& color) {
    {
        base::ScopedMutex lock(mutex());
        const Color& old = m_backgroundColor;
        if (old.r == color.r && old.g == color.g && old.b == color.b && old.a == color.a) return;
        m_backgroundColor = color;
        needsRenderRect(Rect());
    }
    propertiesChanged(PropertyBackgroundColor);
}

void Widget::setCacheMode(uint8_t mode) {
    base::ScopedMutex lock(mutex());
    m_cacheMode = mode & 0x3;
}

void Widget::setHasAnimations(bool has) {
    base::ScopedMutex lock(mutex());
    setFlag(FlagHasAnimations, has);
}

void Widget::setText(const std::string& text) {
    {
        base::ScopedMutex lock(mutex());
        if (m_text == text) return;
        needsRender();
        m_text = text;
        releaseTextSurface();
        releaseTextLayout();
        resetTextCursor(false);
        needsLayout(LayoutAll);
        needsRenderRect(Rect());
    }
    propertiesChanged(PropertyText);
}

void Widget::setName(const std::string& name) {
    base::ScopedMutex lock(mutex());
    m_name = name;
}

uint16_t Widget::flags() const {
    base::ScopedMutex lock(mutex());
    return m_flags;
}

#define ZV_WIDGET_GETTER(type, name, field) \
    type Widget::name() const {             \
        base::ScopedMutex lock(mutex());    \
        return field;                       \
    }
ZV_WIDGET_GETTER(bool, isVisible, testFlag(FlagVisible))
ZV_WIDGET_GETTER(int32_t, x, m_x)
ZV_WIDGET_GETTER(int32_t, y, m_y)
ZV_WIDGET_GETTER(int32_t, width, m_width)
ZV_WIDGET_GETTER(int32_t, height, m_height)
ZV_WIDGET_GETTER(int32_t, minWidth, m_minWidth)
ZV_WIDGET_GETTER(int32_t, minHeight, m_minHeight)
ZV_WIDGET_GETTER(int32_t, maxWidth, m_maxWidth)
ZV_WIDGET_GETTER(int32_t, maxHeight, m_maxHeight)
ZV_WIDGET_GETTER(float, scale, m_scale)
ZV_WIDGET_GETTER(float, opacity, m_opacity)
ZV_WIDGET_GETTER(int32_t, transformOriginX, m_transformOriginX)
ZV_WIDGET_GETTER(int32_t, transformOriginY, m_transformOriginY)
ZV_WIDGET_GETTER(int16_t, drawOrder, m_drawOrder)
ZV_WIDGET_GETTER(Color, backgroundColor, m_backgroundColor)
ZV_WIDGET_GETTER(uint8_t, cacheMode, m_cacheMode)
ZV_WIDGET_GETTER(uint8_t, layoutKind, m_layoutKind)
ZV_WIDGET_GETTER(uint8_t, layoutAlignment, m_layoutAlignment)
ZV_WIDGET_GETTER(int16_t, layoutStretch, m_layoutStretch)
ZV_WIDGET_GETTER(int16_t, layoutSpacing, m_layoutSpacing)
ZV_WIDGET_GETTER(int16_t, paddingLeft, m_paddingLeft)
ZV_WIDGET_GETTER(int16_t, paddingRight, m_paddingRight)
ZV_WIDGET_GETTER(int16_t, paddingTop, m_paddingTop)
ZV_WIDGET_GETTER(int16_t, paddingBottom, m_paddingBottom)
ZV_WIDGET_GETTER(int16_t, paddingWrap, m_paddingWrap)
ZV_WIDGET_GETTER(std::string, text, m_text)
ZV_WIDGET_GETTER(std::string, name, m_name)
ZV_WIDGET_GETTER(uint32_t, animatingProperties, m_animatingProperties)
ZV_WIDGET_GETTER(uint32_t, contentMask, m_contentMask)
ZV_WIDGET_GETTER(Rect, dirtyRect, m_dirtyRect)
ZV_WIDGET_GETTER(int32_t, descendantsWithContent, m_descendantsWithContent)
ZV_WIDGET_GETTER(int32_t, dirtyDescendants, m_dirtyDescendants)
ZV_WIDGET_GETTER(int32_t, nonZeroDrawOrderChildren, m_nonZeroDrawOrderChildren)
ZV_WIDGET_GETTER(Rect, renderRect, m_renderRect)
#undef ZV_WIDGET_GETTER

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

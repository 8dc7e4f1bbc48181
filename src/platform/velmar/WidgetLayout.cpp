// Horizontal, vertical and wrapping layout of a widget's children. Lazy:
// setters only raise layoutDirty; the render pass lays out the widgets
// whose flag is raised, with the widget mutex held for the whole walk.
#include <cmath>
#include <vector>

#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// Width and height of a box that has not been measured yet.
constexpr float kNotMeasured = 2147483648.0f;
// Stretching ends long before this; the bound only keeps odd stretch
// factors (negative ones) from spinning.
constexpr int kMaxStretchRounds = 10000;

// Truncates toward zero, saturating instead of overflowing.
int32_t toInt(double value) {
    if (!(value > double(INT32_MIN))) return std::isnan(value) ? 0 : INT32_MIN;
    if (value >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(value);
}

// The minimum wins over the maximum here; unset limits do nothing.
int32_t clampMinimumWins(int32_t value, int32_t minimum, int32_t maximum) {
    if (maximum != Widget::kUnset && value > maximum) value = maximum;
    if (minimum != Widget::kUnset && value < minimum) value = minimum;
    return value;
}

float clampLength(float value, int32_t minimum, int32_t maximum) {
    if (minimum != Widget::kUnset && float(minimum) > value) return float(minimum);
    if (maximum != Widget::kUnset && float(maximum) < value) return float(maximum);
    return value;
}

}  // namespace

int Widget::layout(bool force, Size size) {
    base::ScopedMutex lock(mutex());
    bool due = false;
    if (force || testFlag(FlagLayoutDirty)) {
        setFlag(FlagLayoutDirty, false);
        due = true;
    }
    if (m_contentMask == 0 && m_descendantsWithContent == 0) return 0;

    int own = 0;
    bool childrenAtRenderSize = false;
    if (m_layoutKind == LayoutNone) {
        childrenAtRenderSize = false;
    } else if (m_children.empty()) {
        return 0;
    } else {
        childrenAtRenderSize = true;
        if (due) {
            layoutChildren(size);
            own = 1;
        }
    }

    int laidOut = 0;
    const auto children = m_children;
    for (const auto& child : children) {
        const Size childSize = childrenAtRenderSize
                                   ? Size{child->m_renderRect.width, child->m_renderRect.height}
                                   : Size{Widget::kUnset, Widget::kUnset};
        laidOut += child->layout(force, childSize);
    }
    const int result = own + laidOut;

    if (result != 0 && m_layoutKind == LayoutNone) {
        const auto parent = getParent();
        if (isLaidChild() && parent && parent->m_layoutKind != LayoutNone && !parent->m_children.empty())
            return result;
        if (m_width == Widget::kUnset || m_height == Widget::kUnset) needsLayout(LayoutSelf);
    }
    return result;
}

// Places the laid children and sizes this widget from them.
void Widget::layoutChildren(Size size) {
    struct WidgetBox {
        int32_t x = 0;
        int32_t y = 0;
        float width = kNotMeasured;
        float height = kNotMeasured;
        int32_t stretch = 0;
        // The part of the measured length that counts against the share.
        float credit = 0.0f;
        std::shared_ptr<Widget> widget;
    };
    const bool vertical = m_layoutKind == LayoutVertical;
    const bool horizontal = m_layoutKind == LayoutHorizontal;
    const bool wrapping = m_layoutKind == LayoutWrapping;

    // Available size.
    const Rect oldRect = m_renderRect;
    int32_t availableWidth = size.width != Widget::kUnset ? size.width : m_width;
    int32_t availableHeight = size.height != Widget::kUnset ? size.height : m_height;
    if (availableWidth == Widget::kUnset) {
        const Size content = contentSize(Widget::kUnset, Widget::kUnset);
        availableWidth = content.width;
        if (availableHeight == Widget::kUnset) availableHeight = content.height;
    } else if (availableHeight == Widget::kUnset) {
        availableHeight = contentSize(availableWidth, Widget::kUnset).height;
    }

    // Boxes.
    std::vector<WidgetBox> boxes;
    boxes.reserve(m_children.size());
    float used = vertical ? float(m_paddingTop + m_paddingBottom) : float(m_paddingLeft + m_paddingRight);
    for (const auto& child : m_children) {
        if (!child->isLaidChild()) continue;
        if (!boxes.empty()) used += float(child->m_layoutSpacing);
        WidgetBox box;
        box.widget = child;
        boxes.push_back(std::move(box));
    }

    // Measuring: children whose length along the main axis is free are
    // measured last and share what the others left.
    int deferred = 0;
    int32_t totalStretch = 0;
    auto measure = [&](WidgetBox& box) {
        Widget& child = *box.widget;
        if (child.m_width != Widget::kUnset && child.m_height != Widget::kUnset) {
            box.width = float(child.m_width);
            box.height = float(child.m_height);
        } else {
            int32_t widthLimit = child.m_width;
            if (widthLimit == Widget::kUnset) {
                if (vertical) {
                    widthLimit = availableWidth;
                } else {
                    widthLimit = toInt(double(float(availableWidth) - used));
                    if (deferred != 0) widthLimit /= deferred;
                }
            }
            int32_t heightLimit = child.m_height;
            if (heightLimit == Widget::kUnset) {
                if (vertical) {
                    heightLimit = toInt(double(float(availableHeight) - used));
                    if (deferred != 0) heightLimit /= deferred;
                } else {
                    heightLimit = availableHeight;
                }
            }
            const Size content = child.contentSize(widthLimit, heightLimit);
            box.width = float(child.m_width != Widget::kUnset ? child.m_width : content.width);
            box.height = float(child.m_height != Widget::kUnset ? child.m_height : content.height);
        }
        box.width = clampLength(box.width, child.m_minWidth, child.m_maxWidth);
        box.height = clampLength(box.height, child.m_minHeight, child.m_maxHeight);
        if (!isOne(child.m_scale)) {
            box.width *= child.m_scale;
            box.height *= child.m_scale;
        }
        if (horizontal && child.m_width == Widget::kUnset &&
            (child.m_maxWidth == Widget::kUnset || box.width < float(child.m_maxWidth)))
            box.stretch = child.m_layoutStretch;
        if (vertical && child.m_height == Widget::kUnset &&
            (child.m_maxHeight == Widget::kUnset || box.height < float(child.m_maxHeight)))
            box.stretch = child.m_layoutStretch;
        const float length = vertical ? box.height : box.width;
        if (length > 0.0f) {
            used += length;
            if (box.stretch != 0) box.credit = length;
        }
        totalStretch += box.stretch;
        child.m_renderRect = Rect{child.m_x, child.m_y, child.m_width, child.m_height};
    };
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && deferred == 0) break;
        for (auto& box : boxes) {
            if (box.width != kNotMeasured || box.height != kNotMeasured) continue;
            const Widget& child = *box.widget;
            if (pass == 0 && ((!vertical && m_width != Widget::kUnset && child.m_width == Widget::kUnset) ||
                              (vertical && m_height != Widget::kUnset && child.m_height == Widget::kUnset))) {
                ++deferred;
                continue;
            }
            measure(box);
            if (pass == 1) --deferred;
        }
    }

    // Stretch: shares in proportion to the factors, measured lengths
    // counting as part of each share, maximum lengths capping them.
    const int32_t availableLength = vertical ? availableHeight : availableWidth;
    float freeLength = availableLength == Widget::kUnset ? 0.0f : float(availableLength) - used;
    for (int round = 0; round < kMaxStretchRounds && freeLength > 0.0f && totalStretch != 0; ++round) {
        const float unit = freeLength / float(totalStretch);
        float distributed = 0.0f;
        bool tiny = true;
        for (auto& box : boxes) {
            if (box.stretch == 0) continue;
            float share = float(box.stretch) * unit;
            if (std::fabs(share) > 0.00001f) tiny = false;
            if (box.credit != 0.0f) {
                if (share < box.credit) {
                    box.credit -= share;
                    continue;
                }
                share -= box.credit;
                box.credit = 0.0f;
            }
            if (share != 0.0f) {
                float& length = vertical ? box.height : box.width;
                const int32_t maximum = vertical ? box.widget->m_maxHeight : box.widget->m_maxWidth;
                if (maximum != Widget::kUnset && length + share >= float(maximum)) {
                    share = float(maximum) - length;
                    length = float(maximum);
                    box.credit = 0.0f;
                    totalStretch -= box.stretch;
                    box.stretch = 0;
                } else {
                    length += share;
                }
            }
            distributed += share;
        }
        if (tiny) break;
        freeLength -= distributed;
    }

    // Start position; alignment along the main axis only.
    int32_t start;
    int32_t cross;
    if (vertical) {
        start = m_paddingTop;
        cross = m_paddingLeft;
        if (m_layoutAlignment & AlignCenterVertical)
            start = toInt(double(float(m_paddingTop) + freeLength * 0.5f));
        else if (m_layoutAlignment & AlignBottom)
            start = toInt(double(float(m_paddingTop) + freeLength));
    } else {
        start = m_paddingLeft;
        cross = m_paddingTop;
        if (horizontal) {
            if (m_layoutAlignment & AlignCenterHorizontal)
                start = toInt(double(float(m_paddingLeft) + freeLength * 0.5f));
            else if (m_layoutAlignment & AlignRight)
                start = toInt(double(float(m_paddingLeft) + freeLength));
        }
    }

    // Placement.
    int32_t position = start;
    int32_t lineExtent = 0;
    float fractions = 0.0f;
    for (auto& box : boxes) {
        const Widget& child = *box.widget;
        if (position != start) position += child.m_layoutSpacing;
        if (vertical) {
            box.y = position;
            box.x = cross;
            const float whole = std::floor(box.height);
            position += toInt(whole);
            fractions += box.height - whole;
            if (child.m_width == Widget::kUnset)
                box.width = clampLength(float(availableWidth - m_paddingLeft - m_paddingRight),
                                        child.m_minWidth, child.m_maxWidth);
            lineExtent = std::max(lineExtent, toInt(box.width));
            continue;
        }
        box.x = position;
        box.y = cross;
        if (horizontal && child.m_height == Widget::kUnset)
            box.height = clampLength(float(availableHeight - m_paddingTop - m_paddingBottom),
                                     child.m_minHeight, child.m_maxHeight);
        if (wrapping && int64_t(toInt(box.width)) + position > availableWidth) {
            cross += m_paddingWrap + lineExtent;
            position = m_paddingLeft;
            lineExtent = toInt(box.height);
            box.y = cross;
            box.x = m_paddingLeft;
        }
        lineExtent = std::max(lineExtent, toInt(box.height));
        const float whole = std::floor(box.width);
        position += toInt(whole);
        fractions += box.width - whole;
    }

    // The fractions lost to flooring go to the first child that may grow.
    if (!wrapping && freeLength < 1.0f && fractions != 0.0f) {
        const int32_t extra = toInt(std::round(double(fractions)));
        bool grown = false;
        for (auto& box : boxes) {
            if (grown) {
                (vertical ? box.y : box.x) += extra;
                continue;
            }
            float& length = vertical ? box.height : box.width;
            const int32_t maximum = vertical ? box.widget->m_maxHeight : box.widget->m_maxWidth;
            if (maximum == Widget::kUnset || length < float(maximum)) {
                length += float(extra);
                grown = true;
            }
        }
    }

    // Applying.
    for (auto& box : boxes) {
        Widget& child = *box.widget;
        const Rect placed{box.x, box.y, toInt(std::floor(box.width)), toInt(std::floor(box.height))};
        child.setFlag(FlagRenderRectDirty, false);
        const uint32_t changed = renderChanges(child.m_renderRect, placed);
        child.m_renderRect = placed;
        if (changed == 0) continue;
        child.propertiesChanged(changed);
        const uint32_t before = child.m_contentMask;
        child.m_contentMask = child.computeContentMask();
        if (before == 0 && child.m_contentMask != 0)
            addCounts(1, 0);
        else if (before != 0 && child.m_contentMask == 0)
            addCounts(-1, 0);
        child.needsRenderRect(Rect());
        child.updateContentMask();
    }

    // Own rectangle.
    updateRenderRect();
    int32_t ownX = m_x != Widget::kUnset ? m_x : m_renderRect.x;
    int32_t ownY = m_y != Widget::kUnset ? m_y : m_renderRect.y;
    int32_t ownWidth = m_width;
    int32_t ownHeight = m_height;
    if (m_width == Widget::kUnset || m_height == Widget::kUnset) {
        int64_t width;
        int64_t height;
        if (vertical) {
            height = int64_t(position) + m_paddingBottom;
            width = int64_t(m_paddingLeft) + lineExtent + m_paddingRight;
        } else {
            width = int64_t(position) + m_paddingRight;
            height = int64_t(cross) + lineExtent + m_paddingBottom;
        }
        if (m_width != Widget::kUnset) width = m_width;
        if (m_height != Widget::kUnset) height = m_height;
        width = std::max<int64_t>(width, availableWidth);
        height = std::max<int64_t>(height, availableHeight);
        ownWidth = clampMinimumWins(toInt(double(width)), m_minWidth, m_maxWidth);
        ownHeight = clampMinimumWins(toInt(double(height)), m_minHeight, m_maxHeight);
    }
    setFlag(FlagRenderRectDirty, false);
    if (!isOne(m_scale)) {
        ownX -= toInt(std::floor(double((m_scale - 1.0f) * float(m_transformOriginX))));
        ownY -= toInt(std::floor(double((m_scale - 1.0f) * float(m_transformOriginY))));
        ownWidth = toInt(std::ceil(double(m_scale * float(ownWidth))));
        ownHeight = toInt(std::ceil(double(m_scale * float(ownHeight))));
    }
    const Rect own{ownX, ownY, ownWidth, ownHeight};
    if (own != oldRect) {
        const uint32_t changed = renderChanges(m_renderRect, own);
        m_renderRect = own;
        if (changed != 0) propertiesChanged(changed);
        if (testFlag(FlagVisible) && std::fabs(m_opacity) > 0.00001f) {
            const auto parent = getParent();
            (parent ? parent.get() : this)->needsRenderRect(oldRect);
        }
    }
    needsRenderRect(Rect());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

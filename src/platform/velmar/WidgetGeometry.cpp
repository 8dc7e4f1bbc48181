// Where a widget is, how big it is, and which part of the screen must be
// drawn again when something changes. Everything here runs with the widget
// mutex held (recursively taken where a caller may not hold it yet).
#include <cmath>

#include "Widget.h"

#include "Image.h"
#include "TextLayout.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// The minimum wins over the maximum; unset limits do nothing.
int32_t limited(int32_t value, int32_t minimum, int32_t maximum) {
    if (minimum != Widget::kUnset && value < minimum) return minimum;
    if (maximum != Widget::kUnset && value > maximum) return maximum;
    return value;
}

int32_t rightEdge(const Rect& rect) {
    return rect.x + rect.width;
}
int32_t bottomEdge(const Rect& rect) {
    return rect.y + rect.height;
}

}  // namespace

uint32_t Widget::renderChanges(const Rect& before, const Rect& after) {
    uint32_t changed = 0;
    if (before.x != after.x) changed |= PropertyRenderX;
    if (before.y != after.y) changed |= PropertyRenderY;
    if (before.width != after.width) changed |= PropertyRenderWidth;
    if (before.height != after.height) changed |= PropertyRenderHeight;
    return changed;
}

void Widget::updateRenderRect() {
    uint32_t changed = 0;
    {
        base::ScopedMutex lock(mutex());
        if (!testFlag(FlagRenderRectDirty)) return;
        setFlag(FlagRenderRectDirty, false);
        const Rect old = m_renderRect;
        Rect rect{m_x == Widget::kUnset ? 0 : m_x, m_y == Widget::kUnset ? 0 : m_y, m_width, m_height};
        if (m_width == Widget::kUnset || m_height == Widget::kUnset) {
            const Size size = contentSize(m_width, Widget::kUnset);
            if (m_width == Widget::kUnset) rect.width = size.width;
            if (m_height == Widget::kUnset) rect.height = size.height;
        }
        rect.width = limited(rect.width, m_minWidth, m_maxWidth);
        rect.height = limited(rect.height, m_minHeight, m_maxHeight);
        if (!isOne(m_scale)) {
            rect.x -= int32_t(std::floor((m_scale - 1.0f) * float(m_transformOriginX)));
            rect.y -= int32_t(std::floor((m_scale - 1.0f) * float(m_transformOriginY)));
            rect.width = int32_t(std::ceil(m_scale * float(rect.width)));
            rect.height = int32_t(std::ceil(m_scale * float(rect.height)));
        }
        m_renderRect = rect;
        changed = renderChanges(old, rect);
    }
    if (changed != 0) propertiesChanged(changed);
}

Rect Widget::getRenderRect() {
    base::ScopedMutex lock(mutex());
    updateRenderRect();
    return m_renderRect;
}

Widget::Size Widget::contentSize(int32_t availableWidth, int32_t availableHeight) {
    base::ScopedMutex lock(mutex());
    if (availableHeight == Widget::kUnset) availableHeight = m_height;
    int32_t innerWidth = limited(availableWidth, m_minWidth, m_maxWidth);
    int32_t innerHeight = limited(availableHeight, m_minHeight, m_maxHeight);
    if (innerWidth != Widget::kUnset) innerWidth = std::max(0, innerWidth - (m_paddingLeft + m_paddingRight));
    if (innerHeight != Widget::kUnset)
        innerHeight = std::max(0, innerHeight - (m_paddingTop + m_paddingBottom));

    Rect freeRect;
    Rect layoutRect;
    if (!m_children.empty()) measureChildren(innerWidth, freeRect, layoutRect);

    // What the widget itself draws: its text and its text cursor (an
    // empty field keeps room for the cursor).
    Rect content{0, 0, m_width != Widget::kUnset ? m_width : 0, m_height != Widget::kUnset ? m_height : 0};
    const bool cursor = showsTextCursor();
    if (m_textStyle && (!m_text.empty() || cursor)) {
        if (const std::shared_ptr<TextLayout> layout = getTextLayout(Rect{0, 0, innerWidth, innerHeight})) {
            if (!m_text.empty()) content.unite(Rect{0, 0, layout->bounds.width, layout->bounds.height});
            if (cursor) {
                int32_t position = m_renderTextCursorPosition;
                content.unite(layout->getCursorRect(position, &position));
            }
        }
    }

    Size size;
    size.width = std::max(0, rightEdge(layoutRect));
    size.height = std::max(0, bottomEdge(layoutRect));
    size.width = std::max(size.width, rightEdge(content));
    size.height = std::max(size.height, bottomEdge(content));
    if (size.width != Widget::kUnset) size.width += m_paddingLeft + m_paddingRight;
    if (size.height != Widget::kUnset) size.height += m_paddingTop + m_paddingBottom;
    size.width = std::max(size.width, rightEdge(freeRect));
    size.height = std::max(size.height, bottomEdge(freeRect));
    size.width = limited(size.width, m_minWidth, m_maxWidth);
    size.height = limited(size.height, m_minHeight, m_maxHeight);
    return size;
}

bool Widget::isLaidChild() const {
    return testFlag(FlagVisible) && m_x == Widget::kUnset && m_y == Widget::kUnset;
}

void Widget::measureChildren(int32_t availableWidth, Rect& freeRect, Rect& layoutRect) {
    base::ScopedMutex lock(mutex());
    int32_t pos = 0;
    int32_t rowY = 0;
    int32_t rowExtent = 0;
    int i = 0;
    for (const auto& child : m_children) {
        if (!child->testFlag(FlagVisible)) continue;
        if (m_layoutKind == LayoutNone || child->m_x != Widget::kUnset || child->m_y != Widget::kUnset) {
            child->updateRenderRect();
            freeRect.unite(child->m_renderRect);
            continue;
        }
        int32_t w;
        int32_t h;
        if (availableWidth == Widget::kUnset ||
            (child->m_width != Widget::kUnset && child->m_height != Widget::kUnset)) {
            child->updateRenderRect();
            w = child->m_renderRect.width;
            h = child->m_renderRect.height;
        } else {
            const int32_t measureWidth = child->m_width != Widget::kUnset ? child->m_width : availableWidth;
            Size size = child->contentSize(measureWidth, Widget::kUnset);
            size.width = limited(size.width, child->m_minWidth, child->m_maxWidth);
            size.height = limited(size.height, child->m_minHeight, child->m_maxHeight);
            if (!isOne(child->m_scale)) {
                size.width = int32_t(float(size.width) * child->m_scale);
                size.height = int32_t(float(size.height) * child->m_scale);
            }
            w = child->m_width != Widget::kUnset ? child->m_width : size.width;
            h = child->m_height != Widget::kUnset ? child->m_height : size.height;
            if (w == Widget::kUnset || h == Widget::kUnset) child->updateRenderRect();
            if (w == Widget::kUnset) w = child->m_renderRect.width;
            if (h == Widget::kUnset) h = child->m_renderRect.height;
        }
        if (i > 0) pos += child->m_layoutSpacing;
        Rect slot;
        if (m_layoutKind == LayoutVertical) {
            slot = Rect{0, pos, w, h};
            pos += h;
        } else {
            slot = Rect{pos, rowY, w, h};
            pos += w;
            if (m_layoutKind == LayoutWrapping) {
                if (availableWidth != Widget::kUnset && pos > availableWidth) {
                    slot.x = 0;
                    rowY += rowExtent + m_paddingWrap;
                    slot.y = rowY;
                    pos = w;
                    rowExtent = 0;
                }
                rowExtent = std::max(rowExtent, h);
            }
        }
        layoutRect.unite(slot);
        ++i;
    }
}

Rect Widget::getBoundingRect() {
    base::ScopedMutex lock(mutex());
    updateRenderRect();
    const Rect rect = m_renderRect;
    if (testFlag(FlagClip) || m_children.empty()) return rect;
    const int32_t availableWidth = isOne(m_scale) ? rect.width : int32_t(float(rect.width) / m_scale);
    Rect freeRect;
    Rect layoutRect;
    measureChildren(availableWidth, freeRect, layoutRect);
    auto unused = [](const Rect& r) { return r.width < 1 && r.height < 1; };
    Rect childrenRect;
    if (unused(layoutRect))
        childrenRect = freeRect;
    else if (unused(freeRect))
        childrenRect = layoutRect;
    else
        childrenRect = freeRect.united(layoutRect);
    if (childrenRect.width <= 0 || childrenRect.height <= 0) return rect;
    if (!isOne(m_scale)) childrenRect.scaleOutward(m_scale);
    return rect.united(childrenRect.translated(rect.x, rect.y));
}

Rect Widget::mapToAncestor(const Rect& rect, const std::shared_ptr<Widget>& ancestor, bool clip) {
    base::ScopedMutex lock(mutex());
    Rect result = rect;
    for (auto p = getParent(); p && p != ancestor; p = p->getParent()) {
        if (!isOne(p->m_scale)) result.scaleOutward(p->m_scale);
        p->updateRenderRect();
        result.translate(p->m_renderRect.x, p->m_renderRect.y);
        if (clip && p->testFlag(FlagClip)) result = Rect::intersected(result, p->m_renderRect);
    }
    return result;
}

void Widget::needsRenderRect(const Rect& rect) {
    base::ScopedMutex lock(mutex());
    const bool wasDirty = testFlag(FlagDirty);
    setFlag(FlagDirty, true);
    Rect area;
    if (rect.isEmpty()) {
        m_dirtyRect = Rect();
        if (wasDirty) return;
    } else {
        Rect mine = rect;
        if (!isOne(m_scale)) mine.scaleOutward(m_scale);
        // A dirty widget with an empty dirty rectangle stays wholly dirty.
        if (!wasDirty || !m_dirtyRect.isEmpty()) m_dirtyRect.unite(mine);
        if (!testFlag(FlagRenderRectDirty) && testFlag(FlagVisible) && m_opacity != 0.0f)
            area = Rect::intersected(mine.translated(m_renderRect.x, m_renderRect.y), getBoundingRect());
    }

    std::shared_ptr<Widget> last = shared_from_this();
    for (auto p = getParent(); p; p = p->getParent()) {
        last = p;
        if (!area.isEmpty()) {
            if (!p->testFlag(FlagVisible) || p->m_opacity == 0.0f || p->testFlag(FlagRenderRectDirty)) {
                area = Rect();
            } else {
                if (!isOne(p->m_scale)) area.scaleOutward(p->m_scale);
                p->updateRenderRect();
                area.translate(p->m_renderRect.x, p->m_renderRect.y);
                area = Rect::intersected(area, p->getBoundingRect());
            }
            if (!area.isEmpty()) {
                if (!wasDirty) ++p->m_dirtyDescendants;
                continue;
            }
        }
        // Nothing left to draw from here up: an area already counted
        // stops; a newly dirty widget is still counted by every ancestor.
        if (wasDirty) return;
        ++p->m_dirtyDescendants;
    }
    if (last->testFlag(FlagRoot) && !(area.isEmpty() && wasDirty)) askScreen(area);
}

void Widget::needsRender() {
    base::ScopedMutex lock(mutex());
    if (testFlag(FlagRenderRectDirty)) return;
    const Rect bounds = getBoundingRect();
    if (!testFlag(FlagVisible) || std::fabs(m_opacity) <= 0.00001f) return;
    const auto parent = getParent();
    (parent ? parent.get() : this)->needsRenderRect(bounds);
}

void Widget::needsRenderRectInParent(const Rect& rect) {
    base::ScopedMutex lock(mutex());
    if (!testFlag(FlagVisible) || std::fabs(m_opacity) <= 0.00001f) return;
    const auto parent = getParent();
    (parent ? parent.get() : this)->needsRenderRect(rect);
}

void Widget::needsLayout(int flags) {
    base::ScopedMutex lock(mutex());
    const bool sizedByContent = m_width == Widget::kUnset || m_height == Widget::kUnset;
    if (testFlag(FlagRoot) && sizedByContent) needsRender();
    if (m_layoutKind != LayoutNone && !m_children.empty()) {
        layoutChanged(flags);
        return;
    }
    if (flags & LayoutParent) {
        const auto parent = getParent();
        if (parent && (parent->m_width == Widget::kUnset || parent->m_height == Widget::kUnset ||
                       (parent->m_layoutKind != LayoutNone && !parent->m_children.empty())))
            parent->needsLayout(flags | LayoutSelf);
    }
    if (flags & LayoutSelf) {
        setFlag(FlagRenderRectDirty, true);
        if (sizedByContent) needsRenderRect(Rect());
    }
}

void Widget::layoutChanged(int flags) {
    base::ScopedMutex lock(mutex());
    bool schedule = false;
    auto drawsSomething = [](const Widget& w) {
        return w.m_contentMask != 0 || w.m_descendantsWithContent != 0;
    };
    if (flags & LayoutParent) {
        for (auto ancestor = getParent(); ancestor; ancestor = ancestor->getParent()) {
            if (!ancestor->testFlag(FlagLayoutDirty)) {
                ancestor->setFlag(FlagLayoutDirty, true);
                if (ancestor->m_layoutKind != LayoutNone && !ancestor->m_children.empty()) {
                    if (flags & LayoutChildren) {
                        for (const auto& child : ancestor->children())
                            if (child.get() != this && drawsSomething(*child))
                                child->needsLayout(LayoutSelf | LayoutChildren);
                    }
                    schedule = true;
                }
            }
            if (ancestor->m_width == Widget::kUnset || ancestor->m_height == Widget::kUnset) {
                ancestor->needsRender();
                ancestor->setFlag(FlagRenderRectDirty, true);
                schedule = false;
            }
        }
    }
    if ((flags & LayoutSelf) && m_layoutKind != LayoutNone && !m_children.empty()) {
        if (testFlag(FlagLayoutDirty)) {
            schedule = true;
        } else {
            if (m_width == Widget::kUnset || m_height == Widget::kUnset) {
                needsRender();
                schedule = false;
            } else {
                schedule = true;
            }
            if (flags & LayoutChildren) {
                for (const auto& child : children())
                    if (child->testFlag(FlagVisible)) child->needsLayout(LayoutSelf | LayoutChildren);
            }
            setFlag(FlagLayoutDirty, true);
        }
        setFlag(FlagRenderRectDirty, true);
    }
    if (schedule) askScreen(Rect());
}

uint32_t Widget::computeContentMask() {
    base::ScopedMutex lock(mutex());
    if (!testFlag(FlagVisible)) return 0;
    updateRenderRect();
    if (m_renderRect.width <= 0 || m_renderRect.height <= 0) return 0;
    uint32_t mask = testFlag(FlagErase) ? uint32_t(PropertyErase) : 0u;
    // Without a foreground image nothing covers the background colour.
    if (m_backgroundColor.a != 0) mask |= PropertyBackgroundColor;
    if (!m_text.empty() && m_textStyle) mask |= PropertyText;
    if (m_images[0] && !m_images[0]->getUrl().empty()) mask |= PropertyBackgroundImage;
    if (m_images[1] && !m_images[1]->getUrl().empty()) mask |= PropertyImage;
    // An empty text field still shows where typing goes.
    if (m_text.empty() && showsTextCursor()) mask |= PropertyText;
    if (m_layoutKind != LayoutNone && !m_children.empty()) mask |= PropertyLayout;
    return mask;
}

int Widget::updateContentMask() {
    base::ScopedMutex lock(mutex());
    int result = 0;
    if (testFlag(FlagDirty)) {
        const uint32_t mask = computeContentMask();
        if (m_contentMask == 0 && mask != 0)
            result = 1;
        else if (m_contentMask != 0 && mask == 0)
            result = -1;
        m_contentMask = mask;
    }
    if (m_dirtyDescendants != 0) {
        for (const auto& child : m_children) {
            const int r = child->updateContentMask();
            m_descendantsWithContent += r;
            result += r;
        }
    }
    return result;
}

Rect Widget::prepareRender(const std::shared_ptr<Widget>& root) {
    base::ScopedMutex lock(mutex());
    root->updateContentMask();
    if (root->testFlag(FlagLayoutDirty)) root->layout(false, Size{Widget::kUnset, Widget::kUnset});
    return root->collectDirtyRect();
}

Rect Widget::collectDirtyRect() {
    base::ScopedMutex lock(mutex());
    if (!testFlag(FlagDirty) && m_dirtyDescendants == 0) {
        m_dirtyRect = Rect();
        return Rect();
    }
    updateRenderRect();
    const Rect rect = m_renderRect;
    const bool cached = effectiveCacheMode() == CacheOn;
    if (!cached) m_cacheSurface.reset();
    Rect result;
    layoutTextCursor();
    if (!m_cursorRect.isEmpty()) result = m_cursorRect.translated(rect.x, rect.y);
    const Rect bounds = getBoundingRect();
    auto unscaled = [this](int32_t length) {
        return isOne(m_scale) ? length : int32_t(std::ceil(float(length) / m_scale));
    };
    if (testFlag(FlagDirty)) {
        result.unite(m_dirtyRect.isEmpty()
                         ? bounds
                         : Rect::intersected(bounds, m_dirtyRect.translated(rect.x, rect.y)));
        m_dirtyRect = Rect();
        setFlag(FlagDirty, false);
        if (cached) m_cacheRect.unite(Rect{0, 0, unscaled(bounds.width), unscaled(bounds.height)});
    }
    if (m_dirtyDescendants != 0) {
        Rect children;
        for (const auto& child : m_children) children.unite(child->collectDirtyRect());
        if (cached) m_cacheRect.unite(children.translated(rect.x - bounds.x, rect.y - bounds.y));
        m_effectSurface.reset();
        if (!isOne(m_scale)) children.scaleOutward(m_scale);
        children.translate(rect.x, rect.y);
        if (testFlag(FlagClip)) children = Rect::intersected(children, rect);
        result.unite(children);
        m_dirtyDescendants = 0;
    }
    return testFlag(FlagVisible) && m_opacity != 0.0f ? result : Rect();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

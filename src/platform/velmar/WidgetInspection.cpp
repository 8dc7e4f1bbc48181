// Looking at the tree from outside the frame loop: descriptions for logs
// and the console, hit tests, and freeing the surfaces of what cannot be
// seen.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Log.h"
#include "Surface.h"
#include "TraceArea.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

std::string pointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

std::string limitText(int32_t value) {
    return value == Widget::kUnset ? std::string("*") : std::to_string(value);
}

// Both non-empty and overlapping or touching.
bool meets(const Rect& a, const Rect& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
    return int64_t(a.x) + a.width >= b.x && int64_t(a.y) + a.height >= b.y && int64_t(b.x) + b.width >= a.x &&
           int64_t(b.y) + b.height >= a.y;
}

}  // namespace

std::string Widget::dump(bool verbose) {
    base::ScopedMutex lock(mutex());
    if (!verbose) return describe();
    std::ostringstream out;
    out << describe() << ": ";
    const Rect bounds = getBoundingRect();
    const Rect geometry{m_x, m_y, m_width, m_height};
    out << "global:" << mapToAncestor(bounds, nullptr, false).toGeometryString() << " ";
    out << "geom:" << geometry.toGeometryString() << " ";
    if (!testFlag(FlagClip)) {
        if (bounds == geometry)
            out << "noclip ";
        else
            out << "clip:" << bounds.toGeometryString() << " ";
    }
    if (m_minWidth != 0 || m_minHeight != 0) out << "min:" << m_minWidth << "x" << m_minHeight << " ";
    if (m_maxWidth != Widget::kUnset || m_maxHeight != Widget::kUnset)
        out << "max:" << limitText(m_maxWidth) << "x" << limitText(m_maxHeight) << " ";
    if (m_paddingLeft != 0 || m_paddingTop != 0 || m_paddingRight != 0 || m_paddingBottom != 0)
        out << "padding:" << m_paddingLeft << ":" << m_paddingTop << ":" << m_paddingRight << ":"
            << m_paddingBottom << " ";
    if (m_layoutKind != LayoutNone && !m_children.empty()) {
        static const char* const kKinds[] = {"", "h", "w", "v"};
        out << "layout:" << kKinds[m_layoutKind] << (testFlag(FlagLayoutDirty) ? "*" : "") << " ";
    }
    if (testFlag(FlagErase)) out << "erase ";
    const auto parent = getParent();
    if (isLaidChild() && parent && parent->m_layoutKind != LayoutNone && !parent->m_children.empty()) {
        out << "laid ";
        if (m_layoutStretch != 0) out << "stretch:" << m_layoutStretch << " ";
        if (m_layoutSpacing != 0) out << "space:" << m_layoutSpacing << " ";
    }
    if (testFlag(FlagSmoothScale)) out << "smooth ";
    if (!isOnScreen()) out << "offscreen ";
    if (testFlag(FlagOpaque)) out << "opaque ";
    if (!testFlag(FlagVisible)) out << "hidden ";
    if (m_cacheSurface)
        out << "cache:" << static_cast<const void*>(m_cacheSurface.get())
            << (effectiveCacheMode() == CacheOn ? "*" : "") << " ";
    else
        out << "cached ";
    bool drawsSomething = false;
    if (!m_children.empty()) {
        out << "kids:" << m_children.size() << ":" << contentCount() << " ";
        drawsSomething = true;
    }
    if (m_contentMask != 0) {
        char mask[16];
        std::snprintf(mask, sizeof(mask), "%x", m_contentMask);
        out << "content:0x" << mask << (m_contentMask != computeContentMask() ? "* " : " ");
    }
    if (m_backgroundColor.a != 0) {
        out << "bg:" << int(m_backgroundColor.r) << ":" << int(m_backgroundColor.g) << ":"
            << int(m_backgroundColor.b);
        if (m_backgroundColor.a != 255) out << ":(" << int(m_backgroundColor.a) << ")";
        out << " ";
        drawsSomething = true;
    }
    if (contentCount() != 0) {
        if (!isOne(m_scale)) out << "scale:" << double(m_scale) << " ";
        if (!isOne(m_opacity)) out << "opacity:" << double(m_opacity) << " ";
    }
    if (!drawsSomething) out << "empty ";
    return out.str();
}

base::Variant Widget::toVariant(int depth, bool withChildren) {
    base::ScopedMutex lock(mutex());
    base::Variant map(base::Variant::StringMap{});
    map["rect"] = Rect{m_x, m_y, m_width, m_height}.toString();
    map["pointer"] = pointerText(this);
    if (!m_name.empty()) map["name"] = m_name;
    map["global_rect"] = mapToAncestor(getBoundingRect(), nullptr, true).toString();
    map["content"] = int(contentCount());
    if (testFlag(FlagClip)) map["clip"] = true;
    if (testFlag(FlagErase)) map["erase"] = true;
    if (testFlag(FlagOpaque)) map["opaque"] = true;
    if (m_backgroundColor.a != 0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%d,%d,%d,%d", m_backgroundColor.r, m_backgroundColor.g,
                      m_backgroundColor.b, m_backgroundColor.a);
        map["background"] = text;
    }
    if (effectiveCacheMode() == CacheOn) {
        base::Variant cache(base::Variant::StringMap{});
        cache["surface"] = pointerText(m_cacheSurface.get());
        cache["rect"] = m_cacheSourceRect.toString();
        map["cache"] = cache;
    }
    if (withChildren && !m_children.empty()) {
        sortDrawList();
        base::Variant children(base::Variant::StringMap{});
        for (const auto& child : m_drawList)
            children[std::to_string(child->m_id)] = child->toVariant(depth + 1, false);
        map["children"] = children;
    }
    return map;
}

void Widget::logVariant(bool withChildren) {
    std::string title;
    std::string text;
    {
        base::ScopedMutex lock(mutex());
        title = describe();
        text = toVariant(0, withChildren).toString(true);
    }
    base::Log::warn(TRACE_VELMAR_WIDGET, "%s:\n%s", title.c_str(), text.c_str());
}

bool Widget::isOnScreen() {
    base::ScopedMutex lock(mutex());
    for (auto widget = shared_from_this(); widget; widget = widget->getParent())
        if (!widget->testFlag(FlagVisible) || widget->m_opacity == 0.0f) return false;
    return meets(mapToAncestor(getBoundingRect(), nullptr, true), screenRect());
}

void Widget::widgetsAt(int32_t x, int32_t y, float scale, std::vector<std::shared_ptr<Widget>>& list) {
    base::ScopedMutex lock(mutex());
    Rect bounds = getBoundingRect();
    if (!isOne(scale)) bounds.scaleOutward(scale);
    const bool inside = bounds.x <= x && int64_t(x) <= int64_t(bounds.x) + bounds.width && bounds.y <= y &&
                        int64_t(y) <= int64_t(bounds.y) + bounds.height;
    if ((testFlag(FlagClip) && !inside) || !testFlag(FlagVisible) || m_opacity == 0.0f) return;
    if (!m_children.empty()) {
        updateRenderRect();
        // Drawn last is on top: asked first.
        sortDrawList();
        const auto drawn = m_drawList;
        for (auto child = drawn.rbegin(); child != drawn.rend(); ++child)
            (*child)->widgetsAt(x - m_renderRect.x, y - m_renderRect.y, scale * m_scale, list);
    }
    if (inside) list.push_back(shared_from_this());
}

uint64_t Widget::purgeInvisible(int what, int64_t used, int64_t target) {
    base::ScopedMutex lock(mutex());
    const Rect area = testFlag(FlagClip) ? mapToAncestor(getBoundingRect(), nullptr, true) : screenRect();
    return purgeWalk(what, area, 0, 0, used, target);
}

// area: what can still be seen, in screen coordinates; offset: where this
// widget's parent origin lies on the screen.
uint64_t Widget::purgeWalk(int what, Rect area, int32_t offsetX, int32_t offsetY, int64_t used,
                           int64_t target) {
    uint64_t freed = 0;
    const Rect bounds = getBoundingRect().translated(offsetX, offsetY);
    const bool showing = m_opacity != 0.0f || (m_animatingProperties & PropertyOpacity) != 0;
    if (!area.isEmpty() && testFlag(FlagVisible) && showing && meets(bounds, area)) {
        if (!m_children.empty()) {
            if (testFlag(FlagClip)) area = Rect::intersected(area, bounds);
            updateRenderRect();
            offsetX += m_renderRect.x;
            offsetY += m_renderRect.y;
        }
    } else {
        area = Rect();
        freed = purge(what);
        used -= int64_t(freed);
    }
    if (m_children.empty() || (target != 0 && used <= target)) return freed;
    const auto children = m_children;
    for (const auto& child : children) {
        const uint64_t childFreed = child->purgeWalk(what, area, offsetX, offsetY, used, target);
        used -= int64_t(childFreed);
        freed += childFreed;
        if (target != 0 && used <= target) break;
    }
    return freed;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

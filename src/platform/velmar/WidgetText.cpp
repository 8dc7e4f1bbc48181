// A widget's text: the style it is set in, the laid-out text kept between
// frames, the first line the script scrolls to, and the text surfaces
// widgets showing the same text share.
#include "WidgetText.h"

#include <map>

#include "GraphicsEngine.h"
#include "Log.h"
#include "Style.h"
#include "Surface.h"
#include "TraceArea.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// A text surface widgets share: the surface (kept alive by the widgets
// showing it), where it lies relative to the content rectangle, and the
// first line it shows.
struct SharedText {
    std::weak_ptr<Surface> surface;
    Rect placement;
    int32_t firstLine = 0;
};
// Beyond this many entries, those whose surface is gone are dropped.
constexpr size_t kSharedTextSweep = 500;

// Both guarded by the widget mutex.
struct TextState {
    TextLayouter layouter = textLayouter();
    std::map<std::string, SharedText> shared;
};
TextState& textState() {
    static auto* const state = new TextState;
    return *state;
}

}  // namespace

bool isUnbounded(const std::shared_ptr<TextStyle>& textStyle) {
    const auto style = std::dynamic_pointer_cast<Style>(textStyle);
    return !style || (style->truncation.position == Style::Truncation::None && style->maxLines == 0);
}

TextLayouter textLayouter() {
    return [](const std::string& text, const std::shared_ptr<TextStyle>& textStyle, const Rect& rect,
              int32_t firstLine) -> std::shared_ptr<TextLayout> {
        const auto style = std::dynamic_pointer_cast<Style>(textStyle);
        if (!style) return nullptr;
        const bool unbounded = isUnbounded(style);
        auto layout = std::make_shared<TextLayout>(
            TextLayout::parseRichText(text.c_str(), rect, style, unbounded ? 0 : firstLine));
        if (unbounded) layout->firstLine = std::max(firstLine, 0);
        return layout;
    };
}

std::string textSurfaceKey(const std::string& styleKey, const Rect& content, int32_t firstLine,
                           const std::string& text) {
    return styleKey + ":" + std::to_string(content.width) + "x" + std::to_string(content.height) + "@" +
           std::to_string(content.x) + "," + std::to_string(content.y) + ":" + std::to_string(firstLine) +
           ":" + std::to_string(text.size()) + ":" + text;
}

void Widget::setTextLayouter(TextLayouter layouter) {
    base::ScopedMutex lock(mutex());
    textState().layouter = layouter ? std::move(layouter) : textLayouter();
}

size_t Widget::sharedTextSurfaces() {
    base::ScopedMutex lock(mutex());
    return textState().shared.size();
}

std::shared_ptr<TextStyle> Widget::textStyle() const {
    base::ScopedMutex lock(mutex());
    return m_textStyle;
}

void Widget::setTextStyle(const std::shared_ptr<TextStyle>& style) {
    bool firstLineDropped = false;
    {
        base::ScopedMutex lock(mutex());
        if (style == m_textStyle) return;
        // Bits of the difference: 0x1 lay the text out again, 0x2 draw it
        // again. Styles the text subsystem does not know differ in both.
        int difference = 3;
        const auto next = std::dynamic_pointer_cast<Style>(style);
        const auto current = std::dynamic_pointer_cast<Style>(m_textStyle);
        if (next && current && !m_text.empty()) difference = next->compare(current);
        if (difference == 0) return;
        needsRender();
        // A scrolled text that stops wrapping shows its first line again.
        if (m_effectiveFirstLine != 0 && m_textStyle && m_textStyle->wraps() && !(style && style->wraps())) {
            m_firstLineApplies = false;
            m_effectiveFirstLine = 0;
            firstLineDropped = true;
        }
        m_textStyle = style;
        resetTextCursor(false);
        if (difference & 0x1) {
            releaseTextLayout();
            needsLayout(LayoutSelf | LayoutParent | LayoutChildren);
        }
        if (difference & 0x2) {
            releaseTextSurface();
            needsRenderRect(Rect());
        }
    }
    propertiesChanged(PropertyText | (firstLineDropped ? uint32_t(PropertyRenderTextFirstLine) : 0u));
}

void Widget::setTextFirstLine(int32_t line) {
    base::ScopedMutex lock(mutex());
    // A scrolled text would lose the cursor the script is moving.
    const auto style = std::dynamic_pointer_cast<Style>(m_textStyle);
    if (line != 0 && style && style->cursor.visible && style->cursor.style != 0) {
        base::Log::error(TRACE_VELMAR_TEXT, "textFirstLine can't be used if the cursor is enabled");
        return;
    }
    if (!m_textStyle || m_text.empty() || line == m_textFirstLine) return;
    m_textFirstLine = line;
    if (m_textStyle->wraps()) {
        m_firstLineApplies = true;
    } else {
        base::Log::error(TRACE_VELMAR_TEXT, "textFirstLine has no effect if not word wrapping");
        m_firstLineApplies = false;
    }
    releaseTextSurface();
    resetTextCursor(false);
    needsRenderRect(Rect());
}

int32_t Widget::textFirstLine() const {
    base::ScopedMutex lock(mutex());
    return m_textFirstLine;
}

int32_t Widget::renderTextFirstLine() const {
    base::ScopedMutex lock(mutex());
    return m_renderTextFirstLine;
}

int32_t Widget::effectiveFirstLine() const {
    base::ScopedMutex lock(mutex());
    return m_effectiveFirstLine;
}

std::shared_ptr<Surface> Widget::textSurface() const {
    base::ScopedMutex lock(mutex());
    return m_textSurface;
}

void Widget::releaseTextLayout() {
    m_textLayout.reset();
    m_layoutStyleKey.clear();
}

int32_t Widget::firstLineShown(const TextLayout& layout) const {
    if (!m_textStyle || !m_textStyle->wraps() || m_textFirstLine < 0) return 0;
    const auto lines = int32_t(layout.lines.size());
    if (lines == 0) return 0;
    // The last line at most: a line past the end would show nothing.
    return std::min(m_textFirstLine, lines - 1);
}

void Widget::scrollTextLayout(TextLayout& layout) {
    m_renderTextFirstLine = std::max(m_textFirstLine, 0);
    m_effectiveFirstLine = firstLineShown(layout);
    // Drawing and the cursor start from the line shown.
    layout.firstLine = m_effectiveFirstLine;
}

std::shared_ptr<TextLayout> Widget::getTextLayout(const Rect& rect) {
    base::ScopedMutex lock(mutex());
    const TextState& state = textState();
    if (!m_textStyle || !state.layouter) return nullptr;
    const bool unbounded = isUnbounded(m_textStyle);
    // The style is compared by its key, as it is now: a style changed in
    // place lays the text out again like a new one.
    if (m_textLayout && m_layoutRect == rect && m_layoutStyleKey == m_textStyle->cacheKey()) {
        if (m_textFirstLine == m_renderTextFirstLine) return m_textLayout;
        // A text that is all laid out only scrolls; a bounded one starts
        // its layout at the first line.
        if (unbounded) {
            scrollTextLayout(*m_textLayout);
            return m_textLayout;
        }
    }
    std::shared_ptr<TextLayout> layout = state.layouter(m_text, m_textStyle, rect, m_textFirstLine);
    if (!layout) {
        releaseTextLayout();
        return nullptr;
    }
    m_textLayout = layout;
    m_layoutRect = rect;
    m_layoutStyleKey = m_textStyle->cacheKey();
    if (unbounded) {
        scrollTextLayout(*layout);
    } else {
        m_renderTextFirstLine = m_textFirstLine;
        m_effectiveFirstLine = layout->firstLine;
    }
    m_firstLineApplies = true;
    if (m_textStyle->wraps()) propertiesChanged(PropertyRenderTextLines);
    return layout;
}

void Widget::drawText(GraphicsEngine& engine, const Rect& content) {
    TextState& state = textState();
    if (!m_textStyle) return;
    std::string key;
    if (!m_textSurface || !m_textSurface->isValid())
        key = textSurfaceKey(m_textStyle->cacheKey(), content, m_textFirstLine, m_text);
    if (!m_textSurface) {
        const auto entry = state.shared.find(key);
        if (entry != state.shared.end()) {
            m_textSurface = entry->second.surface.lock();
            m_textPlacement = entry->second.placement;
            m_effectiveFirstLine = entry->second.firstLine;
            m_firstLineApplies = true;
        }
    }
    if (!m_textSurface || !m_textSurface->isValid()) {
        const std::shared_ptr<TextLayout> layout = getTextLayout(Rect{0, 0, content.width, content.height});
        if (!layout) return;
        Rect placement = layout->bounds;
        if (testFlag(FlagClip)) {
            placement.width = std::min(placement.width, content.width);
            placement.height = std::min(placement.height, content.height);
        }
        m_textPlacement = placement;
        if (placement.isEmpty()) return;
        auto surface = std::make_shared<Surface>(placement.width, placement.height,
                                                 uint32_t(Surface::HasAlpha | Surface::Text));
        m_textSurface = surface;
        if (!surface->isValid()) return;
        surface->setDescription(key + ":text(" + m_text + "):");
        state.shared[key] = SharedText{surface, placement, m_effectiveFirstLine};
        {
            GraphicsEngine textEngine(engine.context(), surface);
            textEngine.clear(Rect{0, 0, placement.width, placement.height});
            layout->draw(textEngine,
                         Rect{-placement.x, -placement.y, m_width == kUnset ? placement.width : m_width,
                              m_height == kUnset ? placement.height : m_height});
        }
        if (state.shared.size() > kSharedTextSweep)
            for (auto it = state.shared.begin(); it != state.shared.end();) {
                const std::shared_ptr<Surface> kept = it->second.surface.lock();
                it = kept && kept->isValid() ? std::next(it) : state.shared.erase(it);
            }
    }
    engine.setBlend(true);
    engine.blit(m_textSurface, Rect{0, 0, m_textPlacement.width, m_textPlacement.height},
                Rect{content.x + m_textPlacement.x, content.y + m_textPlacement.y, m_textPlacement.width,
                     m_textPlacement.height});
    if (m_firstLineApplies) {
        m_firstLineApplies = false;
        if (m_textStyle->wraps()) propertiesChanged(PropertyRenderTextFirstLine);
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

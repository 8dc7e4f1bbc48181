// The text cursor of a widget: where the script puts it, where the layout
// draws it, and the timer that blinks it on the UI loop.
#include "CursorTimer.h"
#include "GraphicsEngine.h"
#include "Style.h"
#include "TextLayout.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

void Widget::setTextCursorPosition(int32_t position) {
    // The render pass reads these fields under the widget mutex; taking it
    // here too costs nothing for callers that already hold it.
    base::ScopedMutex lock(mutex());
    if (position == m_renderTextCursorPosition) return;
    needsRender();
    m_textCursorPosition = position;
    needsLayout(LayoutSelf | LayoutParent | LayoutChildren);
    resetTextCursor(true);
}

int32_t Widget::textCursorPosition() const {
    base::ScopedMutex lock(mutex());
    return m_textCursorPosition;
}

int32_t Widget::renderTextCursorPosition() const {
    base::ScopedMutex lock(mutex());
    return m_renderTextCursorPosition;
}

Rect Widget::cursorRect() const {
    base::ScopedMutex lock(mutex());
    return m_cursorRect;
}

std::shared_ptr<CursorTimer> Widget::cursorTimer() const {
    base::ScopedMutex lock(mutex());
    return m_cursorTimer;
}

void Widget::resetTextCursor(bool redraw) {
    base::ScopedMutex lock(mutex());
    m_renderTextCursorPosition = m_textCursorPosition;
    m_cursorRect = Rect();
    const auto style = std::dynamic_pointer_cast<Style>(m_textStyle);
    if (m_cursorTimer && style && m_cursorTimer->interval != style->cursor.interval) {
        if (style->cursor.interval <= 0) {
            stopCursorTimer();
        } else {
            m_cursorTimer->stop();
            if (style->cursor.interval != -1) m_cursorTimer->interval = style->cursor.interval;
            m_cursorTimer->start();
        }
    }
    if (redraw) needsRenderRect(Rect());
}

void Widget::stopCursorTimer() {
    if (!m_cursorTimer) return;
    m_cursorTimer->stop();
    m_cursorTimer.reset();
}

bool Widget::showsTextCursor() const {
    const auto style = std::dynamic_pointer_cast<Style>(m_textStyle);
    if (!style || m_renderTextCursorPosition == kUnset) return false;
    const bool shadowSeen =
        (style->shadow.offsetX != 0 || style->shadow.offsetY != 0) && style->shadow.color.a != 0;
    if (style->color.a == 0 && !shadowSeen) return false;
    return style->cursor.visible && style->cursor.style != 0;
}

void Widget::layoutTextCursor() {
    if (!showsTextCursor() || !m_cursorRect.isEmpty()) return;
    updateRenderRect();
    const Rect content{0, 0, std::max(0, m_renderRect.width - m_paddingLeft - m_paddingRight),
                       std::max(0, m_renderRect.height - m_paddingTop - m_paddingBottom)};
    // The rectangle the text is drawn in: the layout kept for drawing
    // serves the cursor too.
    const std::shared_ptr<TextLayout> layout = getTextLayout(content);
    int32_t position = m_renderTextCursorPosition;
    const Rect rect = layout ? layout->getCursorRect(position, &position) : Rect();
    if (rect.isEmpty()) {
        stopCursorTimer();
        return;
    }
    m_renderTextCursorPosition = position;
    // Kept in the widget's coordinates, so that the blink redraws the
    // cursor's own pixels whatever the padding.
    m_cursorRect = rect.translated(m_paddingLeft, m_paddingTop);
    propertiesChanged(PropertyRenderTextCursorPosition);
    const auto style = std::static_pointer_cast<Style>(m_textStyle);
    const int32_t interval = style->cursor.interval;
    if (interval <= 0) return;
    if (m_cursorTimer) {
        // A cursor that moved is shown at once; the blink starts over.
        m_cursorTimer->setBlinkOn(true);
        m_cursorTimer->stop();
        m_cursorTimer->start();
        return;
    }
    m_cursorTimer = std::make_shared<CursorTimer>(shared_from_this());
    if (interval != -1) m_cursorTimer->interval = interval;
    m_cursorTimer->start();
}

void Widget::drawTextCursor(GraphicsEngine& engine, const Rect& rect) {
    if (m_cursorRect.isEmpty()) return;
    if (m_cursorTimer && !m_cursorTimer->blinkOn()) return;
    const auto style = std::dynamic_pointer_cast<Style>(m_textStyle);
    if (!style) return;
    engine.setBlend(true);
    engine.fill(m_cursorRect.translated(rect.x, rect.y), style->cursor.color);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

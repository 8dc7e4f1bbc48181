#include "CursorTimer.h"

#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

CursorTimer::CursorTimer(const std::shared_ptr<Widget>& widget) : PlatformTimer(-1), m_widget(widget) {}

CursorTimer::~CursorTimer() {
    m_widget.reset();
}

void CursorTimer::timerFired() {
    m_blinkOn = !m_blinkOn;
    const std::shared_ptr<Widget> widget = m_widget.lock();
    if (!widget) return;
    // The animation thread may be drawing the widget right now.
    base::ScopedMutex lock(Widget::mutex());
    widget->needsRenderRect(widget->cursorRect());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

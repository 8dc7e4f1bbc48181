#ifndef QUORVEX_VELMAR_CURSORTIMER_H
#define QUORVEX_VELMAR_CURSORTIMER_H

#include <atomic>
#include <memory>

#include "PlatformIntegration.h"

namespace quorvex {
namespace application {
namespace velmar {

class Widget;

// Blinks a widget's text cursor on the UI loop: each firing turns the
// cursor on or off and redraws its rectangle. Holds the widget weakly, so
// a timer still scheduled keeps no widget alive; once the widget is gone
// it only toggles until it is stopped.
class CursorTimer : public PlatformIntegration::PlatformTimer {
public:
    explicit CursorTimer(const std::shared_ptr<Widget>& widget);
    ~CursorTimer() override;

    void timerFired() override;

    // Read by the render pass (animation thread), written on the UI loop.
    bool blinkOn() const { return m_blinkOn.load(); }
    void setBlinkOn(bool on) { m_blinkOn = on; }

private:
    std::atomic<bool> m_blinkOn{true};
    std::weak_ptr<Widget> m_widget;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif

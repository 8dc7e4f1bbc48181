#ifndef QUORVEX_VELMAR_SCREENIDLETIMER_H
#define QUORVEX_VELMAR_SCREENIDLETIMER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "PlatformIntegration.h"

namespace quorvex {
namespace application {
namespace velmar {

// A debugging aid: reports once, on the UI thread, that the screen has
// drawn no root for a whole period ("SCREEN_IDLE: <ms>", the time of that
// last pass since the application started). One per process, made by the
// first restart and kept. The render pass (animation thread), the UI
// thread and a location request reach it without a lock.
class ScreenIdleTimer : public PlatformIntegration::PlatformTimer {
public:
    static constexpr int kPeriodMs = 10000;

    ScreenIdleTimer() : PlatformTimer(kPeriodMs) {}

    // The process-wide timer; none before the first restart.
    static std::shared_ptr<ScreenIdleTimer> current();
    // Marks the screen busy now: a full period starts again.
    static void restart();
    // Reports an idle period that is still open at once.
    static void stopNow();

    void timerFired() override;

    bool active() const { return m_active.load(); }
    // Milliseconds since the application started, at the last restart.
    int64_t lastRender() const { return m_lastRender.load(); }

private:
    // Closes the open idle period, once, however many callers race to it.
    void finish();

    std::atomic<int64_t> m_lastRender{0};
    std::atomic<bool> m_active{false};
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif

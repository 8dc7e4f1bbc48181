#include "ScreenIdleTimer.h"

#include <mutex>

#include "Log.h"
#include "TraceArea.h"
#include "ZokApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

std::mutex s_made;
std::shared_ptr<ScreenIdleTimer> s_timer;

std::shared_ptr<ScreenIdleTimer> madeTimer() {
    std::lock_guard<std::mutex> lock(s_made);
    if (!s_timer) s_timer = std::make_shared<ScreenIdleTimer>();
    return s_timer;
}

}  // namespace

std::shared_ptr<ScreenIdleTimer> ScreenIdleTimer::current() {
    std::lock_guard<std::mutex> lock(s_made);
    return s_timer;
}

void ScreenIdleTimer::restart() {
    std::shared_ptr<ScreenIdleTimer> timer = madeTimer();
    timer->m_active = true;
    timer->m_lastRender = static_cast<int64_t>(ZokApplication::timeSinceStart().ms());
    // Stop first: the period counts from this pass, not from the first.
    timer->stop();
    timer->start();
}

void ScreenIdleTimer::stopNow() {
    if (std::shared_ptr<ScreenIdleTimer> timer = current()) timer->finish();
}

void ScreenIdleTimer::timerFired() {
    if (current().get() == this) finish();
}

void ScreenIdleTimer::finish() {
    if (!m_active.exchange(false)) return;
    stop();
    base::Log::error(TRACE_VELMAR_GRAPHICS, "SCREEN_IDLE: %lld", static_cast<long long>(m_lastRender.load()));
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

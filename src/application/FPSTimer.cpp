#include "FPSTimer.h"

#include <cstdio>

#include "Application.h"

namespace quorvex {
namespace application {

FPSTimer::FPSTimer(int intervalMs, Application* application)
    : PlatformTimer(intervalMs), m_application(application), m_periodStart(base::Time::now()) {}

void FPSTimer::timerFired() {
    ++m_frames;
    const base::Time now = base::Time::now();
    const uint64_t span = (now - m_periodStart).ms();
    if (span <= 999) return;
    const int fps = static_cast<int>(static_cast<double>(m_frames) / (static_cast<double>(span) / 1000.0));
    m_application->setFps(fps);
    std::fprintf(stderr, "fps: %d\n", fps);
    m_periodStart = now;
    m_frames = 0;
}

}  // namespace application
}  // namespace quorvex

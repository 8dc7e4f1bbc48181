#ifndef QUORVEX_APPLICATION_FPSTIMER_H
#define QUORVEX_APPLICATION_FPSTIMER_H

#include <cstdint>

#include "PlatformIntegration.h"
#include "Time.h"

namespace quorvex {
namespace application {

class Application;

// Counts its own firings on the UI thread and reports, about once a second,
// how many the event loop managed per second.
class FPSTimer : public PlatformIntegration::PlatformTimer {
public:
    FPSTimer(int intervalMs, Application* application);
    void timerFired() override;

private:
    Application* const m_application;
    base::Time m_periodStart;
    uint64_t m_frames = 0;
};

}  // namespace application
}  // namespace quorvex

#endif

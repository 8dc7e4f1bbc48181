#include "PumpingWait.h"

namespace quorvex {
namespace mediacontrol {

const base::Time PUMPING_DEVICE_RETRY_WAIT(30);
const base::Time PUMPING_IDLE_WAIT(500);

PumpingWait::PumpingWait() : m_mutex("PumpingWait") {}

void PumpingWait::signal() {
    base::ScopedMutex lock(m_mutex);
    m_signalled = true;
    m_condition.signal();
}

void PumpingWait::waitFor(const base::Time& timeout) {
    base::ScopedMutex lock(m_mutex);
    const base::Deadline deadline(timeout);
    // Spurious wake-ups go back to waiting for what is left of the time.
    while (!m_signalled) {
        if (m_condition.waitUntil(&m_mutex, deadline).code() == ZVErr_TimedOut) break;
    }
    m_signalled = false;
}

}  // namespace mediacontrol
}  // namespace quorvex

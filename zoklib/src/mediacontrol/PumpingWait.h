#ifndef QUORVEX_MEDIACONTROL_PUMPINGWAIT_H
#define QUORVEX_MEDIACONTROL_PUMPINGWAIT_H

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Time.h"

namespace quorvex {
namespace mediacontrol {

// How long the pumping thread waits after the playback device answered a
// feed with ZVErr_NotReady: bounds the offers to a busy device at about 33
// per second.
extern const base::Time PUMPING_DEVICE_RETRY_WAIT;
// How long each wait of the pumping loop lasts while there is nothing to
// feed (not pumping, paused, no block ready), so it re-checks its state at
// least twice a second.
extern const base::Time PUMPING_IDLE_WAIT;

// The pumping thread's own condition and mutex. Both waits end early when
// another thread signals; a signal sent while the pump is between waits is
// kept, so the next wait returns at once instead of losing the wake-up.
class PumpingWait {
public:
    PumpingWait();

    // After a ZVErr_NotReady from the device.
    void waitDeviceRetry() { waitFor(PUMPING_DEVICE_RETRY_WAIT); }
    // With nothing to feed.
    void waitIdle() { waitFor(PUMPING_IDLE_WAIT); }
    // Any thread: ends the running or the next wait.
    void signal();

private:
    void waitFor(const base::Time& timeout);

    base::Mutex m_mutex;
    base::ConditionVariable m_condition;
    bool m_signalled = false;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

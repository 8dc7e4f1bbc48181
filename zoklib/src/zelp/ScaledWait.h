#ifndef QUORVEX_ZELP_SCALEDWAIT_H
#define QUORVEX_ZELP_SCALEDWAIT_H

#include <cstdint>
#include <functional>

#include "ConditionVariable.h"
#include "Mutex.h"

namespace quorvex {
namespace zelp {

// Waits on the condition, whose mutex the caller holds once, until the
// scaled monotonic clock (Time::monoMS, which a raised debugging rate
// speeds up) has moved on by ms, or until woken answers true; woken is
// asked under the mutex before every wait. True when the time passed (at
// once for 0), false when woken ended it or the wait failed.
bool waitScaled(base::ConditionVariable& condition, base::Mutex& mutex, uint64_t ms,
                const std::function<bool()>& woken);

}  // namespace zelp
}  // namespace quorvex

#endif

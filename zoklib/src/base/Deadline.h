#ifndef QUORVEX_BASE_DEADLINE_H
#define QUORVEX_BASE_DEADLINE_H

#include <time.h>

#include "Time.h"

namespace quorvex {
namespace base {

// The end of a time-out, fixed on the unscaled monotonic clock to the
// nanosecond when the time-out starts. A wait loop whose waits end early (a
// wake-up meant for another condition) sleeps each time until the same
// instant, so it neither ends before the time-out nor drifts past it, as a
// count of whole milliseconds left, taken off after each wait, would.
class Deadline {
public:
    // timeout from now; Time(0) has passed already.
    explicit Deadline(const Time& timeout);

    bool passed() const;
    const Time& timeout() const { return m_timeout; }
    // The instant for an absolute monotonic sleep; null when the time-out is
    // too long to count as one.
    const timespec* instant() const { return m_limited ? &m_instant : nullptr; }

private:
    Time m_timeout;
    timespec m_instant;
    bool m_limited;
};

}  // namespace base
}  // namespace quorvex

#endif

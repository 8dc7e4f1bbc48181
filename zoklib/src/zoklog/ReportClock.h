#ifndef QUORVEX_ZOKLOG_REPORTCLOCK_H
#define QUORVEX_ZOKLOG_REPORTCLOCK_H

#include <cstdint>

#include "MicroTime.h"

namespace quorvex {
namespace zoklog {

// The monotonic clock the reporters stamp their records with: the
// foundation's (base::Time::mono, net::MicroTime::now), unless a test or a
// replay installed a clock of its own. Any thread may read it.
class ReportClock {
public:
    typedef uint64_t (*Source)();

    static uint64_t monoMs();
    // monoMs in microseconds, as net::MicroTime::now gives it.
    static net::MicroTime micro() { return net::MicroTime(static_cast<int64_t>(monoMs()) * 1000); }
    // Null restores the foundation's clock.
    static void setSource(Source source);
};

}  // namespace zoklog
}  // namespace quorvex

#endif

#include "MicroTime.h"

#include "Time.h"

namespace quorvex {
namespace net {

MicroTime::MicroTime(int64_t days, int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds,
                     int64_t microseconds)
    : m_value(days * 86400000000LL + hours * 3600000000LL + minutes * 60000000LL + seconds * 1000000LL +
              milliseconds * 1000LL + microseconds) {}

const MicroTime MicroTime::ZERO(0);
const MicroTime MicroTime::INFINITE(-1);

MicroTime MicroTime::now() {
    return MicroTime(static_cast<int64_t>(base::Time::monoMS()) * 1000);
}

}  // namespace net
}  // namespace quorvex

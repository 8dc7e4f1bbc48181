#ifndef QUORVEX_NET_MICROTIME_H
#define QUORVEX_NET_MICROTIME_H

#include <cstdint>

namespace quorvex {
namespace net {

// A count of microseconds: a duration, or from now() a point on the
// monotonic clock for measuring intervals.
class MicroTime {
public:
    explicit constexpr MicroTime(int64_t microseconds = 0) : m_value(microseconds) {}
    MicroTime(int64_t days, int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds,
              int64_t microseconds);

    // The monotonic clock; its resolution is one millisecond.
    static MicroTime now();

    int64_t microseconds() const { return m_value; }

private:
    int64_t m_value;
};

}  // namespace net
}  // namespace quorvex

#endif

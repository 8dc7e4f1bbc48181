#ifndef QUORVEX_NET_MICROTIME_H
#define QUORVEX_NET_MICROTIME_H

#include <cstdint>

namespace quorvex {
namespace net {

// A count of microseconds: a duration, or from now() a point on the
// monotonic clock for measuring intervals.
//
// The network stack reads the 64 bits as unsigned, with all bits set
// (INFINITE) standing for never and for no limit: sums and differences
// saturate at it, and it compares later than every other value.
class MicroTime {
public:
    explicit constexpr MicroTime(int64_t microseconds = 0) : m_value(microseconds) {}
    MicroTime(int64_t days, int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds,
              int64_t microseconds);

    // The monotonic clock; its resolution is one millisecond.
    static MicroTime now();

    int64_t microseconds() const { return m_value; }

    static const MicroTime ZERO;
    static const MicroTime INFINITE;

    bool isInfinite() const { return bits() == ~uint64_t(0); }

    // INFINITE when either is INFINITE.
    MicroTime operator+(const MicroTime& other) const {
        if (isInfinite() || other.isInfinite()) return INFINITE;
        return MicroTime(static_cast<int64_t>(bits() + other.bits()));
    }
    // INFINITE minus a finite value is INFINITE; ZERO when other is
    // INFINITE or later than this.
    MicroTime operator-(const MicroTime& other) const {
        if (other.isInfinite() || other.bits() > bits()) return ZERO;
        if (isInfinite()) return INFINITE;
        return MicroTime(static_cast<int64_t>(bits() - other.bits()));
    }

    bool operator==(const MicroTime& other) const { return m_value == other.m_value; }
    bool operator!=(const MicroTime& other) const { return m_value != other.m_value; }
    bool operator<(const MicroTime& other) const { return bits() < other.bits(); }
    bool operator<=(const MicroTime& other) const { return bits() <= other.bits(); }
    bool operator>(const MicroTime& other) const { return bits() > other.bits(); }
    bool operator>=(const MicroTime& other) const { return bits() >= other.bits(); }

private:
    uint64_t bits() const { return static_cast<uint64_t>(m_value); }

    int64_t m_value;
};

}  // namespace net
}  // namespace quorvex

#endif

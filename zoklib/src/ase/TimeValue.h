#ifndef QUORVEX_ASE_TIMEVALUE_H
#define QUORVEX_ASE_TIMEVALUE_H

#include <cstdint>

namespace quorvex {
namespace ase {

// Greatest common divisor (Euclid); gcd(x, 0) = x.
uint64_t gcd(uint64_t a, uint64_t b);

// An exact media time: an unsigned tick count over a timescale (ticks per
// second), so times of tracks with different clocks compare and add without
// rounding. A tick count of all ones is the invalid time, which sorts after
// every valid time. Values of different timescales meet in their least common
// multiple; the products are formed in 128 bits, so results are exact where
// they fit in 64 bits. A timescale of 0 is never valid: operations that
// would divide by it answer the invalid time (or all ones).
class TimeValue {
public:
    static const TimeValue INVALID;  // (all ones, 1)
    static const TimeValue ZERO;     // (0, 1)

    constexpr TimeValue(uint64_t ticks, uint64_t timescale) : m_ticks(ticks), m_timescale(timescale) {}

    uint64_t ticks() const { return m_ticks; }
    uint64_t timescale() const { return m_timescale; }
    bool isValid() const { return m_ticks != ~uint64_t(0); }

    bool operator==(const TimeValue& other) const;
    bool operator<(const TimeValue& other) const;
    bool operator!=(const TimeValue& other) const { return !(*this == other); }
    bool operator>(const TimeValue& other) const { return other < *this; }
    bool operator<=(const TimeValue& other) const { return !(other < *this); }
    bool operator>=(const TimeValue& other) const { return !(*this < other); }

    // Either invalid gives INVALID. Otherwise the sum in the common timescale,
    // tick counts modulo 2^64; when that timescale does not fit 64 bits, the
    // sum in the larger of the two, the other value rounded down into it.
    TimeValue& operator+=(const TimeValue& other);
    // Invalid minus valid stays as it is; anything minus invalid is ZERO.
    // There is no clamping at zero: an earlier minus a later time wraps.
    TimeValue& operator-=(const TimeValue& other);

    // The same time in the target timescale, rounded down.
    TimeValue toTimescale(uint64_t timescale) const;
    // Converts in place (ticks x new / old, rounded down); an invalid value
    // stays invalid.
    void setTimescale(uint64_t timescale);
    // This time divided by the other, rounded down: 1 when both are invalid,
    // all ones when only this one is (or the other is zero), 0 when only the other is.
    uint64_t ratio(const TimeValue& other) const;
    float seconds() const;
    // Whole milliseconds; all ones for the invalid time.
    uint64_t ms() const;

private:
    uint64_t m_ticks;
    uint64_t m_timescale;
};

inline TimeValue operator+(TimeValue a, const TimeValue& b) {
    return a += b;
}
inline TimeValue operator-(TimeValue a, const TimeValue& b) {
    return a -= b;
}

// count x the time's seconds (all ones for an invalid time).
uint64_t scaleByTime(uint64_t count, const TimeValue& time);
// count / the time's seconds (0 for an invalid time, all ones for a zero one).
uint64_t divideByTime(uint64_t count, const TimeValue& time);

}  // namespace ase
}  // namespace quorvex

#endif

#ifndef QUORVEX_MEDIACONTROL_SCALEDTIME_H
#define QUORVEX_MEDIACONTROL_SCALEDTIME_H

#include <cstdint>
#include <limits>

namespace quorvex {

// A presentation time as media control hands it on: a count of ticks and
// the index of the tick rate (0: 500, 1: 1000, 2: 90000, 3: 10000000 ticks
// per second), and whether the time is known at all.
struct ScaledTime {
    ScaledTime() = default;
    ScaledTime(uint64_t count, uint32_t unit) : count(count), unit(unit) {}

    // Ticks per second of a unit; 0 for a unit above 3.
    static int64_t ticksPerSecond(uint32_t unit) {
        static const int64_t kTicksPerSecond[] = {500, 1000, 90000, 10000000};
        return unit > 3 ? 0 : kTicksPerSecond[unit];
    }

    // A time the player does not know (no position or duration yet).
    static ScaledTime invalid() {
        ScaledTime time;
        time.valid = false;
        return time;
    }

    // A known time of that many milliseconds.
    static ScaledTime fromMilliseconds(int64_t ms) { return ScaledTime(static_cast<uint64_t>(ms), 1); }

    // The time in milliseconds as a T, saturated at T's limits instead of
    // wrapping (a negative time gives 0 in an unsigned T); 0 for an unknown
    // unit. The script's numbers are 32-bit signed, the default.
    template <typename T = int32_t>
    T milliseconds() const {
        static_assert(std::numeric_limits<T>::is_integer && sizeof(T) <= sizeof(int64_t), "an integer T");
        const __int128 ms = valueIn(1);
        if (ms > static_cast<__int128>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        if (ms < static_cast<__int128>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        return static_cast<T>(ms);
    }

    // The count read as signed: positions before the start are negative.
    int64_t value() const { return static_cast<int64_t>(count); }

    // The time in another unit, with signed arithmetic that cannot wrap: a
    // result beyond the 64-bit range saturates at its limit. 0 when either
    // unit is above 3.
    int64_t valueIn(uint32_t to) const {
        if (to > 3 || unit > 3) return 0;
        if (to == unit) return value();
        return convert(value(), unit, to);
    }

    // Order by position, both sides taken exactly in 10000000 ticks per
    // second (an unknown unit counts as 0); the valid flags are not looked at.
    bool operator<(const ScaledTime& other) const { return finest() < other.finest(); }
    bool operator<=(const ScaledTime& other) const { return finest() <= other.finest(); }

    // value ticks of unit `from` in unit `to`, truncated toward zero and
    // saturated at the 64-bit limits. Both units at most 3.
    static int64_t convert(int64_t value, uint32_t from, uint32_t to) {
        const __int128 exact = static_cast<__int128>(value) * ticksPerSecond(to) / ticksPerSecond(from);
        if (exact > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
        if (exact < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(exact);
    }

    uint64_t count = 0;
    uint32_t unit = 1;
    bool valid = true;

private:
    __int128 finest() const {
        if (unit > 3) return 0;
        return static_cast<__int128>(value()) * ticksPerSecond(3) / ticksPerSecond(unit);
    }
};

}  // namespace quorvex

#endif

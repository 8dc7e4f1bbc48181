#ifndef QUORVEX_MEDIACONTROL_SCALEDTIME_H
#define QUORVEX_MEDIACONTROL_SCALEDTIME_H

#include <cstdint>

namespace quorvex {

// A presentation time as media control hands it on: a count of ticks and
// the index of the tick rate (0: 500, 1: 1000, 2: 90000, 3: 10000000 ticks
// per second), and whether the time is known at all.
struct ScaledTime {
    ScaledTime() = default;
    ScaledTime(uint64_t count, uint32_t unit) : count(count), unit(unit) {}

    // A time the player does not know (no position or duration yet).
    static ScaledTime invalid() {
        ScaledTime time;
        time.valid = false;
        return time;
    }

    // The time in milliseconds, truncated to 32 bits (the count times 1000
    // taken modulo 2^64 for the units other than milliseconds); 0 for an
    // unknown unit.
    uint32_t milliseconds() const {
        static const uint64_t kTicksPerSecond[] = {500, 1000, 90000, 10000000};
        if (unit == 1) return static_cast<uint32_t>(count);
        if (unit > 3) return 0;
        return static_cast<uint32_t>(count * 1000 / kTicksPerSecond[unit]);
    }

    uint64_t count = 0;
    uint32_t unit = 1;
    bool valid = true;
};

}  // namespace quorvex

#endif

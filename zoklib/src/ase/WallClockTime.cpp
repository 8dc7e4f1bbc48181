#include "WallClockTime.h"

#include "Time.h"

namespace quorvex {
namespace ase {

uint64_t wallClockFromMonotonic(const net::MicroTime& time) {
    if (time == net::MicroTime::ZERO) return 0;
    const uint64_t monoMs = static_cast<uint64_t>(net::MicroTime::now().microseconds()) / 1000;
    const uint64_t wallMs = base::Time::now().ms();
    const uint64_t ms = static_cast<uint64_t>(time.microseconds()) / 1000;
    if (wallMs >= monoMs) return ms + (wallMs - monoMs);
    const uint64_t behind = monoMs - wallMs;
    return ms > behind ? ms - behind : 0;
}

net::MicroTime monotonicFromWallClock(uint64_t wallMs) {
    const uint64_t monoNow = static_cast<uint64_t>(net::MicroTime::now().microseconds()) / 1000;
    const uint64_t wallNow = base::Time::now().ms();
    if (wallMs == 0) return net::MicroTime::ZERO;
    if (wallNow >= monoNow) {
        const uint64_t ahead = wallNow - monoNow;
        return wallMs > ahead ? net::MicroTime(static_cast<int64_t>((wallMs - ahead) * 1000))
                              : net::MicroTime::ZERO;
    }
    return net::MicroTime(static_cast<int64_t>((wallMs + (monoNow - wallNow)) * 1000));
}

}  // namespace ase
}  // namespace quorvex

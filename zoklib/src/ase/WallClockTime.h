#ifndef QUORVEX_ASE_WALLCLOCKTIME_H
#define QUORVEX_ASE_WALLCLOCKTIME_H

#include <cstdint>

#include "MicroTime.h"

namespace quorvex {
namespace ase {

// Saved state keeps times as wall-clock ms so that they mean something in
// the next process. Both conversions read the monotonic clock first, then
// the wall clock; 0 stays 0 (never) and a time that would fall before the
// start of the target clock becomes 0.
uint64_t wallClockFromMonotonic(const net::MicroTime& time);
net::MicroTime monotonicFromWallClock(uint64_t wallMs);

}  // namespace ase
}  // namespace quorvex

#endif

#ifndef QUORVEX_ZEQ_SCRIPTNUMBERS_H
#define QUORVEX_ZEQ_SCRIPTNUMBERS_H

#include <cstdint>

#include "Variant.h"

namespace quorvex {
namespace zeq {

// 32-bit numbers as the scripts receive them: widened to the Variant's
// integer, an unsigned one (a count, a size, a code) never negative.
inline base::Variant signed32(int32_t value) {
    return base::Variant(static_cast<long long>(value));
}
inline base::Variant unsigned32(uint32_t value) {
    return base::Variant(static_cast<long long>(value));
}

}  // namespace zeq
}  // namespace quorvex

#endif

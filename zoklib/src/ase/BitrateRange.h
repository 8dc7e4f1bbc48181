#ifndef QUORVEX_ASE_BITRATERANGE_H
#define QUORVEX_ASE_BITRATERANGE_H

#include <cstdint>

#include "ContentProfile.h"

namespace quorvex {
namespace ase {

// The bitrates the streaming engine may choose for one content profile.
struct BitrateRange {
    BitrateRange(uint32_t minimum, uint32_t maximum, ContentProfile profile)
        : minBitrate(minimum), maxBitrate(maximum), contentProfile(profile) {}

    static constexpr uint32_t noUpperLimit = 0xFFFFFFFF;

    uint32_t minBitrate;
    uint32_t maxBitrate;  // noUpperLimit: none
    ContentProfile contentProfile;
};

}  // namespace ase
}  // namespace quorvex

#endif

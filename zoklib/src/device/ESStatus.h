#ifndef QUORVEX_DEVICE_ESSTATUS_H
#define QUORVEX_DEVICE_ESSTATUS_H

#include <cstdint>

namespace quorvex {
namespace device {
namespace esplayer {

// What the elementary-stream layer answers: the playback group, the stream
// players, the sample source behind a player callback and the sample writer.
enum Status : int32_t {
    OK = 0,
    NO_SAMPLE_AVAILABLE = 1,
    BUFFER_ALLOCATION_FAILURE = 2,
    END_OF_STREAM = 3,
    STREAM_ERROR = 4,
    UNEXPECTED_MEDIA_ATTRIBUTES = 6,
    INITIALIZATION_ERROR = 7,
    OUT_OF_MEMORY = 8,
    MVC_COMBINED_NOT_SUPPORTED = 10,
};

// Helpers for 64-bit device-specific error codes whose two words are set apart.
struct ESPlayerConstants {
    // The device error of a TV player plug-in that is gone: its host died
    // or stopped answering.
    static constexpr int32_t LINK_LOST_CATEGORY = 8;
    static constexpr uint64_t LINK_LOST_CODE = 0x10000000;

    static uint64_t formatErrorCode(uint32_t high, uint32_t low) { return uint64_t(high) << 32 | low; }
    static uint64_t addESNativeErrorCode(uint64_t code, uint32_t value) {
        return code | uint64_t(value) << 32;
    }
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif

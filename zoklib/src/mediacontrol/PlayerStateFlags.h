#ifndef QUORVEX_MEDIACONTROL_PLAYERSTATEFLAGS_H
#define QUORVEX_MEDIACONTROL_PLAYERSTATEFLAGS_H

#include <atomic>
#include <cstddef>

namespace quorvex {
namespace mediacontrol {

// The one-byte flags of one playback that the player, its pumping thread
// and its event thread share. Each is read and written on its own by
// several threads, so each is atomic; decisions that must see two flags
// together take the player's track-switch lock.
class PlayerStateFlags {
public:
    enum Flag : size_t {
        DEVICE_OPENED = 0,
        BUFFERING_COMPLETE = 1,
        TRACK_SWITCH = 5,
        AUDIO_SWITCH = 6,
        BITRATE_SELECTION_PENDING = 7,
        BUFFERING = 8,
        AUDIO_END_DELIVERED = 9,
        VIDEO_END_DELIVERED = 10,
        ERROR = 11,
        COUNT = 12,
    };

    PlayerStateFlags() { reset(); }

    bool get(Flag flag) const { return m_flags[flag].load(std::memory_order_acquire); }
    void set(Flag flag, bool value = true) { m_flags[flag].store(value, std::memory_order_release); }
    void clear(Flag flag) { set(flag, false); }

    // The state of a new session: every flag clear except buffering.
    void reset() {
        for (auto& flag : m_flags) flag.store(false, std::memory_order_release);
        set(BUFFERING);
    }
    bool bothEndsDelivered() const { return get(AUDIO_END_DELIVERED) && get(VIDEO_END_DELIVERED); }

private:
    std::atomic<bool> m_flags[COUNT];
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

#ifndef QUORVEX_DEVICE_REFERENCECLOCKNATIVE_H
#define QUORVEX_DEVICE_REFERENCECLOCKNATIVE_H

#include <cstdint>

#include "Mutex.h"

namespace quorvex {
namespace device {
namespace esplayer {

// A playback group's clock: the speed in 16.16 fixed point (0x10000 is
// normal speed, 0 stopped) and the current, audio and video presentation
// times in milliseconds, -1 when not known. The current time moves on with
// the monotonic clock at the set speed from its last update.
class ReferenceClockNative {
public:
    static constexpr uint32_t NORMAL_SPEED = 0x10000;

    void setSpeed(uint32_t speed);
    uint32_t getSpeed();

    int64_t getCurrPresentationTime();
    void updateCurrPresentationTime(int64_t time);
    void invalidateCurrPresentationTime();

    int64_t getAudioPresentationTime();
    void updateAudioPresentationTime(int64_t time);
    void invalidateAudioPresentationTime();

    int64_t getVideoPresentationTime();
    void updateVideoPresentationTime(int64_t time);
    void invalidateVideoPresentationTime();

private:
    uint32_t m_speed = 0;
    int64_t m_currentPresentationTime = -1;
    // The monotonic reading at the last update of the current time.
    int64_t m_currentReferenceTime = -1;
    int64_t m_audioPresentationTime = -1;
    int64_t m_videoPresentationTime = -1;
    base::Mutex m_mutex{MutexRank_ReferenceClockMutex, "ReferenceClock Mutex"};
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif

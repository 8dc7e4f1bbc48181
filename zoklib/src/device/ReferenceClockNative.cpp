#include "ReferenceClockNative.h"

#include "Time.h"

namespace quorvex {
namespace device {
namespace esplayer {

void ReferenceClockNative::setSpeed(uint32_t speed) {
    base::ScopedMutex lock(m_mutex);
    m_speed = speed;
}

uint32_t ReferenceClockNative::getSpeed() {
    base::ScopedMutex lock(m_mutex);
    return m_speed;
}

int64_t ReferenceClockNative::getCurrPresentationTime() {
    base::ScopedMutex lock(m_mutex);
    if (m_currentPresentationTime == -1 || m_currentReferenceTime == -1) return -1;
    const int64_t elapsed = static_cast<int64_t>(base::Time::monoMS()) - m_currentReferenceTime;
    // The product wraps like the unsigned 64-bit product; the shift keeps
    // the sign, so a clock read before its reference moves back.
    const int64_t scaled =
        static_cast<int64_t>(static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(m_speed)) >> 16;
    return m_currentPresentationTime + scaled;
}

void ReferenceClockNative::updateCurrPresentationTime(int64_t time) {
    base::ScopedMutex lock(m_mutex);
    m_currentPresentationTime = time;
    m_currentReferenceTime = static_cast<int64_t>(base::Time::monoMS());
}

void ReferenceClockNative::invalidateCurrPresentationTime() {
    base::ScopedMutex lock(m_mutex);
    m_currentPresentationTime = -1;
}

int64_t ReferenceClockNative::getAudioPresentationTime() {
    base::ScopedMutex lock(m_mutex);
    return m_audioPresentationTime;
}

void ReferenceClockNative::updateAudioPresentationTime(int64_t time) {
    base::ScopedMutex lock(m_mutex);
    m_audioPresentationTime = time;
}

void ReferenceClockNative::invalidateAudioPresentationTime() {
    base::ScopedMutex lock(m_mutex);
    m_audioPresentationTime = -1;
}

int64_t ReferenceClockNative::getVideoPresentationTime() {
    base::ScopedMutex lock(m_mutex);
    return m_videoPresentationTime;
}

void ReferenceClockNative::updateVideoPresentationTime(int64_t time) {
    base::ScopedMutex lock(m_mutex);
    m_videoPresentationTime = time;
}

void ReferenceClockNative::invalidateVideoPresentationTime() {
    base::ScopedMutex lock(m_mutex);
    m_videoPresentationTime = -1;
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#include "MCPlayerListener.h"

#include "MediaControlInternal.h"

namespace quorvex {
namespace mediacontrol {

void MCPlayerListener::attach(const std::shared_ptr<MediaControlInternal>& engine,
                              const std::shared_ptr<IAdaptiveStreamingPlayer>& player) {
    {
        base::ScopedMutex lock(m_mutex);
        m_engine = engine;
    }
    if (player) player->addListener(shared_from_this());
}

void MCPlayerListener::detach(const std::shared_ptr<IAdaptiveStreamingPlayer>& player,
                              bool waitForCallbacks) {
    bool alive = false;
    {
        base::ScopedMutex lock(m_mutex);
        alive = !m_engine.expired();
        m_engine.reset();
        while (waitForCallbacks && m_holding > 0) m_released.wait(&m_mutex, base::Time(100));
    }
    if (alive && player) player->removeListener(shared_from_this());
}

std::shared_ptr<MediaControlInternal> MCPlayerListener::hold() {
    base::ScopedMutex lock(m_mutex);
    std::shared_ptr<MediaControlInternal> engine = m_engine.lock();
    if (engine) ++m_holding;
    return engine;
}

void MCPlayerListener::release() {
    base::ScopedMutex lock(m_mutex);
    --m_holding;
    m_released.broadcast();
}

// Each callback holds the engine for the length of the call and drops it
// before it counts itself out.
#define FORWARD(call)                                          \
    do {                                                       \
        std::shared_ptr<MediaControlInternal> target = hold(); \
        if (!target) break;                                    \
        target->call;                                          \
        target.reset();                                        \
        release();                                             \
    } while (false)

void MCPlayerListener::stateChanged(uint64_t sessionId, int32_t state) {
    FORWARD(stateChanged(sessionId, state));
}
void MCPlayerListener::openComplete(uint64_t sessionId) {
    FORWARD(openComplete(sessionId));
}
void MCPlayerListener::streamSelected(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                                      int32_t startMs, int32_t rebuffer) {
    FORWARD(streamSelected(sessionId, manifest, track, stream, startMs, rebuffer));
}
void MCPlayerListener::buffering(uint64_t sessionId, int32_t percentage) {
    FORWARD(buffering(sessionId, percentage));
}
void MCPlayerListener::bufferingComplete(uint64_t sessionId, bool fastStart) {
    FORWARD(bufferingComplete(sessionId, fastStart));
}
void MCPlayerListener::streamPresenting(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                                        int32_t startMs) {
    FORWARD(streamPresenting(sessionId, manifest, track, stream, startMs));
}
void MCPlayerListener::endOfStream(uint64_t sessionId) {
    FORWARD(endOfStream(sessionId));
}
void MCPlayerListener::underflow(uint64_t sessionId) {
    FORWARD(underflow(sessionId));
}
void MCPlayerListener::updatePts(uint64_t sessionId, const ScaledTime& position) {
    FORWARD(updatePts(sessionId, position));
}
void MCPlayerListener::updateContentDuration(uint64_t sessionId, int32_t duration) {
    FORWARD(updateContentDuration(sessionId, duration));
}
void MCPlayerListener::updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) {
    FORWARD(updateVideoBitrate(sessionId, bitsPerSecond));
}
void MCPlayerListener::tracksChanged(uint64_t sessionId, const std::vector<int32_t>& tracks) {
    FORWARD(tracksChanged(sessionId, tracks));
}
void MCPlayerListener::videoBitrateSelectionCompleted(uint64_t sessionId) {
    FORWARD(videoBitrateSelectionCompleted(sessionId));
}
void MCPlayerListener::videoWindowChanged(uint64_t sessionId, const VideoWindow& window) {
    FORWARD(videoWindowChanged(sessionId, window));
}
void MCPlayerListener::error(uint64_t sessionId, const ZVErr& error) {
    FORWARD(error(sessionId, error));
}
void MCPlayerListener::restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) {
    FORWARD(restartPlayback(sessionId, error, position));
}
void MCPlayerListener::manifestSelected(uint64_t sessionId, int32_t manifest) {
    FORWARD(manifestSelected(sessionId, manifest));
}

#undef FORWARD

}  // namespace mediacontrol
}  // namespace quorvex

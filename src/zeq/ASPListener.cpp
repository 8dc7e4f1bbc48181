#include "ASPListener.h"

namespace quorvex {
namespace zeq {

// Each report runs whole under the mutex, so the object's destructor (which
// takes it to clear the back pointer) never overlaps a handler.
#define FORWARD(call)                    \
    do {                                 \
        base::ScopedMutex lock(m_mutex); \
        if (m_bridge) m_bridge->call;    \
    } while (0)

void PlayerBridge::ASPListener::detach() {
    base::ScopedMutex lock(m_mutex);
    m_bridge = nullptr;
}

void PlayerBridge::ASPListener::stateChanged(uint64_t sessionId, int32_t state) {
    FORWARD(stateChanged(sessionId, state));
}
void PlayerBridge::ASPListener::openComplete(uint64_t sessionId) {
    FORWARD(openComplete(sessionId));
}
void PlayerBridge::ASPListener::streamSelected(uint64_t sessionId, int32_t manifest, int32_t track,
                                               int32_t stream, int32_t startMs, int32_t rebuffer) {
    FORWARD(streamSelected(sessionId, manifest, track, stream, startMs, rebuffer));
}
void PlayerBridge::ASPListener::buffering(uint64_t sessionId, int32_t percentage) {
    FORWARD(buffering(sessionId, percentage));
}
void PlayerBridge::ASPListener::bufferingComplete(uint64_t sessionId, bool fastStart) {
    FORWARD(bufferingComplete(sessionId, fastStart));
}
void PlayerBridge::ASPListener::streamPresenting(uint64_t sessionId, int32_t manifest, int32_t track,
                                                 int32_t stream, int32_t startMs) {
    FORWARD(streamPresenting(sessionId, manifest, track, stream, startMs));
}
void PlayerBridge::ASPListener::endOfStream(uint64_t sessionId) {
    FORWARD(endOfStream(sessionId));
}
void PlayerBridge::ASPListener::underflow(uint64_t sessionId) {
    FORWARD(underflow(sessionId));
}
void PlayerBridge::ASPListener::updatePts(uint64_t sessionId, const ScaledTime& position) {
    FORWARD(updatePts(sessionId, position));
}
void PlayerBridge::ASPListener::updateContentDuration(uint64_t sessionId, int32_t duration) {
    FORWARD(updateContentDuration(sessionId, duration));
}
void PlayerBridge::ASPListener::updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) {
    FORWARD(updateVideoBitrate(sessionId, bitsPerSecond));
}
void PlayerBridge::ASPListener::tracksChanged(uint64_t sessionId, const std::vector<int32_t>& tracks) {
    FORWARD(tracksChanged(sessionId, tracks));
}
void PlayerBridge::ASPListener::videoBitrateSelectionCompleted(uint64_t sessionId) {
    FORWARD(videoBitrateSelectionCompleted(sessionId));
}
void PlayerBridge::ASPListener::videoWindowChanged(uint64_t sessionId,
                                                   const mediacontrol::VideoWindow& window) {
    FORWARD(videoWindowChanged(sessionId, window));
}
void PlayerBridge::ASPListener::error(uint64_t sessionId, const ZVErr& error) {
    FORWARD(error(sessionId, error));
}
void PlayerBridge::ASPListener::restartPlayback(uint64_t sessionId, const ZVErr& error,
                                                const ScaledTime& position) {
    FORWARD(restartPlayback(sessionId, error, position));
}
void PlayerBridge::ASPListener::manifestSelected(uint64_t sessionId, int32_t manifest) {
    FORWARD(manifestSelected(sessionId, manifest));
}

#undef FORWARD

}  // namespace zeq
}  // namespace quorvex

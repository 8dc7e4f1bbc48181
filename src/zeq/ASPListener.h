#ifndef QUORVEX_ZEQ_ASPLISTENER_H
#define QUORVEX_ZEQ_ASPLISTENER_H

#include "Mutex.h"
#include "PlayerBridge.h"

namespace quorvex {
namespace zeq {

// What the player object registers with the player: it forwards each report
// to the object under its mutex and drops the reports once the object has
// cleared its back pointer. It can outlive the object while the player still
// holds it.
class PlayerBridge::ASPListener : public mediacontrol::IAdaptiveStreamingPlayer::Listener {
public:
    explicit ASPListener(PlayerBridge* bridge) : m_bridge(bridge) {}

    // Waits for a report in progress; afterwards no report reaches the
    // object.
    void detach();

    void stateChanged(uint64_t sessionId, int32_t state) override;
    void openComplete(uint64_t sessionId) override;
    void streamSelected(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream, int32_t startMs,
                        int32_t rebuffer) override;
    void buffering(uint64_t sessionId, int32_t percentage) override;
    void bufferingComplete(uint64_t sessionId, bool fastStart) override;
    void streamPresenting(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                          int32_t startMs) override;
    void endOfStream(uint64_t sessionId) override;
    void underflow(uint64_t sessionId) override;
    void updatePts(uint64_t sessionId, const ScaledTime& position) override;
    void updateContentDuration(uint64_t sessionId, int32_t duration) override;
    void updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) override;
    void tracksChanged(uint64_t sessionId, const std::vector<int32_t>& tracks) override;
    void videoBitrateSelectionCompleted(uint64_t sessionId) override;
    void videoWindowChanged(uint64_t sessionId, const mediacontrol::VideoWindow& window) override;
    void error(uint64_t sessionId, const ZVErr& error) override;
    void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) override;
    void manifestSelected(uint64_t sessionId, int32_t manifest) override;

private:
    base::Mutex m_mutex{MutexRank_PlayerBridgeMCListener, "PlayerBridgeMCListener"};
    PlayerBridge* m_bridge;
};

}  // namespace zeq
}  // namespace quorvex

#endif

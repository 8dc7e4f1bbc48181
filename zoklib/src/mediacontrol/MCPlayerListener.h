#ifndef QUORVEX_MEDIACONTROL_MCPLAYERLISTENER_H
#define QUORVEX_MEDIACONTROL_MCPLAYERLISTENER_H

#include <memory>

#include "ConditionVariable.h"
#include "IAdaptiveStreamingPlayer.h"
#include "Mutex.h"

namespace quorvex {
namespace mediacontrol {

class MediaControlInternal;

// The engine's listener on the player: hands every player callback to the
// engine through a weak reference, so that callbacks after a detach or
// after the engine's end do nothing. The lock guards only the reference.
class MCPlayerListener : public IAdaptiveStreamingPlayer::Listener,
                         public std::enable_shared_from_this<MCPlayerListener> {
public:
    // Sets the engine and registers with the player.
    void attach(const std::shared_ptr<MediaControlInternal>& engine,
                const std::shared_ptr<IAdaptiveStreamingPlayer>& player);
    // Clears the engine; unregisters from the player when the engine was
    // still alive. With waitForCallbacks it returns once no callback holds
    // the engine any more, so that the engine's owner stays its last
    // holder and never leaves its end to the player's event thread (which
    // the end joins). A callback itself detaches without waiting.
    void detach(const std::shared_ptr<IAdaptiveStreamingPlayer>& player, bool waitForCallbacks = false);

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
    void videoWindowChanged(uint64_t sessionId, const VideoWindow& window) override;
    void error(uint64_t sessionId, const ZVErr& error) override;
    void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) override;
    void manifestSelected(uint64_t sessionId, int32_t manifest) override;

private:
    // The engine, counted as held by a callback until release().
    std::shared_ptr<MediaControlInternal> hold();
    void release();

    base::Mutex m_mutex{MutexRank_MCPlayerListener, "MCPlayerListener"};
    std::weak_ptr<MediaControlInternal> m_engine;
    int m_holding = 0;
    base::ConditionVariable m_released;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

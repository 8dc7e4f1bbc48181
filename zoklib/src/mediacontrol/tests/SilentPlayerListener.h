#ifndef QUORVEX_MEDIACONTROL_TESTS_SILENTPLAYERLISTENER_H
#define QUORVEX_MEDIACONTROL_TESTS_SILENTPLAYERLISTENER_H

#include <cstdint>
#include <vector>

#include "IAdaptiveStreamingPlayer.h"

namespace quorvex {
namespace test {

// A player listener that ignores every event: a test overrides the few it
// watches. Header only.
class SilentPlayerListener : public mediacontrol::IAdaptiveStreamingPlayer::Listener {
public:
    void stateChanged(uint64_t, int32_t) override {}
    void openComplete(uint64_t) override {}
    void streamSelected(uint64_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void buffering(uint64_t, int32_t) override {}
    void bufferingComplete(uint64_t, bool) override {}
    void streamPresenting(uint64_t, int32_t, int32_t, int32_t, int32_t) override {}
    void endOfStream(uint64_t) override {}
    void underflow(uint64_t) override {}
    void updatePts(uint64_t, const ScaledTime&) override {}
    void updateContentDuration(uint64_t, int32_t) override {}
    void updateVideoBitrate(uint64_t, int32_t) override {}
    void tracksChanged(uint64_t, const std::vector<int32_t>&) override {}
    void videoBitrateSelectionCompleted(uint64_t) override {}
    void videoWindowChanged(uint64_t, const mediacontrol::VideoWindow&) override {}
    void error(uint64_t, const ZVErr&) override {}
    void restartPlayback(uint64_t, const ZVErr&, const ScaledTime&) override {}
    void manifestSelected(uint64_t, int32_t) override {}
};

}  // namespace test
}  // namespace quorvex

#endif

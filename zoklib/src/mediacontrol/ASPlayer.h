#ifndef QUORVEX_MEDIACONTROL_ASPLAYER_H
#define QUORVEX_MEDIACONTROL_ASPLAYER_H

#include <memory>

#include "IAdaptiveStreamingPlayer.h"
#include "Mutex.h"

namespace quorvex {
namespace mediacontrol {

// The thread-safe facade of the streaming player: commands run one at a
// time under the control lock, queries go straight through so that they
// stay responsive while a long open or stop runs. Shared-pointer arguments
// are copied before the call so that they outlive it whatever the caller
// does meanwhile. The control lock ranks below every lock of the player,
// since it is always taken first.
class ASPlayer : public IAdaptiveStreamingPlayer {
public:
    explicit ASPlayer(std::shared_ptr<IAdaptiveStreamingPlayer> player);
    // Closes the player under the control lock before letting it go.
    ~ASPlayer() override;

    void shutdown() override;
    const std::vector<std::string>& getAlgorithms() override;
    ZVErr setAlgorithm(int32_t algorithm, std::shared_ptr<void> parameters) override;
    int32_t getNetworkProfile() override;
    void setNetworkProfile(int32_t profile) override;
    ZVErr getAggregateStatistics(int32_t& first, int32_t& second) override;
    std::shared_ptr<void> getAuxiliaryObject() override;
    void getDeviceStatistics(DeviceStatistics& audio, DeviceStatistics& video) override;
    std::shared_ptr<ase::StreamingStatReport> streamingReport() override;
    void playbackStatistics(device::esplayer::DecoderCounters& audio,
                            device::esplayer::DecoderCounters& video) override;
    ZVErr open(std::shared_ptr<ase::Manifest> manifest, std::shared_ptr<zoklog::PlaybackReporter> reporter,
               std::shared_ptr<void> sessionObject, uint64_t sessionId, int32_t videoType,
               const std::string* text, bool flag) override;
    void setOption(int32_t option) override;
    ZVErr addManifest(std::shared_ptr<ase::Manifest> manifest) override;
    void close() override;
    ZVErr play(const ScaledTime& position) override;
    ZVErr skip(const ScaledTime& position) override;
    void getBufferRange(ScaledTime& start, ScaledTime& end) override;
    int32_t getRebuffer() override;
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) override;
    int32_t getBandwidth() override;
    int32_t getMaxStreamingBuffer() override;
    void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) override;
    void getBufferPoolSize(int32_t& video, int32_t& audio) override;
    ZVErr stop() override;
    ZVErr pause() override;
    ZVErr unpause() override;
    ZVErr addListener(std::shared_ptr<Listener> listener) override;
    ZVErr removeListener(std::shared_ptr<Listener> listener) override;
    ZVErr setCurrentTracks(int32_t video, int32_t audio) override;
    void getCurrentTracks(std::vector<int32_t>& tracks) override;
    ScaledTime getCurrentPts() override;
    ScaledTime getDuration() override;
    int32_t getHeaderParameter() override;
    int32_t getState() override;
    bool isEndOfStream() override;
    void setSetting(int32_t setting) override;
    void getDisplayAspectRatio(int32_t& x, int32_t& y) override;
    void setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t transitionDuration) override;
    ZVErr bringVideoToFront() override;
    ZVErr sendVideoToBack() override;

private:
    const std::shared_ptr<IAdaptiveStreamingPlayer> m_player;
    base::Mutex m_control;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

#ifndef QUORVEX_MEDIACONTROL_IADAPTIVESTREAMINGPLAYER_H
#define QUORVEX_MEDIACONTROL_IADAPTIVESTREAMINGPLAYER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ScaledTime.h"
#include "ZVErr.h"

namespace quorvex {
namespace ase {
class Manifest;
struct BitrateRange;
struct StreamingStatReport;
}  // namespace ase
namespace device {
namespace esplayer {
struct DecoderCounters;
}  // namespace esplayer
}  // namespace device
namespace zoklog {
class PlaybackReporter;
}  // namespace zoklog

namespace mediacontrol {

// Player states, shared by the player, media control and its listeners.
enum PlayerState {
    PLAYER_OPENING = 0,
    PLAYER_PLAYING = 1,
    PLAYER_PAUSED = 2,
    PLAYER_STOPPED = 3,
    PLAYER_CLOSED = 4,
};

// The video window on the screen, in screen pixels.
struct VideoWindow {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What the playback device has taken of one elementary stream.
struct DeviceStatistics {
    uint64_t bytesFed = 0;
    uint32_t blocksFed = 0;
    uint32_t notReadyAnswers = 0;
};

// The command interface of the adaptive-streaming player. Commands come
// from the script bridge's pool threads and media control's threads; the
// player itself is not thread-safe for commands, so callers go through the
// ASPlayer facade, which serialises them. Queries may run at any time.
class IAdaptiveStreamingPlayer {
public:
    // The player's callbacks, made on its event thread "MC_EVENT". Each
    // carries the session id the player was opened with.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void stateChanged(uint64_t sessionId, int32_t state) = 0;
        virtual void openComplete(uint64_t sessionId) = 0;
        virtual void streamSelected(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                                    int32_t startMs, int32_t rebuffer) = 0;
        virtual void buffering(uint64_t sessionId, int32_t percentage) = 0;
        virtual void bufferingComplete(uint64_t sessionId, bool fastStart) = 0;
        virtual void streamPresenting(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                                      int32_t startMs) = 0;
        virtual void endOfStream(uint64_t sessionId) = 0;
        virtual void underflow(uint64_t sessionId) = 0;
        virtual void updatePts(uint64_t sessionId, const ScaledTime& position) = 0;
        virtual void updateContentDuration(uint64_t sessionId, int32_t duration) = 0;
        virtual void updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) = 0;
        // Current track indexes: video, then audio.
        virtual void tracksChanged(uint64_t sessionId, const std::vector<int32_t>& tracks) = 0;
        virtual void videoBitrateSelectionCompleted(uint64_t sessionId) = 0;
        virtual void videoWindowChanged(uint64_t sessionId, const VideoWindow& window) = 0;
        virtual void error(uint64_t sessionId, const ZVErr& error) = 0;
        virtual void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) = 0;
        virtual void manifestSelected(uint64_t sessionId, int32_t manifest) = 0;
    };

    virtual ~IAdaptiveStreamingPlayer() = default;

    // Stops the player's event thread; media control calls it when it shuts
    // down.
    virtual void shutdown() = 0;
    // Names of the selectable streaming algorithms; this player offers none.
    virtual const std::vector<std::string>& getAlgorithms() = 0;
    // Accepted and ignored; OK.
    virtual ZVErr setAlgorithm(int32_t algorithm, std::shared_ptr<void> parameters) = 0;
    virtual int32_t getNetworkProfile() = 0;
    virtual void setNetworkProfile(int32_t profile) = 0;
    // The two numbers of the "aggregate" line of the streaming statistics.
    virtual ZVErr getAggregateStatistics(int32_t& first, int32_t& second) = 0;
    // Always empty.
    virtual std::shared_ptr<void> getAuxiliaryObject() = 0;
    virtual void getDeviceStatistics(DeviceStatistics& audio, DeviceStatistics& video) = 0;
    // The last statistics report of the streaming engine, kept until the
    // next open; empty when there is none.
    virtual std::shared_ptr<ase::StreamingStatReport> streamingReport() = 0;
    // The playback device's decoder and renderer counters while a title is
    // open; a counter the device does not report, and every counter while
    // no title is open, keeps the caller's value.
    virtual void playbackStatistics(device::esplayer::DecoderCounters& audio,
                                    device::esplayer::DecoderCounters& video) = 0;
    // Opens a session whose events all carry sessionId. Answers
    // ZVErr_MC_InvalidStateTransition_ShouldBeClosed unless closed.
    virtual ZVErr open(std::shared_ptr<ase::Manifest> manifest,
                       std::shared_ptr<zoklog::PlaybackReporter> reporter,
                       std::shared_ptr<void> sessionObject, uint64_t sessionId, int32_t videoType,
                       const std::string* text, bool flag) = 0;
    // Accepted and ignored.
    virtual void setOption(int32_t option) = 0;
    virtual ZVErr addManifest(std::shared_ptr<ase::Manifest> manifest) = 0;
    // Ends the session; the player reports the closed state when done.
    virtual void close() = 0;
    // ZVErr_MC_InvalidStateTransition_ShouldBeStopped unless stopped.
    virtual ZVErr play(const ScaledTime& position) = 0;
    virtual ZVErr skip(const ScaledTime& position) = 0;
    virtual void getBufferRange(ScaledTime& start, ScaledTime& end) = 0;
    virtual int32_t getRebuffer() = 0;
    // Accepted once; later calls answer ZVErr_NotAllowed and change nothing.
    virtual ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) = 0;
    virtual int32_t getBandwidth() = 0;
    virtual int32_t getMaxStreamingBuffer() = 0;
    virtual void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) = 0;
    virtual void getBufferPoolSize(int32_t& video, int32_t& audio) = 0;
    // ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused when not allowed.
    virtual ZVErr stop() = 0;
    // ZVErr_MC_InvalidStateTransition_ShouldBePlaying unless playing.
    virtual ZVErr pause() = 0;
    // ZVErr_MC_InvalidStateTransition_ShouldBePaused unless paused.
    virtual ZVErr unpause() = 0;
    // Registers once; a listener already registered is not added again.
    virtual ZVErr addListener(std::shared_ptr<Listener> listener) = 0;
    // Unregisters when registered; otherwise changes nothing.
    virtual ZVErr removeListener(std::shared_ptr<Listener> listener) = 0;
    virtual ZVErr setCurrentTracks(int32_t video, int32_t audio) = 0;
    // The two selected track indexes, -1 when none.
    virtual void getCurrentTracks(std::vector<int32_t>& tracks) = 0;
    // Invalid while not known.
    virtual ScaledTime getCurrentPts() = 0;
    virtual ScaledTime getDuration() = 0;
    virtual int32_t getHeaderParameter() = 0;
    // One of PlayerState.
    virtual int32_t getState() = 0;
    virtual bool isEndOfStream() = 0;
    // Accepted and ignored.
    virtual void setSetting(int32_t setting) = 0;
    virtual void getDisplayAspectRatio(int32_t& x, int32_t& y) = 0;
    virtual void setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height,
                                int32_t transitionDuration) = 0;
    // ZVErr_NotAllowed when the device cannot show video over graphics.
    virtual ZVErr bringVideoToFront() = 0;
    virtual ZVErr sendVideoToBack() = 0;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

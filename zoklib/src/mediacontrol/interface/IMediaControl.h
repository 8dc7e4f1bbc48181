#ifndef QUORVEX_MEDIACONTROL_IMEDIACONTROL_H
#define QUORVEX_MEDIACONTROL_IMEDIACONTROL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IAdaptiveStreamingPlayer.h"
#include "ScaledTime.h"
#include "ZVErr.h"

namespace quorvex {
namespace ase {
class Manifest;
struct BitrateRange;
}  // namespace ase
namespace zelp {
class IZelpHandler;
}  // namespace zelp
namespace zoklog {
class PlaybackReporter;
}  // namespace zoklog

namespace mediacontrol {

// One subtitle as the subtitle side queues it for display.
struct SubtitleText {
    std::string text;
    int64_t startMs = 0;
    int64_t endMs = 0;
};

struct SubtitleQueueElement {
    int32_t id = 0;
    SubtitleText content;
};

// Media control: one playback session at a time, driven by the script's
// media object from its pool threads; events reach the registered
// listeners on the player's event thread or on the caller's thread.
class IMediaControl {
public:
    struct StreamInfo {
        int32_t streamType = -1;
        int32_t bitsPerSecond = 0;
        uint8_t isHighDefinition = 0;
        uint8_t isSuperHighDefinition = 0;
        int32_t frameWidth = 0;
        int32_t frameHeight = 0;
        int32_t displayAspectRatioX = 0;
        int32_t displayAspectRatioY = 0;
    };

    struct AudioTrackInfo {
        std::string id;
        std::string language;
        std::string language2;
        std::string language3;
        std::string languageDescription;
        std::string rawTrackType;
        // 0 primary, 1 commentary, 2 assistive, -1 unknown.
        int32_t trackType = -1;
        // 0 WMA, 1 Ogg Vorbis, 2 AAC, 3 DD+, 4 DD, 5 WAV, 6 MP3, -1 unknown.
        int32_t codec = -1;
        int32_t channels = 0;
        bool isNative = false;
        std::vector<std::string> disallowedSubtitleTracks;
        std::string defaultSubtitleTrack;
    };

    struct SubtitleTrackInfo {
        std::string id;
        std::string language;
        std::string language2;
        std::string language3;
        std::string languageDescription;
        std::string rawTrackType;
        // 0 primary, 1 assistive, 2 forced narrative, -1 unknown.
        int32_t trackType = -1;
    };

    struct TrickplayInfo {
        int32_t height = 0;
        int32_t width = 0;
        int32_t pixelAspectX = 0;
        int32_t pixelAspectY = 0;
        std::vector<std::string> urls;
    };

    struct DefaultTrackOrder {
        std::string audioTrackId;
        std::string subtitleTrackId;
        int32_t preferenceOrder = 0;
    };

    // Every callback names the session it concerns first.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void stateChanged(uint64_t sessionId, int32_t state) = 0;
        virtual void openComplete(uint64_t sessionId) = 0;
        virtual void streamSelected(uint64_t sessionId, const StreamInfo& info, int32_t startMs,
                                    int32_t rebuffer) = 0;
        virtual void newStream(uint64_t sessionId, const StreamInfo& info, int32_t startMs,
                               uint64_t sessionIdAgain) = 0;
        virtual void endOfStream(uint64_t sessionId) = 0;
        virtual void underflow(uint64_t sessionId) = 0;
        virtual void buffering(uint64_t sessionId, int32_t percentage) = 0;
        virtual void bufferingComplete(uint64_t sessionId, int32_t fastStart) = 0;
        virtual void updatePts(uint64_t sessionId, const ScaledTime& position) = 0;
        virtual void updateContentDuration(uint64_t sessionId, int32_t duration) = 0;
        virtual void updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) = 0;
        virtual void audioTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) = 0;
        virtual void subtitleTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) = 0;
        virtual void videoWindowChanged(uint64_t sessionId, const VideoWindow& window) = 0;
        virtual void videoBitrateSelectionComplete(uint64_t sessionId) = 0;
        virtual void error(uint64_t sessionId, const ZVErr& error) = 0;
        virtual void warning(uint64_t sessionId, const ZVErr& error) = 0;
        virtual void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) = 0;
        virtual void manifestSelected(uint64_t sessionId, int32_t manifest) = 0;
        virtual void subtitleData(uint64_t sessionId, const std::string& data) = 0;
        virtual void showSubtitle(uint64_t sessionId, int32_t id, int32_t reserved,
                                  const SubtitleText& content) = 0;
        virtual void removeSubtitle(uint64_t sessionId, int32_t id) = 0;
    };

    virtual ~IMediaControl() = default;

    virtual void shutdown() = 0;
    virtual ZVErr open(uint32_t movieId, uint32_t trackerId, int32_t playbackType,
                       std::shared_ptr<zoklog::PlaybackReporter> reporter,
                       std::shared_ptr<zelp::IZelpHandler> handler, uint64_t sessionId, int32_t videoType,
                       bool fastStart, const std::string& audioTrackId, const std::string& subtitleTrackId,
                       std::shared_ptr<ase::Manifest> manifest, bool manifestComplete) = 0;
    // Cancels the transaction of a running open and its retry pause.
    virtual void abort() = 0;
    virtual void close() = 0;
    virtual ZVErr play(const ScaledTime& position) = 0;
    virtual ZVErr stop() = 0;
    virtual ZVErr pause() = 0;
    virtual ZVErr unpause() = 0;
    virtual void getBufferRange(ScaledTime& start, ScaledTime& end) = 0;
    virtual int32_t getRebuffer() = 0;
    virtual ZVErr skip(const ScaledTime& position) = 0;
    virtual ZVErr addListener(std::shared_ptr<Listener> listener) = 0;
    virtual ZVErr removeListener(std::shared_ptr<Listener> listener) = 0;
    // "default" names the default track, "none" (subtitles) no track, an
    // empty audio id the current track.
    virtual ZVErr selectTracks(const std::string& audioTrackId, const std::string& subtitleTrackId) = 0;
    virtual ZVErr selectAudioTrack(int32_t index) = 0;
    virtual ZVErr selectSubtitleTrack(int32_t index) = 0;
    virtual ZVErr selectTrickplayTrack(int32_t index) = 0;
    virtual std::vector<TrickplayInfo> getTrickplayList() = 0;
    virtual std::vector<AudioTrackInfo> getAudioTrackList() = 0;
    virtual std::vector<SubtitleTrackInfo> getSubtitleTrackList() = 0;
    virtual std::vector<DefaultTrackOrder> getDefaultTrackOrderList() = 0;
    virtual int32_t getCurrentAudioTrack() = 0;
    virtual int32_t getCurrentSubtitleTrack() = 0;
    virtual int32_t getCurrentTrickplayTrack() = 0;
    virtual ScaledTime getCurrentPts() = 0;
    virtual ScaledTime getDuration() = 0;
    virtual int32_t getState() = 0;
    virtual uint32_t getMovieId() = 0;
    virtual void getDisplayAspectRatio(int32_t& x, int32_t& y) = 0;
    virtual void setVideoWindow(VideoWindow rect, int32_t transitionDuration) = 0;
    virtual void setVideoOutputMode(int32_t mode) = 0;
    virtual void setSubtitleOutputMode(int32_t mode) = 0;
    virtual void setSubtitleProfile(int32_t profile) = 0;
    virtual ZVErr bringToFront() = 0;
    virtual ZVErr sendToBack() = 0;
    virtual void transitionPlaybackType() = 0;
    virtual int32_t getNetworkProfile() = 0;
    virtual void setNetworkProfile(int32_t profile) = 0;
    virtual ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) = 0;
    virtual int32_t getBandwidth() = 0;
    virtual int32_t getMaxStreamingBuffer() = 0;
    virtual void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) = 0;
    virtual void getBufferPoolSize(int32_t& video, int32_t& audio) = 0;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

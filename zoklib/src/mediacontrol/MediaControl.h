#ifndef QUORVEX_MEDIACONTROL_MEDIACONTROL_H
#define QUORVEX_MEDIACONTROL_MEDIACONTROL_H

#include <memory>

#include "IMediaControl.h"
#include "MediaControlInternal.h"
#include "Mutex.h"

namespace quorvex {
namespace mediacontrol {

// The thread-safe way into media control: commands run one at a time under
// the facade's lock, queries and abort go straight to the engine. abort is
// never locked, so it reaches an open that waits on the network or in its
// retry pause; close and shutdown abort before they take the lock.
class MediaControl : public IMediaControl {
public:
    MediaControl(const MediaControlCore& core, std::shared_ptr<IManifestCache> manifestCache);
    ~MediaControl() override;

    void shutdown() override;
    ZVErr open(uint32_t movieId, uint32_t trackerId, int32_t playbackType,
               std::shared_ptr<zoklog::PlaybackReporter> reporter,
               std::shared_ptr<zelp::IZelpHandler> handler, uint64_t sessionId, int32_t videoType,
               bool fastStart, const std::string& audioTrackId, const std::string& subtitleTrackId,
               std::shared_ptr<ase::Manifest> manifest, bool manifestComplete) override;
    void abort() override { m_engine->abort(); }
    void close() override;
    ZVErr play(const ScaledTime& position) override;
    ZVErr stop() override;
    ZVErr pause() override;
    ZVErr unpause() override;
    void getBufferRange(ScaledTime& start, ScaledTime& end) override { m_engine->getBufferRange(start, end); }
    int32_t getRebuffer() override { return m_engine->getRebuffer(); }
    ZVErr skip(const ScaledTime& position) override;
    ZVErr addListener(std::shared_ptr<Listener> listener) override;
    ZVErr removeListener(std::shared_ptr<Listener> listener) override;
    ZVErr selectTracks(const std::string& audioTrackId, const std::string& subtitleTrackId) override;
    ZVErr selectAudioTrack(int32_t index) override;
    ZVErr selectSubtitleTrack(int32_t index) override;
    ZVErr selectTrickplayTrack(int32_t index) override;
    std::vector<TrickplayInfo> getTrickplayList() override { return m_engine->getTrickplayList(); }
    std::vector<AudioTrackInfo> getAudioTrackList() override { return m_engine->getAudioTrackList(); }
    std::vector<SubtitleTrackInfo> getSubtitleTrackList() override {
        return m_engine->getSubtitleTrackList();
    }
    std::vector<DefaultTrackOrder> getDefaultTrackOrderList() override {
        return m_engine->getDefaultTrackOrderList();
    }
    int32_t getCurrentAudioTrack() override { return m_engine->getCurrentAudioTrack(); }
    int32_t getCurrentSubtitleTrack() override { return m_engine->getCurrentSubtitleTrack(); }
    int32_t getCurrentTrickplayTrack() override { return m_engine->getCurrentTrickplayTrack(); }
    ScaledTime getCurrentPts() override { return m_engine->getCurrentPts(); }
    ScaledTime getDuration() override { return m_engine->getDuration(); }
    int32_t getState() override { return m_engine->getState(); }
    uint32_t getMovieId() override { return m_engine->getMovieId(); }
    void getDisplayAspectRatio(int32_t& x, int32_t& y) override { m_engine->getDisplayAspectRatio(x, y); }
    void setVideoWindow(VideoWindow rect, int32_t transitionDuration) override;
    void setVideoOutputMode(int32_t mode) override;
    void setSubtitleOutputMode(int32_t mode) override;
    void setSubtitleProfile(int32_t profile) override;
    ZVErr bringToFront() override;
    ZVErr sendToBack() override;
    void transitionPlaybackType() override;
    int32_t getNetworkProfile() override { return m_engine->getNetworkProfile(); }
    void setNetworkProfile(int32_t profile) override;
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) override;
    int32_t getBandwidth() override;
    int32_t getMaxStreamingBuffer() override { return m_engine->getMaxStreamingBuffer(); }
    void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) override;
    void getBufferPoolSize(int32_t& video, int32_t& audio) override {
        m_engine->getBufferPoolSize(video, audio);
    }

private:
    const std::shared_ptr<MediaControlInternal> m_engine;
    base::Mutex m_lock{MutexRank_MediaControl, "MediaControl"};
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

#include "MediaControl.h"

namespace quorvex {
namespace mediacontrol {

MediaControl::MediaControl(const MediaControlCore& core, std::shared_ptr<IManifestCache> manifestCache)
    : m_engine(std::make_shared<MediaControlInternal>(core, std::move(manifestCache))) {}

MediaControl::~MediaControl() {
    m_engine->abort();
    {
        base::ScopedMutex lock(m_lock);
        m_engine->stop();
    }
    m_engine->abort();
    base::ScopedMutex lock(m_lock);
    m_engine->close();
    // The engine ends here, not on the player's event thread.
    m_engine->detachPlayerListener(true);
}

void MediaControl::shutdown() {
    abort();
    stop();
    close();
    m_engine->shutdown();
}

ZVErr MediaControl::open(uint32_t movieId, uint32_t trackerId, int32_t playbackType,
                         std::shared_ptr<zoklog::PlaybackReporter> reporter,
                         std::shared_ptr<zelp::IZelpHandler> handler, uint64_t sessionId, int32_t videoType,
                         bool fastStart, const std::string& audioTrackId, const std::string& subtitleTrackId,
                         std::shared_ptr<ase::Manifest> manifest, bool manifestComplete) {
    base::ScopedMutex lock(m_lock);
    return m_engine->open(movieId, trackerId, playbackType, reporter, handler, sessionId, videoType,
                          fastStart, audioTrackId, subtitleTrackId, manifest, manifestComplete);
}

void MediaControl::close() {
    abort();
    base::ScopedMutex lock(m_lock);
    m_engine->close();
}

// The locked commands: the whole engine call under the facade's lock.
#define LOCKED(call)                \
    base::ScopedMutex lock(m_lock); \
    return m_engine->call

ZVErr MediaControl::play(const ScaledTime& position) {
    LOCKED(play(position));
}
ZVErr MediaControl::stop() {
    LOCKED(stop());
}
ZVErr MediaControl::pause() {
    LOCKED(pause());
}
ZVErr MediaControl::unpause() {
    LOCKED(unpause());
}
ZVErr MediaControl::skip(const ScaledTime& position) {
    LOCKED(skip(position));
}
ZVErr MediaControl::addListener(std::shared_ptr<Listener> listener) {
    LOCKED(addListener(listener));
}
ZVErr MediaControl::removeListener(std::shared_ptr<Listener> listener) {
    LOCKED(removeListener(listener));
}
ZVErr MediaControl::selectTracks(const std::string& audioTrackId, const std::string& subtitleTrackId) {
    LOCKED(selectTracks(audioTrackId, subtitleTrackId));
}
ZVErr MediaControl::selectAudioTrack(int32_t index) {
    LOCKED(selectAudioTrack(index));
}
ZVErr MediaControl::selectSubtitleTrack(int32_t index) {
    LOCKED(selectSubtitleTrack(index));
}
ZVErr MediaControl::selectTrickplayTrack(int32_t index) {
    LOCKED(selectTrickplayTrack(index));
}
void MediaControl::setVideoWindow(VideoWindow rect, int32_t transitionDuration) {
    LOCKED(setVideoWindow(rect, transitionDuration));
}
void MediaControl::setVideoOutputMode(int32_t mode) {
    LOCKED(setVideoOutputMode(mode));
}
void MediaControl::setSubtitleOutputMode(int32_t mode) {
    LOCKED(setSubtitleOutputMode(mode));
}
void MediaControl::setSubtitleProfile(int32_t profile) {
    LOCKED(setSubtitleProfile(profile));
}
ZVErr MediaControl::bringToFront() {
    LOCKED(bringToFront());
}
ZVErr MediaControl::sendToBack() {
    LOCKED(sendToBack());
}
void MediaControl::transitionPlaybackType() {
    LOCKED(transitionPlaybackType());
}
void MediaControl::setNetworkProfile(int32_t profile) {
    LOCKED(setNetworkProfile(profile));
}
ZVErr MediaControl::setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) {
    LOCKED(setVideoBitrateRanges(ranges));
}
int32_t MediaControl::getBandwidth() {
    LOCKED(getBandwidth());
}
void MediaControl::setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) {
    LOCKED(setStreamingBuffer(powerSaving, maxBufferLen, minBufferLen));
}

#undef LOCKED

}  // namespace mediacontrol
}  // namespace quorvex

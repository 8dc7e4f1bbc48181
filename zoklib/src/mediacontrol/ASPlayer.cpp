#include "ASPlayer.h"

#include "MutexRank.h"

namespace quorvex {
namespace mediacontrol {

ASPlayer::ASPlayer(std::shared_ptr<IAdaptiveStreamingPlayer> player)
    : m_player(std::move(player)), m_control(MutexRank_ASPControl, "ASPControl") {}

ASPlayer::~ASPlayer() {
    base::ScopedMutex lock(m_control);
    m_player->close();
}

void ASPlayer::shutdown() {
    m_player->shutdown();
}

const std::vector<std::string>& ASPlayer::getAlgorithms() {
    base::ScopedMutex lock(m_control);
    return m_player->getAlgorithms();
}

ZVErr ASPlayer::setAlgorithm(int32_t algorithm, std::shared_ptr<void> parameters) {
    base::ScopedMutex lock(m_control);
    return m_player->setAlgorithm(algorithm, std::move(parameters));
}

int32_t ASPlayer::getNetworkProfile() {
    base::ScopedMutex lock(m_control);
    return m_player->getNetworkProfile();
}

void ASPlayer::setNetworkProfile(int32_t profile) {
    base::ScopedMutex lock(m_control);
    m_player->setNetworkProfile(profile);
}

ZVErr ASPlayer::getAggregateStatistics(int32_t& first, int32_t& second) {
    return m_player->getAggregateStatistics(first, second);
}

std::shared_ptr<void> ASPlayer::getAuxiliaryObject() {
    return m_player->getAuxiliaryObject();
}

void ASPlayer::getDeviceStatistics(DeviceStatistics& audio, DeviceStatistics& video) {
    m_player->getDeviceStatistics(audio, video);
}

std::shared_ptr<ase::StreamingStatReport> ASPlayer::streamingReport() {
    return m_player->streamingReport();
}

void ASPlayer::playbackStatistics(device::esplayer::DecoderCounters& audio,
                                  device::esplayer::DecoderCounters& video) {
    m_player->playbackStatistics(audio, video);
}

ZVErr ASPlayer::open(std::shared_ptr<ase::Manifest> manifest,
                     std::shared_ptr<zoklog::PlaybackReporter> reporter, std::shared_ptr<void> sessionObject,
                     uint64_t sessionId, int32_t videoType, const std::string* text, bool flag) {
    // The arguments are this call's own copies: they live until it returns.
    base::ScopedMutex lock(m_control);
    return m_player->open(manifest, reporter, sessionObject, sessionId, videoType, text, flag);
}

void ASPlayer::setOption(int32_t option) {
    m_player->setOption(option);
}

ZVErr ASPlayer::addManifest(std::shared_ptr<ase::Manifest> manifest) {
    base::ScopedMutex lock(m_control);
    return m_player->addManifest(manifest);
}

void ASPlayer::close() {
    base::ScopedMutex lock(m_control);
    m_player->close();
}

ZVErr ASPlayer::play(const ScaledTime& position) {
    base::ScopedMutex lock(m_control);
    return m_player->play(position);
}

ZVErr ASPlayer::skip(const ScaledTime& position) {
    base::ScopedMutex lock(m_control);
    return m_player->skip(position);
}

void ASPlayer::getBufferRange(ScaledTime& start, ScaledTime& end) {
    m_player->getBufferRange(start, end);
}

int32_t ASPlayer::getRebuffer() {
    return m_player->getRebuffer();
}

ZVErr ASPlayer::setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) {
    const std::vector<std::shared_ptr<ase::BitrateRange>> kept(ranges);
    base::ScopedMutex lock(m_control);
    return m_player->setVideoBitrateRanges(kept);
}

int32_t ASPlayer::getBandwidth() {
    return m_player->getBandwidth();
}

int32_t ASPlayer::getMaxStreamingBuffer() {
    base::ScopedMutex lock(m_control);
    return m_player->getMaxStreamingBuffer();
}

void ASPlayer::setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) {
    base::ScopedMutex lock(m_control);
    m_player->setStreamingBuffer(powerSaving, maxBufferLen, minBufferLen);
}

void ASPlayer::getBufferPoolSize(int32_t& video, int32_t& audio) {
    m_player->getBufferPoolSize(video, audio);
}

ZVErr ASPlayer::stop() {
    base::ScopedMutex lock(m_control);
    return m_player->stop();
}

ZVErr ASPlayer::pause() {
    base::ScopedMutex lock(m_control);
    return m_player->pause();
}

ZVErr ASPlayer::unpause() {
    base::ScopedMutex lock(m_control);
    return m_player->unpause();
}

ZVErr ASPlayer::addListener(std::shared_ptr<Listener> listener) {
    return m_player->addListener(listener);
}

ZVErr ASPlayer::removeListener(std::shared_ptr<Listener> listener) {
    return m_player->removeListener(listener);
}

ZVErr ASPlayer::setCurrentTracks(int32_t video, int32_t audio) {
    base::ScopedMutex lock(m_control);
    return m_player->setCurrentTracks(video, audio);
}

void ASPlayer::getCurrentTracks(std::vector<int32_t>& tracks) {
    m_player->getCurrentTracks(tracks);
}

ScaledTime ASPlayer::getCurrentPts() {
    return m_player->getCurrentPts();
}

ScaledTime ASPlayer::getDuration() {
    return m_player->getDuration();
}

int32_t ASPlayer::getHeaderParameter() {
    return m_player->getHeaderParameter();
}

int32_t ASPlayer::getState() {
    return m_player->getState();
}

bool ASPlayer::isEndOfStream() {
    return m_player->isEndOfStream();
}

void ASPlayer::setSetting(int32_t setting) {
    m_player->setSetting(setting);
}

void ASPlayer::getDisplayAspectRatio(int32_t& x, int32_t& y) {
    m_player->getDisplayAspectRatio(x, y);
}

void ASPlayer::setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t transitionDuration) {
    base::ScopedMutex lock(m_control);
    m_player->setVideoWindow(x, y, width, height, transitionDuration);
}

ZVErr ASPlayer::bringVideoToFront() {
    base::ScopedMutex lock(m_control);
    return m_player->bringVideoToFront();
}

ZVErr ASPlayer::sendVideoToBack() {
    base::ScopedMutex lock(m_control);
    return m_player->sendVideoToBack();
}

}  // namespace mediacontrol
}  // namespace quorvex

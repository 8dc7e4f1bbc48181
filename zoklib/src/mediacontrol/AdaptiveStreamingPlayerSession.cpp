// The player's tracks, queries, streaming configuration, engine callbacks
// and device-feeding steps.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "AdaptiveStreamingPlayer.h"
#include "IZelpLib.h"
#include "Log.h"
#include "McMediaBufferPool.h"
#include "McMediaSink.h"
#include "PlaybackReporter.h"
#include "PlayerListenerEvent.h"
#include "StreamingConfigParameter.h"
#include "StreamingManager.h"
#include "StreamingPersistentStore.h"
#include "SystemData.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

namespace {

const uint64_t kTicksPerSecond[] = {500, 1000, 90000, 10000000};

ScaledTime msTime(int32_t ms) {
    if (ms == -1) {
        ScaledTime unknown(0, 1);
        unknown.valid = false;
        return unknown;
    }
    return ScaledTime(static_cast<uint64_t>(ms), 1);
}

// Milliseconds in the unit the output already carries (above 3: 0).
void setScaled(ScaledTime& out, uint64_t ms) {
    out.count = out.unit > 3 ? 0 : ms * kTicksPerSecond[out.unit] / 1000;
    out.valid = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tracks and manifests

std::shared_ptr<ManifestMetaData> AdaptiveStreamingPlayer::currentMetaData() {
    if (m_currentManifest < 0 || static_cast<size_t>(m_currentManifest) >= m_manifestMetaData.size())
        return nullptr;
    return m_manifestMetaData[m_currentManifest];
}

std::vector<uint32_t> AdaptiveStreamingPlayer::trackList(const ManifestMetaData& record,
                                                         int32_t audioPosition) {
    std::vector<uint32_t> tracks;
    if (record.selectedVideo >= 0 && static_cast<size_t>(record.selectedVideo) < record.videoTracks.size())
        tracks.push_back(static_cast<uint32_t>(record.videoTracks[record.selectedVideo]));
    if (audioPosition >= 0 && static_cast<size_t>(audioPosition) < record.audioTracks.size())
        tracks.push_back(static_cast<uint32_t>(record.audioTracks[audioPosition]));
    return tracks;
}

ZVErr AdaptiveStreamingPlayer::chooseTracks(const ase::Manifest& manifest,
                                            const std::string& preferredAudioTrackId,
                                            std::shared_ptr<ManifestMetaData>& out) {
    out = std::make_shared<ManifestMetaData>();
    const ZVErr chosen = PlayerStreamRules::chooseTracks(manifest, preferredAudioTrackId, m_videoType, *out);
    if (!chosen.ok()) return chosen;
    const std::string gap = PlayerStreamRules::bandwidthGap(manifest);
    if (!gap.empty()) {
        if (const auto systemData = m_library.getSystemData()) {
            auto group = systemData->getSystemFileGroup("streaming");
            group["bandwidthGapBetweenDomains"] = gap;
            systemData->setSystemFileGroup("streaming", group);
        }
    }
    return chosen;
}

std::shared_ptr<ase::ManifestTrack> AdaptiveStreamingPlayer::getCurrentVideoTrack() {
    base::ScopedMutex lock(m_manifestMutex);
    const auto record = currentMetaData();
    if (!record || record->selectedVideo < 0 ||
        static_cast<size_t>(record->selectedVideo) >= record->videoTracks.size()) {
        base::Log::warn(TRACE_MEDIACONTROL, "getCurrentVideoTrack() called with no video track selected");
        return nullptr;
    }
    const auto& manifest = m_manifests[m_currentManifest];
    const int32_t index = record->videoTracks[record->selectedVideo];
    return manifest->tracks[static_cast<size_t>(index)];
}

ZVErr AdaptiveStreamingPlayer::addManifest(std::shared_ptr<ase::Manifest> manifest) {
    if (!manifest) return ZVErr(ZVErr_BadParameter);
    // Only a loaded session can take a further manifest: before the load
    // built the engine, or after the teardown, there is nothing to add to.
    // The engine and the sink are taken before "ASPManifest", which ranks
    // below them.
    const auto manager = streamingManager();
    const auto sink = mediaSink();
    if (!manager || !sink || !m_deviceOpened.load()) return ZVErr(ZVErr_NotAllowed);
    auto own = std::make_shared<ase::Manifest>(*manifest);
    std::vector<device::IPlaybackDevice::StreamInfo> infos;
    int32_t index = 0;
    {
        base::ScopedMutex lock(m_manifestMutex);
        if (m_manifests.empty()) return ZVErr(ZVErr_NotAllowed);
        std::shared_ptr<ManifestMetaData> record;
        const ZVErr chosen = chooseTracks(*own, std::string(), record);
        if (!chosen.ok()) return chosen;
        index = static_cast<int32_t>(m_manifests.size());
        own->manifestIndex = index;
        m_manifests.push_back(own);
        m_manifestMetaData.push_back(record);
        buildStreamInfos(index, -1, -1, nullptr, infos);
    }
    manager->addManifest(own);
    sink->addManifest(own);
    base::ScopedMutex playbackLock(m_playbackMutex);
    return m_environment.device->analyzeStreamInfo(infos, index);
}

ZVErr AdaptiveStreamingPlayer::setCurrentTracks(int32_t video, int32_t audio) {
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state == PLAYER_OPENING || state == PLAYER_CLOSED) return ZVErr(ZVErr_NotAllowed);
    std::shared_ptr<ManifestMetaData> record;
    {
        base::ScopedMutex manifestLock(m_manifestMutex);
        record = currentMetaData();
    }
    if (!record) return ZVErr(ZVErr_NotAllowed);
    if (video != record->selectedVideo) {
        if (state != PLAYER_STOPPED) return ZVErr(ZVErr_NotAllowed);
        if (video < 0 || static_cast<size_t>(video) >= record->videoTracks.size()) return ZVErr(ZVErr_Bad);
        {
            base::ScopedMutex manifestLock(m_manifestMutex);
            record->selectedVideo = video;
        }
        postCurrentTracks();
    }
    if (audio != record->selectedAudio) {
        if (audio < 0 || static_cast<size_t>(audio) >= record->audioTracks.size()) return ZVErr(ZVErr_Bad);
        base::ScopedMutex switchLock(m_trackSwitchMutex);
        if (state == PLAYER_PLAYING || state == PLAYER_PAUSED) {
            // A choice made while the player buffers (at the start or after
            // an underflow) is kept: the pumping thread makes the switch once
            // buffering has ended, and a restart takes the chosen track.
            if (m_playerState->get(PlayerStateFlags::TRACK_SWITCH) ||
                record->selectedAudio != record->currentAudio)
                return ZVErr(ZVErr_NotAllowed);
            base::ScopedMutex manifestLock(m_manifestMutex);
            record->selectedAudio = audio;
        } else {
            {
                base::ScopedMutex manifestLock(m_manifestMutex);
                record->selectedAudio = audio;
            }
            postCurrentTracks();
        }
    }
    return ZVErr();
}

void AdaptiveStreamingPlayer::getCurrentTracks(std::vector<int32_t>& tracks) {
    base::ScopedMutex lock(m_manifestMutex);
    const auto record = currentMetaData();
    tracks = record ? std::vector<int32_t>{record->selectedVideo, record->selectedAudio}
                    : std::vector<int32_t>{-1, -1};
}

// ---------------------------------------------------------------------------
// Queries

ZVErr AdaptiveStreamingPlayer::getAggregateStatistics(int32_t& first, int32_t& second) {
    return PlayerStreamRules::aggregateStatistics(
        m_persistentStore->loadString(ase::IPersistentStore::StreamDownloadSpeed), first, second);
}

std::shared_ptr<void> AdaptiveStreamingPlayer::getAuxiliaryObject() {
    base::ScopedMutex lock(m_streamingMutex);
    return m_engineSnapshot;
}

void AdaptiveStreamingPlayer::getDeviceStatistics(DeviceStatistics&, DeviceStatistics&) {}

std::shared_ptr<ase::StreamingStatReport> AdaptiveStreamingPlayer::streamingReport() {
    std::lock_guard<std::mutex> lock(m_statReportMutex);
    return m_lastStatReport;
}

void AdaptiveStreamingPlayer::playbackStatistics(device::esplayer::DecoderCounters& audio,
                                                 device::esplayer::DecoderCounters& video) {
    device::esplayer::DecoderCounters reportedAudio, reportedVideo;
    {
        base::ScopedMutex lock(m_playbackMutex);
        if (!m_deviceOpened.load()) return;
        m_environment.device->getStatistics(reportedAudio, reportedVideo);
    }
    // -1 is the device's "never reported".
    auto take = [](const device::esplayer::DecoderCounters& from, device::esplayer::DecoderCounters& to) {
        int32_t device::esplayer::DecoderCounters::*const counters[] = {
            &device::esplayer::DecoderCounters::numDecoded,
            &device::esplayer::DecoderCounters::numSkipped,
            &device::esplayer::DecoderCounters::numReducedQualityDecodes,
            &device::esplayer::DecoderCounters::numDecoderErrors,
            &device::esplayer::DecoderCounters::numRendered,
            &device::esplayer::DecoderCounters::numDropped,
            &device::esplayer::DecoderCounters::numRendererErrors};
        for (const auto counter : counters)
            if (from.*counter != -1) to.*counter = from.*counter;
    };
    take(reportedAudio, audio);
    take(reportedVideo, video);
}

void AdaptiveStreamingPlayer::getBufferRange(ScaledTime& start, ScaledTime& end) {
    base::ScopedMutex lock(m_streamingMutex);
    if (!m_mediaSink) return;
    ase::TimeValue from = ase::TimeValue::ZERO, to = ase::TimeValue::ZERO;
    m_mediaSink->getSkipBackRange(from, to);
    setScaled(start, from.ms());
    setScaled(end, to.ms());
}

ZVErr AdaptiveStreamingPlayer::setVideoBitrateRanges(
    const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) {
    if (m_playerState->get(PlayerStateFlags::BITRATE_SELECTION_PENDING)) return ZVErr(ZVErr_NotAllowed);
    m_playerState->set(PlayerStateFlags::BITRATE_SELECTION_PENDING);
    base::ScopedMutex lock(m_streamingMutex);
    if (m_streamingManager) m_streamingManager->setBitrateRanges(ranges);
    m_videoBitrateRanges = ranges;
    // Kept for the next session; with no engine to confirm it, nothing is
    // pending.
    if (!m_streamingManager) m_playerState->clear(PlayerStateFlags::BITRATE_SELECTION_PENDING);
    return ZVErr();
}

int32_t AdaptiveStreamingPlayer::getMaxStreamingBuffer() {
    base::ScopedMutex lock(m_streamingMutex);
    return m_streamingManager ? static_cast<int32_t>(m_streamingManager->bufferLevel())
                              : static_cast<int32_t>(m_bufferLevel1);
}

void AdaptiveStreamingPlayer::setStreamingBuffer(bool flag, int32_t level1, int32_t level2) {
    base::ScopedMutex lock(m_streamingMutex);
    m_bufferLevelFlag = flag;
    m_bufferLevel1 = static_cast<uint32_t>(level1);
    m_bufferLevel2 = static_cast<uint32_t>(level2);
    if (m_streamingManager) m_streamingManager->setBufferLevels(flag, m_bufferLevel1, m_bufferLevel2);
}

void AdaptiveStreamingPlayer::getBufferPoolSize(int32_t& video, int32_t& audio) {
    base::ScopedMutex lock(m_metaDataMutex);
    video = static_cast<int32_t>(m_videoPoolSize);
    audio = static_cast<int32_t>(m_audioPoolSize);
}

ScaledTime AdaptiveStreamingPlayer::getCurrentPts() {
    return msTime(m_currentPts.load());
}

ScaledTime AdaptiveStreamingPlayer::getDuration() {
    return msTime(m_duration.load());
}

void AdaptiveStreamingPlayer::getDisplayAspectRatio(int32_t& x, int32_t& y) {
    x = y = 0;
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state == PLAYER_OPENING || state == PLAYER_CLOSED) return;
    base::ScopedMutex manifestLock(m_manifestMutex);
    const auto record = currentMetaData();
    if (!record || record->selectedVideo < 0) return;
    const auto& track = m_manifests[m_currentManifest]->tracks[record->videoTracks[record->selectedVideo]];
    if (!track || track->streams.empty() || !track->streams[0]) return;
    x = track->streams[0]->width * track->streams[0]->pixelAspectX;
    y = track->streams[0]->height * track->streams[0]->pixelAspectY;
}

void AdaptiveStreamingPlayer::setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height,
                                             int32_t transitionDuration) {
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state != PLAYER_CLOSED && state != PLAYER_OPENING && m_deviceOpened.load()) {
        device::esplayer::IPlaybackGroup::Rect rect;
        rect.x = x;
        rect.y = y;
        rect.width = width;
        rect.height = height;
        device::esplayer::IPlaybackGroup::Rect applied;
        {
            base::ScopedMutex playbackLock(m_playbackMutex);
            applied = m_environment.device->setVideoWindow(rect, static_cast<uint32_t>(transitionDuration));
        }
        postEvent(std::make_shared<asp::VideoWindowChangedEvent>(
            m_eventThread->sessionId(), VideoWindow{applied.x, applied.y, applied.width, applied.height}));
        return;
    }
    m_pendingWindow[0] = x;
    m_pendingWindow[1] = y;
    m_pendingWindow[2] = width;
    m_pendingWindow[3] = height;
    m_pendingWindow[4] = transitionDuration;
    m_videoWindowPending = true;
}

ZVErr AdaptiveStreamingPlayer::applyZOrder(bool behind) {
    if (!capability().supportVideoOverGraphics) return ZVErr(ZVErr_NotAllowed);
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state == PLAYER_CLOSED || state == PLAYER_OPENING || !m_deviceOpened.load()) {
        m_videoBehind.store(behind);
        m_zOrderPending = true;
        return ZVErr();
    }
    base::ScopedMutex playbackLock(m_playbackMutex);
    if (behind)
        m_environment.device->sendVideoToBack(0, 0);
    else
        m_environment.device->bringVideoToFront(0, 0);
    return ZVErr();
}

ZVErr AdaptiveStreamingPlayer::bringVideoToFront() {
    return applyZOrder(false);
}

ZVErr AdaptiveStreamingPlayer::sendVideoToBack() {
    return applyZOrder(true);
}

// ---------------------------------------------------------------------------
// Streaming configuration

void AdaptiveStreamingPlayer::configureStreaming() {
    const auto config = std::make_shared<StreamingConfigParameter>(m_library);
    config->setParameter("socketReceiveBufferSize", std::to_string(capability().tcpReceiveBufferSize));
    const auto switches =
        PlayerStreamRules::readReportingSwitches(*config, static_cast<uint32_t>(std::rand()));
    m_persistentStore->setSizeLimit(ase::IPersistentStore::StreamDownloadSpeed,
                                    switches.maxNetworkMonitorStore);
    if (m_reporter) {
        m_reporter->setDownloadRequestLogging(switches.sampledDlreqLogs, switches.dlreqErrorLogs);
        m_reporter->setReportLogging(switches.reportLogs);
        m_reporter->setDownloadReportParameters(switches.dlreportLogs || switches.dlreportErrorLogs,
                                                switches.tcpinfoFields,
                                                switches.dlreportErrorLogs && !switches.dlreportLogs,
                                                static_cast<int32_t>(switches.dlreportMinimumGap),
                                                static_cast<int32_t>(switches.dlreportMinimumData));
        m_reporter->setEndplayNetworkMonitorState(switches.endplayNetworkMonitorState);
    }
    {
        base::ScopedMutex lock(m_streamingMutex);
        m_configParameter = config;
    }
    if (switches.artificialDelayMs > 0) {
        const struct timespec delay = {static_cast<time_t>(switches.artificialDelayMs / 1000),
                                       static_cast<long>(switches.artificialDelayMs % 1000) * 1000000L};
        nanosleep(&delay, nullptr);
    }
}

ZVErr AdaptiveStreamingPlayer::applyStreamingConfiguration() {
    const auto track = getCurrentVideoTrack();
    if (!track || !m_configParameter) return ZVErr(ZVErr_Bad);
    uint32_t videoBytes = 0, audioBytes = 0;
    if (m_environment.bufferManager) {
        videoBytes = static_cast<uint32_t>(m_environment.bufferManager->getUsableSize(1));
        audioBytes = static_cast<uint32_t>(m_environment.bufferManager->getUsableSize(0));
    }
    const int32_t algorithm = getAlgorithm();
    const auto config = m_configParameter;
    m_minimumDataInDevice.store(PlayerStreamRules::applyDeviceValues(
        *config, capability(), videoBytes, audioBytes, algorithm, track->stereo3d,
        [config](const std::string& variant) { config->loadGroup(variant); }));
    return ZVErr();
}

// ---------------------------------------------------------------------------
// Engine callbacks

void AdaptiveStreamingPlayer::headersReady(uint64_t contentDurationMs, uint32_t count) {
    if (m_reporter) m_reporter->headersReady(contentDurationMs, count);
    m_duration.store(contentDurationMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(contentDurationMs));
    m_openedValue.store(static_cast<int32_t>(count));
    {
        base::ScopedMutex lock(m_openCompleteMutex);
        m_openCompleteSignalled.store(true);
        m_openCompleteCondition.broadcast();
    }
}

void AdaptiveStreamingPlayer::contentDurationChanged(uint64_t contentDurationMs) {
    const int32_t duration =
        contentDurationMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(contentDurationMs);
    m_duration.store(duration);
    {
        base::ScopedMutex lock(m_manifestMutex);
        if (const auto own = currentManifestCopy()) own->duration = ase::TimeValue(contentDurationMs, 1000);
    }
    postEvent(std::make_shared<asp::UpdateContentDurationEvent>(m_eventThread->sessionId(), duration));
    if (m_reporter) m_reporter->contentDurationChanged(contentDurationMs);
}

void AdaptiveStreamingPlayer::manifestSelected(uint32_t index) {
    int32_t position = -1;
    {
        base::ScopedMutex lock(m_manifestMutex);
        if (index >= m_manifests.size()) return;
        const auto oldRecord = currentMetaData();
        const auto oldManifest = currentManifestCopy();
        m_currentManifest = static_cast<int32_t>(index);
        const auto& record = m_manifestMetaData[index];
        const auto& manifest = *m_manifests[index];
        if (oldRecord && oldManifest && oldRecord->selectedAudio >= 0 &&
            static_cast<size_t>(oldRecord->selectedAudio) < oldRecord->audioTracks.size()) {
            const auto& old = oldManifest->tracks[oldRecord->audioTracks[oldRecord->selectedAudio]];
            int32_t count = 0;
            for (const auto& track : manifest.tracks) {
                if (!track || track->type != old->type) continue;
                if (track->trackId == old->trackId) {
                    position = count;
                    break;
                }
                ++count;
            }
        }
        if (position == -1) {
            base::Log::error(TRACE_MEDIACONTROL,
                             "Unable to find audio track on manifest switch, reverting to default");
            position = record->defaultAudio;
        }
        record->selectedAudio = record->currentAudio = position;
    }
    if (m_reporter) m_reporter->manifestSelected(index);
    postEvent(std::make_shared<asp::ManifestSelectedEvent>(m_eventThread->sessionId(),
                                                           static_cast<int32_t>(index)));
}

void AdaptiveStreamingPlayer::streamingStarted(int32_t first, int32_t second) {
    if (m_reporter) m_reporter->streamingStarted(first, second);
}

void AdaptiveStreamingPlayer::bufferingComplete(uint32_t startPositionMs, int64_t initialBufferingMs,
                                                int32_t initialBandwidth, int32_t actualBandwidth) {
    m_currentPts.store(static_cast<int32_t>(startPositionMs));
    if (m_reporter) {
        m_reporter->bufferingComplete(startPositionMs, initialBufferingMs, initialBandwidth, actualBandwidth);
        m_reporter->startupEvent("bufferingcomplete");
    }
    m_playerState->set(PlayerStateFlags::BUFFERING_COMPLETE);
}

void AdaptiveStreamingPlayer::bufferingProgress(uint32_t target, uint32_t done) {
    if (m_reporter) m_reporter->bufferingProgress(target, done);
    if (target != 0)
        postEvent(std::make_shared<asp::BufferingEvent>(m_eventThread->sessionId(),
                                                        static_cast<int32_t>(uint64_t(done) * 100 / target)));
}

void AdaptiveStreamingPlayer::streamingFailure(uint32_t manifest, uint32_t track, uint32_t stream,
                                               int32_t code, int32_t value, const std::string& text) {
    if (m_reporter) m_reporter->streamingFailure(manifest, track, stream, code, value, text);
    base::Log::warn(TRACE_MEDIACONTROL, "streamingFailure: %d %d %s", code, value, text.c_str());
    const ZVErr error = PlayerStreamRules::streamingFailureError(code);
    const int32_t pts = m_currentPts.load();
    if (!m_fastPlay.load() || manifest != 0) {
        postEvent(std::make_shared<asp::ErrorEvent>(m_eventThread->sessionId(), error));
    } else {
        base::Log::warn(TRACE_MEDIACONTROL, "streamingFailure on the fast-play manifest at %d ms: restart",
                        pts);
        postEvent(std::make_shared<asp::RestartPlaybackEvent>(
            m_eventThread->sessionId(), error, ScaledTime(static_cast<uint64_t>(pts == -1 ? 0 : pts), 1)));
    }
    // The failure counts: the flag goes first, so that the count sees it.
    m_streamingFailed.store(true);
    m_playerState->set(PlayerStateFlags::ERROR);
    countFailure();
}

void AdaptiveStreamingPlayer::networkError(int32_t aseErrorCode, int32_t httpStatus) {
    if (m_reporter) m_reporter->networkError(aseErrorCode, httpStatus);
}

void AdaptiveStreamingPlayer::streamSelected(uint32_t manifest, uint32_t track, uint32_t stream,
                                             const ase::TimeValue& position, int32_t bandwidth,
                                             int32_t secondBandwidth) {
    const int32_t state = m_state.load();
    if (state != PLAYER_PLAYING && state != PLAYER_PAUSED) return;
    {
        base::ScopedMutex lock(m_manifestMutex);
        if (manifest >= m_manifests.size()) return;
        const auto& record = m_manifestMetaData[manifest];
        const auto& tracks = m_manifests[manifest]->tracks;
        if (track >= tracks.size() || track >= record->streamIndexBases.size()) return;
        const int32_t global = record->streamIndexBases[track] + static_cast<int32_t>(stream);
        const int32_t type = tracks[track] ? tracks[track]->type : -1;
        if (type == ase::ManifestTrack::AUDIO) {
            if (record->lastSelectedAudioStream == global) return;
            record->lastSelectedAudioStream = global;
        } else if (type == ase::ManifestTrack::VIDEO) {
            if (record->lastSelectedVideoStream == global) return;
            record->lastSelectedVideoStream = global;
        }
    }
    if (m_reporter) m_reporter->streamSelected(manifest, track, stream, position, bandwidth, secondBandwidth);
    postEvent(std::make_shared<asp::PlayerStreamSelectedEvent>(
        m_eventThread->sessionId(), manifest, track, stream, static_cast<uint32_t>(position.ms()), 0));
}

void AdaptiveStreamingPlayer::bufferLevelChanged(int32_t value, uint32_t track,
                                                 const ase::TimeValue& bufferedTo) {
    if (m_reporter) m_reporter->bufferLevelChanged(value, track, bufferedTo);
}

void AdaptiveStreamingPlayer::bufferedBytesChanged(int32_t audioBytes, int32_t videoBytes) {
    if (m_reporter) m_reporter->bufferedBytesChanged(audioBytes, videoBytes);
}

void AdaptiveStreamingPlayer::streamingStatus(int32_t audioQueuedBytes, int32_t videoQueuedBytes,
                                              uint32_t selectorValue, uint32_t throughput) {
    if (m_reporter)
        m_reporter->streamingStatus(audioQueuedBytes, videoQueuedBytes, selectorValue, throughput);
    m_rebufferAux.store(static_cast<int32_t>(throughput));
}

void AdaptiveStreamingPlayer::statReport(const std::shared_ptr<ase::StreamingStatReport>& report) {
    {
        std::lock_guard<std::mutex> lock(m_statReportMutex);
        m_lastStatReport = report;
    }
    if (m_reporter) m_reporter->statReport(report);
}

void AdaptiveStreamingPlayer::streamingObjectAttached(const std::shared_ptr<void>& object) {
    base::ScopedMutex lock(m_streamingMutex);
    m_engineSnapshot = object;
}

void AdaptiveStreamingPlayer::cdnSelected(int32_t cdnId, const std::string& cdnName, int32_t rtt,
                                          int32_t bandwidth, const std::string& cdnBandwidthData,
                                          const std::string& testReason, const std::string& selectionReason,
                                          int32_t fastSelectionThreshold) {
    if (m_reporter)
        m_reporter->cdnSelected(cdnId, cdnName, rtt, bandwidth, cdnBandwidthData, testReason, selectionReason,
                                fastSelectionThreshold);
}

void AdaptiveStreamingPlayer::audioTrackChangeRequested(const std::string& oldLanguage, int32_t oldChannels,
                                                        const std::string& newLanguage, int32_t newChannels) {
    if (m_reporter) m_reporter->audioTrackChangeRequested(oldLanguage, oldChannels, newLanguage, newChannels);
}

void AdaptiveStreamingPlayer::audioTrackChangeCompleted() {
    if (m_reporter) m_reporter->audioTrackChangeCompleted();
    base::ScopedMutex lock(m_trackSwitchMutex);
    m_playerState->clear(PlayerStateFlags::AUDIO_SWITCH);
}

void AdaptiveStreamingPlayer::trackSwitchNotice(bool flag) {
    if (m_reporter) m_reporter->trackSwitchNotice(flag);
    {
        base::ScopedMutex lock(m_trackSwitchMutex);
        m_playerState->clear(PlayerStateFlags::TRACK_SWITCH);
    }
    // Posted from the engine's own thread: the manager answers it there.
    if (const auto manager = streamingManager()) manager->notifyTrackDownloader();
    postCurrentTracks();
}

void AdaptiveStreamingPlayer::connectionLimitChanged(uint32_t originalMax, uint32_t actualMax, uint32_t rtt) {
    if (m_reporter) m_reporter->connectionLimitChanged(originalMax, actualMax, rtt);
}

void AdaptiveStreamingPlayer::connectionCountSelected(uint32_t defaultCount, uint32_t selectedCount,
                                                      uint32_t maxCount) {
    if (m_reporter) m_reporter->connectionCountSelected(defaultCount, selectedCount, maxCount);
}

void AdaptiveStreamingPlayer::videoBitrateSelectionCompleted() {
    m_playerState->clear(PlayerStateFlags::BITRATE_SELECTION_PENDING);
    postEvent(std::make_shared<asp::VideoBitrateSelectionCompleteEvent>(m_eventThread->sessionId()));
}

void AdaptiveStreamingPlayer::startupEvent(const std::string& name) {
    if (m_reporter) m_reporter->startupEvent(name);
}

void AdaptiveStreamingPlayer::pipelineDisabled() {
    if (m_reporter) m_reporter->pipelineDisabled();
}

void AdaptiveStreamingPlayer::serverSelected(uint32_t serverId,
                                             const std::shared_ptr<ase::ILocationSetMonitor>& monitor,
                                             int32_t reason, int32_t bitrate) {
    if (m_reporter) m_reporter->serverSelected(serverId, monitor, reason, bitrate);
}

void AdaptiveStreamingPlayer::updatePts(uint64_t position) {
    base::ScopedMutex switchLock(m_trackSwitchMutex);
    const int32_t duration = m_duration.load();
    const int32_t p = (position > UINT32_MAX || position > static_cast<uint32_t>(duration))
                          ? duration
                          : static_cast<int32_t>(position);
    m_currentPts.store(p);
    const auto sink = mediaSink();
    const uint64_t session = m_eventThread->sessionId();
    if (sink && !m_playerState->get(PlayerStateFlags::TRACK_SWITCH)) {
        uint32_t manifest = 0, stream = 0, start = 0;
        sink->updateAudioPosition(static_cast<uint32_t>(p), manifest, stream, start);
        base::ScopedMutex lock(m_manifestMutex);
        if (manifest < m_manifestMetaData.size()) {
            const auto& record = m_manifestMetaData[manifest];
            const int32_t track = record->currentAudio >= 0 && static_cast<size_t>(record->currentAudio) <
                                                                   record->audioTracks.size()
                                      ? record->audioTracks[record->currentAudio]
                                      : -1;
            if (!(static_cast<int32_t>(manifest) == m_lastAudioPresentingManifest.load() &&
                  track == record->lastPresentedAudioTrack &&
                  static_cast<int32_t>(stream) == record->lastPresentedAudioStream)) {
                m_lastAudioPresentingManifest.store(static_cast<int32_t>(manifest));
                record->lastPresentedAudioTrack = track;
                record->lastPresentedAudioStream = static_cast<int32_t>(stream);
                if (m_reporter)
                    m_reporter->renderedStreamChanged(manifest, static_cast<uint32_t>(track), stream,
                                                      ase::TimeValue(start, 1000));
                postEvent(std::make_shared<asp::PlayerStreamPresentingEvent>(
                    session, manifest, static_cast<uint32_t>(track), stream, start));
            }
        }
    }
    if (sink) {
        uint32_t manifest = 0, stream = 0, start = 0;
        int32_t bitrate = 0;
        sink->updateVideoPosition(static_cast<uint32_t>(p), manifest, stream, start, bitrate);
        if (bitrate != m_lastVideoBitrate.load()) {
            m_lastVideoBitrate.store(bitrate);
            postEvent(std::make_shared<asp::UpdateVideoBitrateEvent>(session, bitrate));
        }
        base::ScopedMutex lock(m_manifestMutex);
        if (manifest < m_manifestMetaData.size()) {
            const auto& record = m_manifestMetaData[manifest];
            const int32_t track = record->selectedVideo >= 0 && static_cast<size_t>(record->selectedVideo) <
                                                                    record->videoTracks.size()
                                      ? record->videoTracks[record->selectedVideo]
                                      : -1;
            if (!(static_cast<int32_t>(manifest) == m_lastVideoPresentingManifest.load() &&
                  static_cast<int32_t>(stream) == record->lastPresentedVideoStream)) {
                m_lastVideoPresentingManifest.store(static_cast<int32_t>(manifest));
                record->lastPresentedVideoStream = static_cast<int32_t>(stream);
                if (m_reporter)
                    m_reporter->renderedStreamChanged(manifest, static_cast<uint32_t>(track), stream,
                                                      ase::TimeValue(start, 1000));
                if (static_cast<int32_t>(start) >= m_lastReportedPts.load()) {
                    uint32_t videoTag = 0, audioTag = 0;
                    sink->presentingTags(videoTag, audioTag);
                    if (m_reporter)
                        m_reporter->updatePlaybackPosition(ase::TimeValue(start, 1000),
                                                           static_cast<int32_t>(videoTag),
                                                           static_cast<int32_t>(audioTag));
                    m_eventThread->postUpdatePts(start);
                }
                m_lastReportedPts.store(static_cast<int32_t>(start));
                postEvent(std::make_shared<asp::PlayerStreamPresentingEvent>(
                    session, manifest, static_cast<uint32_t>(track), stream, start));
            }
        }
    }
    if (sink && m_lastReportedPts.load() < p) {
        uint32_t videoTag = 0, audioTag = 0;
        sink->presentingTags(videoTag, audioTag);
        if (m_reporter)
            m_reporter->updatePlaybackPosition(ase::TimeValue(static_cast<uint64_t>(p), 1000),
                                               static_cast<int32_t>(videoTag),
                                               static_cast<int32_t>(audioTag));
    }
    m_eventThread->postUpdatePts(static_cast<uint32_t>(p));
    m_lastReportedPts.store(p);
    if (!m_startReported.exchange(true) && m_reporter)
        m_reporter->presentationStarted(std::string(), base::Time(0));
}

// ---------------------------------------------------------------------------
// Device-feeding steps (pumping thread)

uint32_t AdaptiveStreamingPlayer::globalStreamIndex(const MediaEntity& block) {
    base::ScopedMutex lock(m_manifestMutex);
    if (block.mManifestIndex >= m_manifestMetaData.size()) return block.mStreamIndex;
    const auto& bases = m_manifestMetaData[block.mManifestIndex]->streamIndexBases;
    if (block.mTrackIndex >= bases.size()) return block.mStreamIndex;
    return static_cast<uint32_t>(bases[block.mTrackIndex]) + block.mStreamIndex;
}

bool AdaptiveStreamingPlayer::reportFeedFailure(ZVErr error, uint32_t pushed) {
    error.push(pushed);
    reportFailure(error);
    return false;
}

bool AdaptiveStreamingPlayer::feedPendingHeaders() {
    const auto sink = mediaSink();
    if (!sink) return true;
    for (;;) {
        int32_t mediaType = 0;
        uint32_t manifest = 0, track = 0, stream = 0;
        const auto header = sink->takeStreamHeader(mediaType, manifest, track, stream);
        if (!header) return true;
        MediaEntity block;
        block.mManifestIndex = manifest;
        block.mTrackIndex = track;
        block.mStreamIndex = stream;
        if (!feedHeader(mediaType == 1, globalStreamIndex(block), manifest, header)) return false;
    }
}

bool AdaptiveStreamingPlayer::feedHeader(bool video, uint32_t globalIndex, uint32_t manifestIndex,
                                         const std::shared_ptr<std::vector<uint8_t>>& header) {
    if (!header) return true;
    ZVErr fed;
    {
        base::ScopedMutex lock(m_playbackMutex);
        fed = m_environment.device->feedStreamHeader(*header, globalIndex,
                                                     static_cast<int32_t>(manifestIndex), video ? 1 : 0);
    }
    if (fed.ok()) return true;
    return reportFeedFailure(fed, ZVErr_MC_DevicePlaybackError);
}

ZVErr AdaptiveStreamingPlayer::feedData(bool video, uint32_t globalIndex, const MediaEntity& block) {
    if (!block.mData) return ZVErr();
    device::Mp4Demultiplexer::DataBlock data;
    data.mediaType = video ? 1 : 0;
    data.data = block.mData->data + block.mData->start;
    data.bufferLength = block.mData->capacity;
    data.size = block.mData->unread();
    data.startTime = static_cast<uint32_t>(block.mPtsInMS);
    data.flags = block.mFragmentStart ? device::Mp4Demultiplexer::DataBlock::FRAGMENT_START : 0;
    data.bookkeeping[0] = block.mData->attributes[0];
    data.bookkeeping[1] = block.mData->attributes[1];
    // The device clears the marker once it has consumed the block.
    data.inUseFlag = reinterpret_cast<volatile uint8_t*>(&block.mData->marker());
    ZVErr fed;
    {
        base::ScopedMutex lock(m_playbackMutex);
        fed = m_environment.device->feedDataBlock(data, globalIndex,
                                                  static_cast<int32_t>(block.mManifestIndex), data.mediaType);
    }
    if (fed.ok()) return fed;
    if (fed.code() == ZVErr_Bad) {
        reportFeedFailure(fed, ZVErr_MC_DevicePlaybackError);
    } else if (fed.contains(ZVErr_MC_DeviceDecryptionError)) {
        reportFeedFailure(fed, ZVErr_MC_DeviceDecryptionError);
    }
    return fed;
}

ZVErr AdaptiveStreamingPlayer::setDeviceSpeed(uint32_t speed) {
    base::ScopedMutex lock(m_playbackMutex);
    if (!m_deviceOpened.load()) return ZVErr(ZVErr_NotReady);
    return m_environment.device->setPlaybackState(static_cast<int32_t>(speed));
}

void AdaptiveStreamingPlayer::flushDevice(PumpingThread::PendingBlocks& pending) {
    {
        base::ScopedMutex lock(m_playbackMutex);
        if (m_deviceOpened.load()) m_environment.device->flush();
    }
    pending.drop();
    pending.videoMemoArmed = true;
    pending.videoMemo = -1;
    if (m_skipping.load()) return;
    std::shared_ptr<PumpingThread> pump;
    {
        base::ScopedMutex lock(m_threadMutex);
        pump = m_pumpingThread;
    }
    // The engine's threads may wait on the pumping thread: its mutex is let
    // go while the engine stops.
    if (pump) pump->releaseMutex();
    if (const auto manager = streamingManager()) manager->stop();
    if (const auto sink = mediaSink()) sink->clear();
    if (pump) pump->retakeMutex();
}

void AdaptiveStreamingPlayer::getBlocks(PumpingThread::PendingBlocks& pending) {
    base::ScopedMutex lock(m_trackSwitchMutex);
    const auto sink = mediaSink();
    if (!sink) return;
    auto take = [&](bool video) {
        MediaEntity& slot = pending.block(video);
        int32_t& position = pending.position(video);
        if (slot.mValid || position == PumpingThread::PendingBlocks::END) return;
        MediaEntity entity;
        const ZVErr taken = sink->takeNextBlock(video ? 1 : 0, entity);
        if (taken.code() == ZVErr_EndOfStream) {
            position = PumpingThread::PendingBlocks::END;
        } else if (taken.ok() && entity.mValid) {
            slot = entity;
            position = static_cast<int32_t>(entity.mPtsInMS);
        }
        if (video && pending.videoMemoArmed) {
            if (pending.videoMemo == -1)
                pending.videoMemo = position;
            else if (pending.videoMemo != position || position == PumpingThread::PendingBlocks::END)
                pending.videoMemoArmed = false;
        }
    };
    if (!m_playerState->get(PlayerStateFlags::AUDIO_SWITCH)) take(false);
    take(true);
    if (pending.videoPosition == PumpingThread::PendingBlocks::END &&
        !m_playerState->get(PlayerStateFlags::VIDEO_END_DELIVERED)) {
        m_playerState->set(PlayerStateFlags::VIDEO_END_DELIVERED);
        base::ScopedMutex playbackLock(m_playbackMutex);
        m_environment.device->endOfStream(1);
    }
    if (pending.audioPosition == PumpingThread::PendingBlocks::END &&
        !m_playerState->get(PlayerStateFlags::AUDIO_END_DELIVERED) &&
        !m_playerState->get(PlayerStateFlags::AUDIO_SWITCH)) {
        m_playerState->set(PlayerStateFlags::AUDIO_END_DELIVERED);
        base::ScopedMutex playbackLock(m_playbackMutex);
        m_environment.device->endOfStream(0);
    }
}

bool AdaptiveStreamingPlayer::applyAudioSwitch() {
    std::vector<uint32_t> tracks;
    {
        base::ScopedMutex lock(m_trackSwitchMutex);
        {
            base::ScopedMutex manifestLock(m_manifestMutex);
            const auto record = currentMetaData();
            if (!record || record->selectedAudio == record->currentAudio) return false;
            record->currentAudio = record->selectedAudio;
            tracks = trackList(*record, record->selectedAudio);
        }
        m_playerState->set(PlayerStateFlags::TRACK_SWITCH);
        m_playerState->clear(PlayerStateFlags::AUDIO_END_DELIVERED);
        m_playerState->set(PlayerStateFlags::AUDIO_SWITCH);
        base::ScopedMutex playbackLock(m_playbackMutex);
        m_environment.device->flushAudio();
    }
    if (const auto manager = streamingManager()) manager->switchTracks(tracks);
    return true;
}

void AdaptiveStreamingPlayer::rebuffer(PumpingThread::PendingBlocks& pending) {
    m_playerState->clear(PlayerStateFlags::BUFFERING_COMPLETE);
    m_startReported.store(false);
    const auto manager = streamingManager();
    if (capability().supportVideoSeamlessSwitch) {
        if (manager) manager->startPresentation();
    } else {
        flushDevice(pending);
        std::vector<uint32_t> tracks;
        bool audioChosen = false;
        {
            base::ScopedMutex lock(m_manifestMutex);
            if (const auto record = currentMetaData()) {
                audioChosen = record->currentAudio != record->selectedAudio;
                record->currentAudio = record->selectedAudio;
                tracks = trackList(*record, record->selectedAudio);
            }
        }
        if (manager) {
            manager->switchTracks(tracks);
            manager->start(ase::TimeValue(static_cast<uint64_t>(std::max(0, m_currentPts.load())), 1000));
        }
        // The restart switched to an audio track chosen while buffering.
        if (audioChosen) postCurrentTracks();
    }
    setBuffering(true);
}

void AdaptiveStreamingPlayer::endBuffering() {
    startupEvent("endbuffering");
    m_startupBuffering.store(false);
    setBuffering(false);
    bool fastStart = false;
    {
        base::ScopedMutex lock(m_manifestMutex);
        fastStart = m_fastPlay.load() && m_currentManifest == 0;
    }
    postEvent(std::make_shared<asp::BufferingEvent>(m_eventThread->sessionId(), 100));
    postEvent(std::make_shared<asp::BufferingCompleteEvent>(m_eventThread->sessionId(), fastStart));
}

}  // namespace mediacontrol
}  // namespace quorvex

#include "MediaPresentation.h"

#include <algorithm>

#include "AseConfig.h"
#include "AseTraceAreas.h"
#include "MicroTime.h"
#include "StreamingStatReport.h"

namespace quorvex {
namespace ase {

namespace {
const uint32_t kMinSocketReceiveBuffer = 262144;
const uint32_t kDefaultAudioTargetAvailable = 262144;
const uint32_t kMinAudioTargetAvailable = 8192;
}  // namespace

int32_t MediaPresentation::create(
    const std::weak_ptr<Owner>& owner, const std::shared_ptr<Manifest>& firstManifest,
    const std::shared_ptr<IMediaSink>& sink, const std::shared_ptr<IMediaBufferPool>& pool,
    const std::shared_ptr<IStreamingHeuristic>& heuristic, const std::shared_ptr<IAseConfigParameter>& config,
    const std::shared_ptr<IStreamingReporter>& reporter, bool manifestSwitching,
    const std::shared_ptr<IPersistentStore>& store, std::shared_ptr<MediaPresentation>& out) {
    out.reset(new MediaPresentation(owner, firstManifest, sink, pool, heuristic, config, reporter,
                                    manifestSwitching, store));
    return 0;
}

MediaPresentation::MediaPresentation(const std::weak_ptr<Owner>& owner,
                                     const std::shared_ptr<Manifest>& firstManifest,
                                     const std::shared_ptr<IMediaSink>& sink,
                                     const std::shared_ptr<IMediaBufferPool>& pool,
                                     const std::shared_ptr<IStreamingHeuristic>& heuristic,
                                     const std::shared_ptr<IAseConfigParameter>& config,
                                     const std::shared_ptr<IStreamingReporter>& reporter,
                                     bool manifestSwitching, const std::shared_ptr<IPersistentStore>& store)
    : m_owner(owner),
      m_reporter(reporter),
      m_store(store),
      m_sink(sink),
      m_pool(pool),
      m_networkMonitor(heuristic->getNetworkMonitor()),
      m_locationSelector(heuristic->getLocationSelector()),
      m_streamSelector(heuristic->getStreamSelector()),
      m_connectionConfiguration(heuristic->getConnectionConfiguration()),
      m_statistics(heuristic->getStreamingStatistics()),
      m_config(config),
      m_pipelining(config, store, m_connectionConfiguration, reporter),
      m_manifestSwitching(manifestSwitching),
      m_cmdMutex(MutexRank_MpCmdMutex, "MpCmdMutex") {
    m_videoPoolBytes = uint64_t(m_pool->getBlockSize()) * m_pool->getBlockCount();
    m_nextStatReport = uint64_t(net::MicroTime::now().microseconds()) + uint64_t(m_statReportInterval) * 1000;
    m_manifests.push_back(firstManifest);
    readParameters();
    if (!m_pipelineEnabled) m_reporter->pipelineDisabled();
}

MediaPresentation::~MediaPresentation() = default;

void MediaPresentation::readParameters() {
    const IAseConfigParameter& c = *m_config;
    m_maxPendingBufferPercent = readUnsignedParameter(c, "maxPendingBufferPercent", 0);
    m_minPendingBufferLen = readUnsignedParameter(c, "minPendingBufferLen", 3000);
    // The two pipelining intervals and the failure limit are read by m_pipelining.
    m_lowWatermarkLevel = readUnsignedParameter(c, "lowWatermarkLevel", 15000);
    m_videoTargetAvailable = readUnsignedParameter(c, "mediaBufferTargetAvailableSize", 1048576);
    m_audioTargetAvailable =
        readUnsignedParameter(c, "audioBufferTargetAvailableSize", kDefaultAudioTargetAvailable);
    if (m_audioTargetAvailable < kMinAudioTargetAvailable || m_audioTargetAvailable > m_videoTargetAvailable)
        m_audioTargetAvailable = kDefaultAudioTargetAvailable;
    m_socketReceiveBufferSize = readUnsignedParameter(c, "socketReceiveBufferSize", kMinSocketReceiveBuffer);
    m_maxMediaBufferAllowed = readUnsignedParameter(c, "maxMediaBufferAllowed", 240000);
    m_targetBufferLevel = m_maxMediaBufferAllowed;
    if (m_socketReceiveBufferSize < kMinSocketReceiveBuffer)
        m_socketReceiveBufferSize = kMinSocketReceiveBuffer;
    m_prebufferTimeLimit = readUnsignedParameter(c, "prebufferTimeLimit", 60000);
    m_minPrebufSize = readUnsignedParameter(c, "minPrebufSize", 6000);
    m_fullCheckBytes = 2 * m_socketReceiveBufferSize;
    m_pipelineEnabled = getConfigBool(c, "pipelineEnabled", false);
    m_guardDurationForFirstManifest = readIntParameter(c, "guardDurationForFirstManifest", 30000);
}

uint64_t MediaPresentation::nowMs() const {
    return uint64_t(net::MicroTime::now().microseconds()) / 1000;
}

std::shared_ptr<Manifest> MediaPresentation::frontManifest() {
    base::ScopedMutex lock(m_cmdMutex);
    return m_manifests.empty() ? nullptr : m_manifests.front();
}

size_t MediaPresentation::getManifestCount() {
    base::ScopedMutex lock(m_cmdMutex);
    return m_manifests.size();
}

int32_t MediaPresentation::selectorPlaybackState(int32_t activity, bool devicePlays, bool playbackRan) {
    switch (activity) {
        case IDLE:
            return PLAYBACK_STOPPED;
        case PLAYING:
            return PLAYBACK_PLAYING;
        case BUFFERED_WAIT:
            if (devicePlays) return PLAYBACK_PLAYING;
            return playbackRan ? PLAYBACK_REBUFFERING : PLAYBACK_BUFFERING;
        default:
            return playbackRan ? PLAYBACK_REBUFFERING : PLAYBACK_BUFFERING;
    }
}

int32_t MediaPresentation::getPlaybackState() {
    return selectorPlaybackState(m_activity.load(), m_devicePlays.load(), m_playbackRan.load());
}

// ---- Player's operations ----

int32_t MediaPresentation::open(const std::vector<uint32_t>& trackIndexes, bool manifestSwitching) {
    if (m_state != CLOSED) return -5;
    if (!m_pipeliningDecided && m_pipelineEnabled) {
        m_pipeliningDecided = true;
        std::shared_ptr<Manifest> front = frontManifest();
        int32_t r = m_pipelining.decide(front ? PipeliningDecision::probeUrls(*front)
                                              : PipeliningDecision::UrlList());
        if (r == -1) m_failed = true;
        if (r != 0) return r;
    }
    int32_t r = createTracks(trackIndexes);
    if (r != 0) return r;
    m_manifestSwitching = manifestSwitching;
    m_activity = BUFFERING;
    m_state = OPENING;
    // No request manager runs yet: the heuristic may be told here.
    m_locationSelector->setImmediateSelection(manifestSwitching ? 1 : 0);
    return 0;
}

int32_t MediaPresentation::addManifest(const std::shared_ptr<Manifest>& manifest) {
    base::ScopedMutex lock(m_cmdMutex);
    m_manifests.push_back(manifest);
    return 0;
}

int32_t MediaPresentation::start(const TimeValue& position) {
    base::ScopedMutex lock(m_cmdMutex);
    if (m_state != STOPPED) return -5;
    m_handOver.startPending = true;
    m_handOver.startPosition = position;
    m_handOver.startCount += 1;
    m_trackSwitchState = 3;
    if (!m_manifestSwitching) {
        const uint64_t p = position.ms();
        for (const auto& entry : m_streamDurations) {
            if (p > uint64_t(entry.second) + 10000) {
                m_failed = true;
                m_activity = BUFFERING;
                m_state = STARTING;
                return -201;
            }
        }
    }
    m_activity = BUFFERING;
    m_state = STARTING;
    return 0;
}

int32_t MediaPresentation::startPresentation() {
    double rate = 0;
    TimeValue position = TimeValue::ZERO;
    m_sink->getPlaybackPosition(rate, position);
    {
        base::ScopedMutex lock(m_cmdMutex);
        if (m_state != BUFFERED) return -5;
        // The selector reset, the delivered counts and the new times are
        // taken by the next tick on the download thread.
        m_handOver.playbackStarted = true;
        m_handOver.playbackPosition = position;
        m_handOver.bufferingStartTime = nowMs();
        m_devicePlays = true;
        m_playbackRan = true;
        m_activity = PLAYING;
        m_state = STREAMING;
    }
    m_reporter->streamingStarted(0, 0);
    return 0;
}

void MediaPresentation::setBufferLevels(bool pause, uint32_t level, uint32_t resumeLevel) {
    if (level != 0 && level < m_lowWatermarkLevel) level = m_lowWatermarkLevel;
    if (resumeLevel != 0 && resumeLevel < m_lowWatermarkLevel) resumeLevel = m_lowWatermarkLevel;
    m_pauseEnabled = level > resumeLevel ? pause : false;
    uint32_t target = m_targetBufferLevel;
    if (level != 0) target = level;
    if (resumeLevel != 0) m_resumeBufferLevel = resumeLevel;
    m_targetBufferLevel = std::min(target, m_maxMediaBufferAllowed);
}

int32_t MediaPresentation::stop() {
    if (m_state == CLOSED) return -5;
    m_state = STOPPED;
    m_activity = IDLE;
    m_devicePlays = false;
    // The request manager is gone: the heuristic may be told on this thread.
    m_streamSelector->reset();
    m_pipelining.abort();
    m_failed = false;
    m_switchNow = false;
    m_bufferingValue = m_bufferingThroughput = -1;
    for (const auto& track : m_tracks) track->reset();
    {
        base::ScopedMutex lock(m_cmdMutex);
        m_startPosition = m_playbackPosition = TimeValue::ZERO;
        const uint32_t startCount = m_handOver.startCount;
        m_handOver = HandOver();
        m_handOver.startCount = startCount;
        m_selectedTracks.clear();
        m_trackSwitchState = 3;
    }
    m_requestsHeld = false;
    m_bitrateRangesPending = 0;
    m_bitrateRanges.clear();
    m_deferredTrack.reset();
    m_requestTrack.reset();
    m_nextManifestTrack.reset();
    m_selectorValue = 0;
    m_locationSelector->setPlaybackState(PLAYBACK_STOPPED);
    m_locationSelector->updateBufferLevel(0, false);
    return 0;
}

int32_t MediaPresentation::close() {
    m_state = CLOSED;
    m_activity = IDLE;
    m_devicePlays = false;
    m_playbackRan = false;
    m_failed = false;
    for (const auto& track : m_tracks) track->reset();
    base::ScopedMutex lock(m_cmdMutex);
    m_streamDurations.clear();
    return 0;
}

// ---- The step ----

void MediaPresentation::takeHandOver() {
    std::vector<uint32_t> rebuild;
    bool doRebuild = false;
    bool selectorReset = false;
    {
        base::ScopedMutex lock(m_cmdMutex);
        HandOver& h = m_handOver;
        if (h.rebuild) {
            doRebuild = true;
            rebuild = m_selectedTracks;
            h.rebuild = false;
        }
        if (h.trackIndexesPending) {
            h.trackIndexesPending = false;
            if (auto video = firstTrackOfType(MEDIA_VIDEO)) video->setRequestTrackIndex(h.videoTrackIndex);
            if (auto audio = firstTrackOfType(MEDIA_AUDIO)) audio->setRequestTrackIndex(h.audioTrackIndex);
        }
        if (h.bitrateRangesPending) {
            h.bitrateRangesPending = false;
            m_bitrateRanges = h.bitrateRanges;
            m_bitrateRangesPending = 1;
        }
        if (h.holdRequests) {
            h.holdRequests = false;
            m_requestsHeld = true;
        }
        if (h.startPending) {
            h.startPending = false;
            m_startPosition = m_playbackPosition = h.startPosition;
        }
        m_startCount = h.startCount;
        if (h.playbackStarted) {
            h.playbackStarted = false;
            selectorReset = true;
            m_clearDeliveredCounts = true;
            m_bufferingStartTime = h.bufferingStartTime;
            m_playbackPosition = h.playbackPosition;
        }
    }
    if (doRebuild) rebuildTracks(rebuild);
    if (selectorReset) m_streamSelector->reset();
}

bool MediaPresentation::tick() {
    if (m_failed || m_activity == IDLE) return false;
    takeHandOver();
    if (m_manifestSwitching && m_startCount >= 2 && !maybeSwitchManifest(true)) return false;
    if (m_state == STOPPED || m_state == CLOSED) return false;
    if (m_trackSwitchState == 3) {
        if (m_manifestSwitching && !maybeSwitchManifest(false)) return false;
    } else {
        trackSwitchStep();
    }
    if (m_bitrateRangesPending != 0) applyBitrateRanges();
    if (m_requestsHeld) return false;

    // A track whose last fragment went out before the content was final
    // ends now, should the final manifest have come meanwhile.
    for (const auto& track : m_tracks) track->completeWhenFinal();
    bool allEnded = !m_tracks.empty();
    for (const auto& track : m_tracks) allEnded = allEnded && track->isEndOfTrack();
    if (allEnded) {
        if (m_state == STREAMING) completeBuffering("endOfMedia");
        return false;
    }

    switch (m_state.load()) {
        case OPENING:
            for (const auto& track : m_tracks) {
                uint32_t firstFragmentMs = 0;
                if (track->headerReady(firstFragmentMs)) {
                    m_contentDuration = track->getDuration();
                    m_state = STOPPED;
                    m_reporter->headersReady(m_contentDuration, firstFragmentMs);
                    break;
                }
            }
            break;
        case STARTING:
            m_bufferingStartTime = nowMs();
            alignStart();
            m_state = STREAMING;
            m_activity = BUFFERING;
            m_reporter->streamingStarted(0, 0);
            break;
        case STREAMING:
            if (m_clearDeliveredCounts) {
                m_clearDeliveredCounts = false;
                for (const auto& track : m_tracks) track->setDeliveredFragmentCount(0);
            }
            break;
        case BUFFERED:
            updatePlaybackPosition();
            break;
        case CLOSED:
            return false;
        default:
            break;
    }

    const uint64_t nowUs = uint64_t(net::MicroTime::now().microseconds());
    if (nowUs > m_nextStatReport) {
        m_nextStatReport = nowUs + uint64_t(m_statReportInterval) * 1000;
        sendStatReport();
    }

    if (m_prebufferTimeLimit != 0 && m_bufferingStartTime != 0 &&
        nowMs() >= m_bufferingStartTime + m_prebufferTimeLimit) {
        if (bufferedMs(firstTrackOfType(MEDIA_AUDIO)) > m_minPrebufSize) {
            completeBuffering("bufferComplete-timelimit");
            m_bufferingStartTime = 0;
        }
    }

    // The guard holds back media of a provisional manifest until the switch,
    // but the switch itself waits for the request track's outstanding header
    // or index work: that work must still be drawn, or neither the switch nor
    // the report of a failed one ever comes.
    if (m_manifestSwitching && m_trackSwitchState == 3 && firstManifestGuard() &&
        !(m_requestTrack && m_requestTrack->isSelectedStreamPending()))
        return false;

    if (!m_requestTrack || m_requestTrack->isSelectedStreamPending()) return true;
    if (m_state == OPENING) return false;
    return !enoughPending();
}

void MediaPresentation::updatePlaybackPosition() {
    double rate = 0;
    TimeValue t = TimeValue::ZERO;
    m_sink->getPlaybackPosition(rate, t);
    if (t < m_playbackPosition) t = m_playbackPosition;
    for (const auto& track : m_tracks) track->setPlaybackPosition(t);
}

void MediaPresentation::alignStart() {
    std::shared_ptr<MediaTrack> video = firstTrackOfType(MEDIA_VIDEO);
    if (!video && !m_tracks.empty()) video = m_tracks.front();
    if (!video) return;
    TimeValue aligned = video->seek(m_startPosition).toTimescale(1000);
    m_playbackPosition = aligned;
    for (const auto& track : m_tracks) {
        track->seek(aligned);
        track->setPlaybackPosition(aligned);
    }
}

std::shared_ptr<MediaTrack> MediaPresentation::firstTrackOfType(int32_t mediaType) const {
    for (const auto& track : m_tracks)
        if (int32_t(track->getMediaType()) == mediaType) return track;
    return nullptr;
}

uint32_t MediaPresentation::bufferedMs(const std::shared_ptr<MediaTrack>& track) const {
    if (!track) return 0;
    uint32_t buffered = 0, pending = 0;
    track->getBufferLevel(buffered, pending);
    return buffered;
}

void MediaPresentation::completeBuffering(const char* reason) {
    const uint32_t audio = bufferedMs(firstTrackOfType(MEDIA_AUDIO));
    const uint32_t video = bufferedMs(firstTrackOfType(MEDIA_VIDEO));
    if (audio == 0 || video == 0) return;
    (void)reason;
    sendStatReport();
    uint32_t second = 0;
    std::string name;
    const uint32_t throughput = currentThroughput(second, name);
    m_reporter->bufferingComplete(uint32_t(m_playbackPosition.ms()), m_bufferingValue, m_bufferingThroughput,
                                  int32_t(throughput));
    m_state = BUFFERED;
    m_activity = BUFFERED_WAIT;
}

void MediaPresentation::sendStatReport() {
    StatReportSources s;
    s.tracks = m_tracks;
    s.playbackPosition = m_playbackPosition;
    s.selectorValue = m_selectorValue;
    uint32_t second = 0;
    s.throughput = currentThroughput(second, s.locationName);
    s.throughputValue = second;
    s.networkMonitor = m_networkMonitor;
    s.statistics = m_statistics;
    s.pool = m_pool;
    s.reporter = m_reporter;
    ase::sendStatReport(s);
}

// ---- Buffer room, pause and small operations ----

void MediaPresentation::getBufferPoolUsage(int32_t mediaType, uint64_t& used, uint64_t& free) {
    free = uint64_t(m_pool->getBlockSize()) * m_pool->getFreeBlockCount(mediaType);
    used = mediaType == MEDIA_VIDEO && m_videoPoolBytes > free ? m_videoPoolBytes - free : 0;
}

bool MediaPresentation::mayDownload(int32_t mediaType) {
    if (m_activity == IDLE) return true;
    updatePlaybackPosition();
    const uint32_t target = m_targetBufferLevel;
    const bool levelsFull = target != 0 && bufferedMs(firstTrackOfType(MEDIA_AUDIO)) >= target &&
                            bufferedMs(firstTrackOfType(MEDIA_VIDEO)) >= target;
    if (m_bufferFullLatch == 1) {
        uint64_t used = 0, freeVideo = 0, freeAudio = 0;
        getBufferPoolUsage(MEDIA_VIDEO, used, freeVideo);
        getBufferPoolUsage(MEDIA_AUDIO, used, freeAudio);
        const bool staysFull = levelsFull || m_downloadsPaused != 0;
        if (!staysFull) {
            // A pool smaller than the room wanted never frees that much: the
            // latch would hold for ever. Half such a pool free is room enough.
            const uint64_t audioPool = m_pool->getPoolBytes(MEDIA_AUDIO, 0);
            const uint64_t wantVideo = std::min<uint64_t>(m_videoTargetAvailable, m_videoPoolBytes / 2);
            const uint64_t wantAudio = audioPool != 0
                                           ? std::min<uint64_t>(m_audioTargetAvailable, audioPool / 2)
                                           : m_audioTargetAvailable;
            if ((mediaType == MEDIA_VIDEO && freeVideo >= wantVideo) ||
                (mediaType == MEDIA_AUDIO && freeAudio >= wantAudio))
                m_bufferFullLatch = 0;
        }
    } else if (m_receivedBytes >= m_fullCheckBytes && levelsFull) {
        m_bufferFullLatch = 1;
        m_receivedBytes = 0;
    }
    if (m_state == STREAMING && m_bufferFullLatch == 1) completeBuffering("bufferFull");
    return m_bufferFullLatch == 0;
}

void MediaPresentation::setBufferFull() {
    if (m_state == STREAMING) completeBuffering("bufferFull");
    m_receivedBytes = 0;
    m_bufferFullLatch = 1;
}

bool MediaPresentation::checkDownloadPause() {
    // An idle presentation has no buffers to fill, and its tracks may be
    // changing on the player's thread.
    if (m_activity == IDLE) return false;
    updatePlaybackPosition();
    if (m_pauseEnabled) {
        const uint32_t video = bufferedMs(firstTrackOfType(MEDIA_VIDEO));
        const uint32_t audio = bufferedMs(firstTrackOfType(MEDIA_AUDIO));
        const uint32_t target = m_targetBufferLevel;
        if (m_downloadsPaused == 0 && target != 0 && video >= target && audio >= target)
            m_downloadsPaused = 1;
        if (m_downloadsPaused == 1 && (video < m_resumeBufferLevel || audio < m_resumeBufferLevel))
            m_downloadsPaused = 0;
        // Paused while still buffering, no more comes until play drains the
        // buffer: the buffering is as complete as it gets, or play never starts.
        if (m_downloadsPaused == 1 && m_state == STREAMING) completeBuffering("bufferFull");
    }
    uint32_t deferred = 0;
    m_trackSwitchState.compare_exchange_strong(deferred, 1);
    if (m_downloadsPaused == 1) {
        const uint64_t nowUs = uint64_t(net::MicroTime::now().microseconds());
        if (nowUs > m_nextStatReport) {
            m_nextStatReport = nowUs + uint64_t(m_statReportInterval) * 1000;
            sendStatReport();
        }
    }
    return m_downloadsPaused != 0;
}

void MediaPresentation::getBufferLevel(uint32_t& lowestBufferedMs, bool& selectorFlag) {
    lowestBufferedMs = 0;
    selectorFlag = false;
    if (m_activity == IDLE) return;
    lowestBufferedMs =
        std::min(bufferedMs(firstTrackOfType(MEDIA_AUDIO)), bufferedMs(firstTrackOfType(MEDIA_VIDEO)));
    m_streamSelector->isUpswitchBlocked(selectorFlag);
}

uint32_t MediaPresentation::getTrackBufferLevel(int32_t mediaType) {
    if (m_activity == IDLE) return 0;
    return bufferedMs(firstTrackOfType(mediaType));
}

void MediaPresentation::updateDuration(uint32_t ms) {
    m_contentDuration = ms;
    m_reporter->contentDurationChanged(ms);
}

bool MediaPresentation::isFinalManifest() {
    base::ScopedMutex lock(m_cmdMutex);
    // A provisional manifest (an early start's) and the authorised one
    // queued behind it describe the same title: once the authorised one is
    // in, the provisional's last fragment is the title's.
    return m_manifests.empty() ||
           std::any_of(m_manifests.begin(), m_manifests.end(), [](const auto& m) { return m->isFinal; });
}

void MediaPresentation::reportNetworkFailure(int32_t code, const std::string& message) {
    if (m_activity == IDLE) return;
    reportStreamingFailure(code, 200, message);
}

void MediaPresentation::reportStreamingFailure(int32_t code, int32_t status, const std::string& message) {
    if (m_activity == IDLE) return;
    bool expected = false;
    if (!m_failed.compare_exchange_strong(expected, true)) return;
    std::shared_ptr<Manifest> front = frontManifest();
    const int32_t manifestIndex = front ? front->manifestIndex : 0;
    const int32_t stream = m_requestTrack ? m_requestTrack->getFailedStreamIndex() : -1;
    logEngineError("MediaPresentationLog", "streaming failure %d (%d): %s", code, status, message.c_str());
    m_reporter->streamingFailure(uint32_t(manifestIndex), uint32_t(m_selectedTrackIndex), uint32_t(stream),
                                 code, status, message);
}

}  // namespace ase
}  // namespace quorvex

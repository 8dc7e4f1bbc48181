// What the presentation downloads next: the stream selector's choice, the
// audio/video balance that limits the media in flight, header preparation
// while waiting for the player and the next manifest's header prefetch.
// Download thread only.
#include <algorithm>

#include "MediaPresentation.h"

namespace quorvex {
namespace ase {

namespace {
const uint32_t kNoBufferYet = 1000000000;
// Below this level (ms) every request serves the current playback.
const uint32_t kPrepareFloorMs = 5999;
const uint64_t kPrefetchPositionMs = 59999;
}  // namespace

uint32_t MediaPresentation::currentThroughput(uint32_t& second, std::string& locationName) {
    second = 0;
    locationName.clear();
    std::shared_ptr<ILocationSetMonitor> monitor = m_networkMonitor->currentMonitor();
    if (!monitor) return 0;
    locationName = monitor->locationSetKey();
    int32_t source = 0;
    double confidence = 0;
    const uint32_t throughput = m_networkMonitor->predictThroughput(monitor, source, confidence);
    second = uint32_t(std::max(0.0, std::min(confidence, 1.0)) * 1000);
    return throughput;
}

void MediaPresentation::getBufferExtremes(uint32_t& lowestBuffered, uint32_t& highestPending) const {
    lowestBuffered = kNoBufferYet;
    highestPending = 0;
    for (const auto& track : m_tracks) {
        uint32_t buffered = 0, pending = 0;
        track->getBufferLevel(buffered, pending);
        lowestBuffered = std::min(lowestBuffered, buffered);
        highestPending = std::max(highestPending, pending);
    }
}

void MediaPresentation::getPlaybackContext(double& rate, TimeValue& position, uint64_t& freeVideoBytes) {
    m_sink->getPlaybackPosition(rate, position);
    // The selector switches in its playing mode only while the device plays.
    rate = devicePlays() ? 1.0 : 0.0;
    if (position < m_playbackPosition) position = m_playbackPosition;
    for (const auto& track : m_tracks) track->setPlaybackPosition(position);
    uint64_t used = 0;
    getBufferPoolUsage(MEDIA_VIDEO, used, freeVideoBytes);
}

bool MediaPresentation::holdDownswitch() const {
    std::shared_ptr<MediaTrack> video = firstTrackOfType(MEDIA_VIDEO);
    if (video && video->isProbing()) return false;
    return m_locationSelector->isLowGradeOrProbing();
}

int32_t MediaPresentation::selectNext(int32_t& trackIndex, int32_t& streamIndex, int32_t& fragmentCount,
                                      uint32_t& selectorValue, int32_t& mode, int32_t& probeLimit) {
    double rate = 0;
    TimeValue position = TimeValue::ZERO;
    uint64_t freeVideo = 0;
    getPlaybackContext(rate, position, freeVideo);
    int32_t forced = -1;
    if (m_nextMediaType == MEDIA_AUDIO || m_nextMediaType == MEDIA_VIDEO) {
        if (auto track = firstTrackOfType(m_nextMediaType)) forced = track->getTrackIndex();
        m_nextMediaType = -1;
    }
    return m_streamSelector->select(holdDownswitch() ? 1 : 0, forced, rate, position, m_trackBufferInfos,
                                    freeVideo, m_trackInfos, mode, trackIndex, streamIndex, fragmentCount,
                                    probeLimit, selectorValue);
}

int32_t MediaPresentation::nextRequest(std::shared_ptr<IMediaRequest>& request) {
    if (m_failed) return -5;
    if (m_activity == IDLE || m_state == STOPPED) return -12;
    int32_t r = prefetchNextManifest(request);
    if (r != -5) return r;

    int32_t streamIndex = -1, fragmentCount = -1, mode = 1, probeLimit = -1;
    uint32_t second = 0;
    std::string name;
    const uint32_t throughput = currentThroughput(second, name);
    const uint32_t state = m_state;
    uint32_t selectorValue = 0;

    if (m_trackSwitchState == 3 && state == BUFFERED && prepareStreamHeader(streamIndex)) {
        fragmentCount = 0;
    } else if (!(m_requestTrack && m_requestTrack->isSelectedStreamPending())) {
        const int32_t verdict =
            selectNext(m_selectedTrackIndex, streamIndex, fragmentCount, selectorValue, mode, probeLimit);
        if (m_selectedTrackIndex < 0) return -206;
        if (state != STREAMING && state != BUFFERED) fragmentCount = 0;
        if (state == STREAMING) {
            if (verdict == 1 && m_locationSelector->isSelectionReported()) {
                std::shared_ptr<MediaTrack> audio = firstTrackOfType(MEDIA_AUDIO);
                std::shared_ptr<MediaTrack> video = firstTrackOfType(MEDIA_VIDEO);
                if (m_manifestSwitching || (audio && audio->isEndOfTrack()) ||
                    (audio && video && audio->getStreamingPosition() >= video->getStreamingPosition() &&
                     audio->getDeliveredFragmentCount() > 1))
                    completeBuffering("bufferComplete");
            } else {
                uint32_t lowest = 0, highest = 0;
                getBufferExtremes(lowest, highest);
                uint32_t required = 0, estimate = 0;
                m_streamSelector->getPrebufferTarget(required, estimate);
                lowest = std::min(lowest, required);
                if (m_bufferingValue <= 0) {
                    m_bufferingThroughput = int32_t(throughput);
                    m_bufferingValue = int32_t(estimate);
                }
                if (required != 0) m_reporter->bufferingProgress(required, lowest);
            }
        }
        m_requestTrack.reset();
        for (const auto& track : m_tracks)
            if (track->getTrackIndex() == m_selectedTrackIndex) m_requestTrack = track;
        if (m_requestTrack && m_requestTrack->getMediaType() == MEDIA_VIDEO && m_state == BUFFERED &&
            fragmentCount > 0)
            m_preparedEntries += uint32_t(fragmentCount);
        m_selectorRaw = selectorValue;
    }
    if (!m_requestTrack) return -12;

    // The selector's figure per hour, scaled to what is left of the track:
    // formed in 64 bits so that long remaining durations cannot wrap it.
    uint64_t value = m_selectorRaw;
    if (value != 0) {
        const uint64_t duration = m_requestTrack->getDuration();
        const uint64_t position = m_requestTrack->getPlaybackPosition().ms();
        if (duration > position) {
            value = value * (duration - position) / 3600000;
            if (value == 0) value = 1;
        }
        m_selectorValue = value;
        sendStatReport();
    }
    m_selectorValue = value;
    const int32_t passed = int32_t(std::min<uint64_t>(value, INT32_MAX));
    r = m_requestTrack->requestNextFragment(streamIndex, fragmentCount, int32_t(throughput),
                                            int32_t(throughput), passed, mode, uint32_t(probeLimit), request);
    if (r == -206 && m_state == STREAMING) completeBuffering("endOfMedia");
    return r;
}

bool MediaPresentation::enoughPending() {
    std::shared_ptr<MediaTrack> video = firstTrackOfType(MEDIA_VIDEO);
    std::shared_ptr<MediaTrack> audio = firstTrackOfType(MEDIA_AUDIO);
    uint32_t vBuf = 0, vPend = 0, aBuf = 0, aPend = 0;
    if (video) video->getBufferLevel(vBuf, vPend);
    if (audio) audio->getBufferLevel(aBuf, aPend);
    const TimeValue vEnd = video ? video->getStreamingPosition() : TimeValue::ZERO;
    const TimeValue aEnd = audio ? audio->getStreamingPosition() : TimeValue::ZERO;

    uint32_t lowest = 0, highest = 0;
    getBufferExtremes(lowest, highest);
    const uint32_t limit =
        std::max(uint32_t(uint64_t(lowest) * m_maxPendingBufferPercent / 100), m_minPendingBufferLen);
    const bool aHigh = aPend > limit;
    const bool vHigh = vPend > limit;

    if (m_trackSwitchState == 2) {
        if (aHigh) return true;
        m_nextMediaType = MEDIA_AUDIO;
        return false;
    }
    if (m_state == STREAMING && m_bufferFullLatch == 0) {
        uint32_t required = 0, estimate = 0;
        m_streamSelector->getPrebufferTarget(required, estimate);
        if ((vBuf < required || aBuf < required) && (vPend != 0 || aPend != 0)) return true;
    }
    if (!video || video->isEndOfTrack()) {
        if (aHigh) return true;
        m_nextMediaType = MEDIA_AUDIO;
        return false;
    }
    if (!audio || audio->isEndOfTrack()) {
        if (vHigh) return true;
        m_nextMediaType = MEDIA_VIDEO;
        return false;
    }
    if (vHigh && aHigh) return true;
    if (vHigh) {
        if (vEnd <= aEnd) return true;
        m_nextMediaType = MEDIA_AUDIO;
        return false;
    }
    if (aHigh) {
        if (vEnd >= aEnd) return true;
        m_nextMediaType = MEDIA_VIDEO;
        return false;
    }
    return false;
}

bool MediaPresentation::prepareStreamHeader(int32_t& streamIndex) {
    uint32_t second = 0;
    std::string name;
    const uint32_t throughput = currentThroughput(second, name);
    const std::shared_ptr<MediaTrack>& track = m_requestTrack;
    if (!track || track->isSelectedStreamPending() || track->getMediaType() == MEDIA_AUDIO) return false;
    const uint32_t step = throughput < 1000 ? 4 : throughput < 1500 ? 3 : throughput < 2000 ? 2 : 1;
    if (m_nextPrepareAt == 0) {
        m_nextPrepareAt = m_preparedEntries + step;
        return false;
    }
    if (m_preparedEntries < m_nextPrepareAt) return false;
    uint32_t lowest = 0, highest = 0;
    getBufferExtremes(lowest, highest);
    if (lowest <= kPrepareFloorMs) return false;
    const bool found = track->selectStreamToPrepare(throughput, streamIndex);
    if (!found) streamIndex = -1;
    m_nextPrepareAt = m_preparedEntries + step;
    return found;
}

int32_t MediaPresentation::prefetchNextManifest(std::shared_ptr<IMediaRequest>& request) {
    if (m_trackSwitchState != 3) return -5;
    uint32_t second = 0;
    std::string name;
    const uint32_t throughput = currentThroughput(second, name);
    if (!m_nextManifestTrack) {
        std::shared_ptr<Manifest> next;
        {
            base::ScopedMutex lock(m_cmdMutex);
            if (m_manifests.size() < 2) return -5;
            next = m_manifests[1];
        }
        if (!next->isReplacement) return -5;
        uint32_t lowest = 0, highest = 0;
        getBufferExtremes(lowest, highest);
        const uint64_t firstPosition = m_tracks.empty() ? 0 : m_tracks.front()->getPlaybackPosition().ms();
        if (lowest <= kPrepareFloorMs && firstPosition <= kPrefetchPositionMs) return -5;
        int32_t index = 0;
        while (size_t(index) < next->tracks.size() &&
               next->tracks[size_t(index)]->type != ManifestTrack::VIDEO)
            ++index;
        m_nextManifestTrack = buildNextManifestTrack(next, index, MEDIA_VIDEO);
        if (!m_nextManifestTrack) return -5;
    }
    uint32_t firstFragmentMs = 0;
    if (m_nextManifestTrack->headerReady(firstFragmentMs)) return -5;
    const int32_t s = m_nextManifestTrack->isSelectedStreamPending() ? -1 : 0;
    return m_nextManifestTrack->requestNextFragment(s, s, int32_t(throughput), int32_t(throughput), 0, 1,
                                                    uint32_t(-1), request);
}

std::shared_ptr<MediaTrack> MediaPresentation::buildNextManifestTrack(const std::shared_ptr<Manifest>& next,
                                                                      int32_t trackIndex, int32_t mediaType) {
    for (const auto& manifestTrack : next->tracks) {
        if (manifestTrack->type != mediaType) continue;
        std::shared_ptr<MediaTrack> track;
        // The header check of the track decides when its creation failed.
        MediaTrack::create(std::weak_ptr<IPresentationLink>(shared_from_this()), manifestTrack, m_sink,
                           next->manifestIndex, trackIndex, m_pool, m_reporter, m_locationSelector, m_config,
                           track);
        return track;
    }
    return nullptr;
}

void MediaPresentation::checkBufferingProgress() {
    if (m_state != STREAMING || !m_manifestSwitching) return;
    double rate = 0;
    TimeValue position = TimeValue::ZERO;
    uint64_t freeVideo = 0;
    getPlaybackContext(rate, position, freeVideo);
    int32_t mode = 0, trackIndex = -1, streamIndex = -1, fragmentCount = -1, probeLimit = -1;
    uint32_t value = 0;
    const int32_t verdict = m_streamSelector->select(
        holdDownswitch() ? 1 : 0, -1, rate, position, m_trackBufferInfos, freeVideo, m_trackInfos, mode,
        trackIndex, streamIndex, fragmentCount, probeLimit, value);
    if (verdict == 1 && m_locationSelector->isSelectionReported()) completeBuffering("bufferComplete");
}

}  // namespace ase
}  // namespace quorvex

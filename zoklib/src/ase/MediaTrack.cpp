#include "MediaTrack.h"

#include <algorithm>

#include "AseConfig.h"
#include "AseTraceAreas.h"

namespace quorvex {
namespace ase {

namespace {
// A stream this cheap is worth preparing whatever the throughput (kbit/s).
constexpr int32_t ALWAYS_PREPARED_BITRATE = 499;
}  // namespace

MediaTrack::MediaTrack(const std::weak_ptr<IPresentationLink>& presentation,
                       const std::shared_ptr<ManifestTrack>& manifestTrack,
                       const std::shared_ptr<IMediaSink>& sink, int32_t manifestIndex, int32_t trackIndex,
                       const std::shared_ptr<IMediaBufferPool>& pool,
                       const std::shared_ptr<IStreamingReporter>& reporter,
                       const std::shared_ptr<ILocationSelector>& locationSelector,
                       const std::shared_ptr<IAseConfigParameter>& config)
    : m_presentation(presentation),
      m_manifestTrack(manifestTrack),
      m_sink(sink),
      m_pool(pool),
      m_config(config),
      m_reporter(reporter),
      m_locationSelector(locationSelector),
      m_manifestIndex(manifestIndex),
      m_trackIndex(trackIndex),
      m_requestTrackIndex(trackIndex),
      m_seamlessSwitch(getConfigBool(*config, "supportVideoSeamlessSwitch", true)) {}

int MediaTrack::create(const std::weak_ptr<IPresentationLink>& presentation,
                       const std::shared_ptr<ManifestTrack>& manifestTrack,
                       const std::shared_ptr<IMediaSink>& sink, int32_t manifestIndex, int32_t trackIndex,
                       const std::shared_ptr<IMediaBufferPool>& pool,
                       const std::shared_ptr<IStreamingReporter>& reporter,
                       const std::shared_ptr<ILocationSelector>& locationSelector,
                       const std::shared_ptr<IAseConfigParameter>& config, std::shared_ptr<MediaTrack>& out) {
    out.reset(new MediaTrack(presentation, manifestTrack, sink, manifestIndex, trackIndex, pool, reporter,
                             locationSelector, config));
    return out->init();
}

int MediaTrack::buildStream(const std::shared_ptr<ManifestStream>& manifestStream, int32_t index,
                            std::shared_ptr<MediaStream>& out) {
    return MediaStream::create(weak_from_this(), m_presentation.lock(), manifestStream, m_sink,
                               m_manifestIndex, index, m_pool, m_locationSelector, m_config, out);
}

int MediaTrack::init() {
    int32_t i = 0;
    for (const auto& manifestStream : m_manifestTrack->streams) {
        std::shared_ptr<MediaStream> stream;
        if (buildStream(manifestStream, i++, stream)) return -207;
        m_streams.push_back(stream);
    }
    if (m_streams.empty()) return -207;
    m_mediaType = m_manifestTrack->type;
    m_trackBufferInfo =
        std::make_shared<TrackBufferInfo>(weak_from_this(), m_trackIndex, m_mediaType, m_fragments);
    return 0;
}

void MediaTrack::reset() {
    m_fragments.clear();
    m_queuedBytes = 0;
    m_trackBufferInfo =
        std::make_shared<TrackBufferInfo>(weak_from_this(), m_trackIndex, m_mediaType, m_fragments);
    m_selectedStreamIndex = m_reportedStreamIndex = m_currentStreamIndex = -1;
    m_playbackPosition = m_streamingPosition = m_pendingDuration = TimeValue::ZERO;
    m_previousStreams.clear();
    m_endOfTrack = m_lastFragmentDelivered = m_trackComplete = m_probing = m_mediaRequested = false;
    m_deliveredCount = 0;
    m_lastSwitchValue = 0;
    for (const auto& stream : m_streams) stream->reset();
}

// Walking the streams.

int32_t MediaTrack::nextEnabled(int32_t index) const {
    if (index + 1 >= streamCount()) return index + 1;
    for (int32_t i = std::max(index + 1, 0); i < streamCount(); ++i)
        if (m_streams[size_t(i)]->isEnabled()) return i;
    return streamCount();
}

int32_t MediaTrack::previousEnabled(int32_t index) const {
    if (index - 1 < 0) return index - 1;
    for (int32_t i = std::min(index - 1, streamCount() - 1); i >= 0; --i)
        if (m_streams[size_t(i)]->isEnabled()) return i;
    return -1;
}

void MediaTrack::nextStream(StreamIterator& it) const {
    it.index = nextEnabled(it.index);
}

void MediaTrack::previousStream(StreamIterator& it) const {
    it.index = previousEnabled(it.index);
}

bool MediaTrack::switchableTo(int32_t from, int32_t to) const {
    if (!isValidStreamIndex(to)) return false;
    return m_seamlessSwitch || m_streams[size_t(from)]->hasSameResolution(*m_streams[size_t(to)]);
}

bool MediaTrack::hasNextStream(const StreamIterator& it) const {
    if (it.index < 0 || it.index >= streamCount() - 1) return false;
    return switchableTo(it.index, nextEnabled(it.index));
}

bool MediaTrack::hasPreviousStream(const StreamIterator& it) const {
    if (!isValidStreamIndex(it.index) || it.index == 0) return false;
    return switchableTo(it.index, previousEnabled(it.index));
}

std::shared_ptr<IStreamInfo> MediaTrack::streamAt(const StreamIterator& it) const {
    return isValidStreamIndex(it.index) ? m_streams[size_t(it.index)] : nullptr;
}

bool MediaTrack::streamIteratorsEqual(const StreamIterator& a, const StreamIterator& b) const {
    if (isValidStreamIndex(a.index)) return a.index == b.index;
    return !isValidStreamIndex(b.index) || a.index == b.index;
}

// Stream filters.

void MediaTrack::applyBitrateRanges() {
    bool any = false;
    for (const auto& stream : m_streams) {
        // Bitrates compare unsigned, so a maximum of all ones means no limit.
        const uint32_t bitrate = static_cast<uint32_t>(stream->getBitrate());
        const int32_t profile = stream->getManifestStream()->contentProfile;
        const bool inside =
            std::any_of(m_bitrateRanges.begin(), m_bitrateRanges.end(), [&](const auto& range) {
                return range && range->minBitrate <= bitrate && bitrate <= range->maxBitrate &&
                       range->contentProfile == profile;
            });
        if (inside) {
            stream->enable();
            any = true;
        } else {
            stream->disable();
        }
    }
    if (!any) {
        logEngineError("MediaPresentationLog", "provided invalid bitrate ranges. enable all streams");
        for (const auto& stream : m_streams) stream->enable();
    }
}

void MediaTrack::setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& ranges) {
    if (ranges.empty()) return;
    m_bitrateRanges = ranges;
    applyBitrateRanges();
}

void MediaTrack::enableStreams(const std::vector<uint32_t>& indexes) {
    if (indexes.empty()) return;
    std::vector<uint32_t> sorted(indexes);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (std::binary_search(sorted.begin(), sorted.end(), static_cast<uint32_t>(i)))
            m_streams[i]->enable();
        else
            m_streams[i]->disable();
    }
}

int MediaTrack::switchManifest(const std::shared_ptr<ManifestTrack>& manifestTrack, int32_t manifestIndex,
                               int32_t trackIndex) {
    int32_t bitrate = 0;
    if (isValidStreamIndex(m_currentStreamIndex))
        bitrate = m_streams[size_t(m_currentStreamIndex)]->getBitrate();
    bool failed = bitrate != 0;
    m_manifestTrack = manifestTrack;
    m_manifestIndex = manifestIndex;
    m_trackIndex = trackIndex;
    m_selectedStreamIndex = m_reportedStreamIndex = m_currentStreamIndex = m_prepareScanIndex = -1;
    m_allStreamsPrepared = false;
    m_durationMs = 0;
    m_previousStreams = m_streams;
    m_streams.clear();
    int32_t i = 0;
    for (const auto& manifestStream : m_manifestTrack->streams) {
        std::shared_ptr<MediaStream> stream;
        if (buildStream(manifestStream, i, stream)) {
            failed = true;
            break;
        }
        if (m_mediaRequested) stream->followTrack();
        stream->seek(m_streamingPosition);
        m_streams.push_back(stream);
        if (bitrate != 0 && stream->getBitrate() == bitrate) {
            m_currentStreamIndex = i;
            failed = false;
        }
        ++i;
    }
    m_endOfTrack = false;
    m_deliveredCount = 0;
    m_lastFragmentDelivered = m_trackComplete = false;
    m_trackBufferInfo->setTrackIndex(trackIndex);
    if (failed) return -3;
    if (!m_bitrateRanges.empty()) applyBitrateRanges();
    return 0;
}

// Positions and the queue.

TimeValue MediaTrack::setStreamingPosition(const TimeValue& t) {
    for (const auto& stream : m_streams) m_streamingPosition = stream->seek(t);
    if (m_reporter) m_reporter->bufferLevelChanged(m_manifestIndex, static_cast<uint32_t>(m_trackIndex), t);
    return m_streamingPosition;
}

TimeValue MediaTrack::seek(const TimeValue& t) {
    TimeValue aligned = t;
    for (const auto& stream : m_streams) {
        if (stream->isIndexReady()) {
            aligned = stream->seek(t);
            break;
        }
    }
    return setStreamingPosition(aligned);
}

void MediaTrack::setPlaybackPosition(const TimeValue& t) {
    m_playbackPosition = t;
    m_trackBufferInfo->releasePlayedFragments(t);
}

void MediaTrack::releaseFragment() {
    if (m_fragments.empty()) return;
    m_queuedBytes -= m_fragments.front()->getSummary().size;
    m_fragments.pop_front();
}

TimeValue MediaTrack::appendFragment(const std::shared_ptr<MediaFragment>& fragment) {
    if (m_fragments.empty()) {
        fragment->markReady();
    } else {
        const auto& newest = m_fragments.back();
        newest->setNext(fragment);
        if (newest->isFullyDelivered()) fragment->markReady();
    }
    m_fragments.push_back(fragment);
    m_queuedBytes += fragment->getSummary().size;
    m_pendingDuration += fragment->getDuration();
    return m_pendingDuration;
}

void MediaTrack::removeLastFragment() {
    if (m_fragments.empty()) return;
    m_queuedBytes -= m_fragments.back()->getSummary().size;
    m_pendingDuration -= m_fragments.back()->getDuration();
    m_fragments.pop_back();
}

void MediaTrack::fragmentDelivered(const TimeValue& duration, uint32_t blockCount, bool lastOfStream) {
    m_pendingDuration -= duration;
    const auto presentation = m_presentation.lock();
    if (m_mediaType == MEDIA_VIDEO && presentation) presentation->checkBufferingProgress();
    if (lastOfStream) m_lastFragmentDelivered = true;
    completeWhenFinal();
    if (blockCount) ++m_deliveredCount;
}

void MediaTrack::completeWhenFinal() {
    if (!m_lastFragmentDelivered || m_trackComplete) return;
    const auto presentation = m_presentation.lock();
    if (!presentation || !presentation->isFinalManifest()) return;
    m_sink->endOfTrack(m_manifestIndex, m_trackIndex);
    m_trackComplete = true;
}

bool MediaTrack::isLastFragmentIncomplete() const {
    return !m_fragments.empty() && !m_fragments.back()->isFullyDelivered();
}

void MediaTrack::getBufferLevel(uint32_t& bufferedMs, uint32_t& pendingMs) const {
    bufferedMs = pendingMs = 0;
    if (m_streamingPosition < m_playbackPosition) return;
    const TimeValue span = m_streamingPosition - m_playbackPosition;
    bufferedMs = span <= m_pendingDuration ? 0 : static_cast<uint32_t>((span - m_pendingDuration).ms());
    pendingMs = static_cast<uint32_t>(m_pendingDuration.ms());
    if (m_trackComplete && bufferedMs == 0) {
        // Everything of the track is in: all of it up to the streaming
        // position counts as buffered, measured from the oldest fragment
        // still queued, or whole when the queue is already played out.
        const TimeValue start = m_trackBufferInfo->getStartTime();
        bufferedMs = static_cast<uint32_t>(
            (m_fragments.empty() ? m_streamingPosition : m_streamingPosition - start).ms());
        pendingMs = 0;
    }
}

// Requests.

bool MediaTrack::isSelectedStreamPending() {
    if (!isValidStreamIndex(m_selectedStreamIndex)) return false;
    uint32_t buffered = 0, pending = 0;
    getBufferLevel(buffered, pending);
    return m_streams[size_t(m_selectedStreamIndex)]->checkProgress(buffered);
}

int MediaTrack::requestNextFragment(int32_t streamIndex, int32_t fragmentCount, int32_t value1,
                                    int32_t value2, int32_t value3, int32_t mode, uint32_t probeLimit,
                                    std::shared_ptr<IMediaRequest>& request) {
    isSelectedStreamPending();
    m_lastSwitchValue = value3;
    std::shared_ptr<MediaStream> candidate;
    if (isValidStreamIndex(m_selectedStreamIndex)) candidate = m_streams[size_t(m_selectedStreamIndex)];
    if (streamIndex >= 0) {
        for (const auto& stream : m_streams) {
            if (stream->getStreamIndex() == streamIndex) {
                candidate = stream;
                m_selectedStreamIndex = streamIndex;
                break;
            }
        }
    }
    const TimeValue startTime = m_streamingPosition;
    TimeValue t = TimeValue::ZERO;
    if (!candidate) return -3;
    const size_t queued = m_fragments.size();
    if (const int result = candidate->getNextRequest(fragmentCount, t, mode, probeLimit, request))
        return result;
    if (!m_mediaRequested && m_fragments.size() > queued) {
        m_mediaRequested = true;
        for (const auto& stream : m_streams) stream->followTrack();
    }
    if (request) request->setTrackId(static_cast<uint32_t>(m_requestTrackIndex));
    setStreamingPosition(t);
    if (m_selectedStreamIndex != m_reportedStreamIndex && fragmentCount > 0) {
        if (m_reporter)
            m_reporter->streamSelected(
                static_cast<uint32_t>(m_manifestIndex), static_cast<uint32_t>(m_trackIndex),
                static_cast<uint32_t>(m_selectedStreamIndex), startTime, value1, value2);
        m_currentStreamIndex = m_reportedStreamIndex = m_selectedStreamIndex;
    }
    m_probing = mode == MediaStream::PROBE_MODE || candidate->isProbing();
    return 0;
}

bool MediaTrack::findStreamToPrepare(int32_t start, uint32_t throughput, int32_t& index) {
    index = streamCount();
    if (start >= streamCount()) return false;
    int32_t ready = 0;
    bool chosen = false;
    for (int32_t i = std::max(start, 0); i < streamCount() && !chosen; ++i) {
        const auto& stream = m_streams[size_t(i)];
        if (!stream->isEnabled()) continue;
        if (stream->isIndexReady()) {
            ++ready;
            continue;
        }
        const int64_t bitrate = stream->getBitrate();
        if (bitrate < int64_t(throughput) || bitrate <= ALWAYS_PREPARED_BITRATE) {
            index = m_prepareScanIndex = i;
            chosen = true;
        }
    }
    if (!chosen) m_prepareScanIndex = streamCount();
    if (ready == streamCount()) m_allStreamsPrepared = true;
    return chosen;
}

bool MediaTrack::selectStreamToPrepare(uint32_t throughput, int32_t& index) {
    if (m_allStreamsPrepared) return false;
    index = -1;
    if (m_prepareScanIndex == -1) {
        if (m_streams.empty()) return findStreamToPrepare(0, throughput, index);
        int32_t first = -1;
        for (int32_t i = 0; i < streamCount() && first < 0; ++i)
            if (m_streams[size_t(i)]->isEnabled() && m_streams[size_t(i)]->isIndexReady()) first = i;
        if (first < 0) return findStreamToPrepare(0, throughput, index);
        m_prepareScanIndex = first;
    }
    return findStreamToPrepare(m_prepareScanIndex, throughput, index) ||
           findStreamToPrepare(0, throughput, index);
}

// Header, duration, failures.

bool MediaTrack::headerReady(uint32_t& firstFragmentMs) {
    for (const auto& stream : m_streams)
        if (stream->getFirstFragmentDuration(firstFragmentMs)) return true;
    return false;
}

uint32_t MediaTrack::getDuration() {
    if (m_durationMs) return m_durationMs;
    for (const auto& stream : m_streams) {
        if (stream->isIndexReady()) return m_durationMs = stream->getDurationMs();
    }
    return 0;
}

void MediaTrack::updateDuration(uint32_t ms) {
    if (m_durationMs >= ms) return;
    m_durationMs = ms;
    if (auto presentation = m_presentation.lock()) presentation->updateDuration(ms);
}

void MediaTrack::reportStreamDuration(const std::string& streamKey, uint32_t ms) {
    if (auto presentation = m_presentation.lock()) presentation->checkStreamDuration(streamKey, ms);
}

void MediaTrack::reportStreamFailure(int32_t error, int32_t streamIndex) {
    m_failedStreamIndex = streamIndex;
    if (auto presentation = m_presentation.lock()) presentation->reportNetworkFailure(error, std::string());
}

int32_t MediaTrack::getCurrentStreamBitrate() const {
    return isValidStreamIndex(m_currentStreamIndex) ? m_streams[size_t(m_currentStreamIndex)]->getBitrate()
                                                    : 0;
}

}  // namespace ase
}  // namespace quorvex

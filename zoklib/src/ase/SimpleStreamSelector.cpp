#include "SimpleStreamSelector.h"

#include <algorithm>
#include <cmath>

#include "AseConfig.h"
#include "AseParameterReader.h"
#include "ILocationSelector.h"
#include "IStreamingLocationSet.h"

namespace quorvex {
namespace ase {

namespace {

static bool s_streamSelectorLog = true;
static ConfigLogger s_streamSelectorLogger("SimpleStreamSelectorLog", s_streamSelectorLog);

const uint32_t MAX_SIGNED = 2147483647u;

TimeValue msTime(int64_t ms) {
    return TimeValue(static_cast<uint64_t>(ms), 1000);
}

// One run of the buffer simulation: playback walks the buffered fragments
// and then the stream's, downloads follow at the predicted rate into a
// buffer of limited size.
struct SimulationRun {
    typedef ITrackBufferInfo::FragmentIterator BufferIt;
    typedef IStreamInfo::FragmentIterator StreamIt;

    SimulationRun(const ITrackBufferInfo& buffer, const IStreamInfo& stream, std::deque<uint32_t>& sizes)
        : buffer(buffer), stream(stream), sizes(sizes) {}

    bool bufferEnd(const BufferIt& it) const {
        return buffer.fragmentIteratorsEqual(it, buffer.fragmentsEnd());
    }
    bool streamEnd(const StreamIt& it) const {
        return stream.fragmentIteratorsEqual(it, stream.fragmentsEnd());
    }

    // The fragment that contains `target` (a boundary belongs to the later
    // fragment) and its start; the end and the end time when none does.
    BufferIt locateBufferedFragment(const TimeValue& target, const TimeValue& start, BufferIt it,
                                    TimeValue& fragmentStart) const {
        TimeValue time = start;
        for (; !bufferEnd(it); buffer.nextFragment(it)) {
            fragmentStart = time;
            time += buffer.fragmentAt(it).duration;
            if (time > target) return it;
        }
        fragmentStart = time;
        return it;
    }
    StreamIt locateStreamFragment(const TimeValue& target, const TimeValue& start, StreamIt it,
                                  TimeValue& fragmentStart) const {
        TimeValue time = start;
        for (; !streamEnd(it); stream.nextFragment(it)) {
            fragmentStart = time;
            time += stream.fragmentAt(it).duration;
            if (time > target) return it;
        }
        fragmentStart = time;
        return it;
    }

    // True when nothing of the stream is left to download.
    bool position() {
        playBuffer = downloadBuffer = buffer.fragmentsEnd();
        playStream = downloadStream = stream.fragmentsEnd();
        playBuffer =
            locateBufferedFragment(playClock, buffer.getStartTime(), buffer.fragmentsBegin(), playAnchor);
        const TimeValue reach = playClock + msTime(level);
        if (bufferEnd(playBuffer)) {
            playStream = locateStreamFragment(playClock, playAnchor, stream.fragmentsBegin(), playAnchor);
            if (!streamEnd(playStream)) {
                TimeValue unused = TimeValue::ZERO;
                downloadStream = locateStreamFragment(reach, playAnchor, playStream, unused);
            }
            return streamEnd(playStream) || streamEnd(downloadStream);
        }
        TimeValue downloadStart = TimeValue::ZERO;
        downloadBuffer = locateBufferedFragment(reach, playAnchor, playBuffer, downloadStart);
        if (bufferEnd(downloadBuffer)) {
            TimeValue unused = TimeValue::ZERO;
            downloadStream = locateStreamFragment(reach, downloadStart, stream.fragmentsBegin(), unused);
        } else {
            downloadStream = stream.fragmentsBegin();
        }
        return false;
    }

    // Plays one fragment; true when everything is played. `step` is the
    // wall time it took at the playback rate.
    bool playNextFragment(double rate, int64_t& step) {
        TimeValue duration = TimeValue::ZERO;
        uint64_t size = 0;
        if (bufferEnd(playBuffer)) {
            const StreamFragmentInfo fragment = stream.fragmentAt(playStream);
            duration = fragment.duration;
            size = fragment.size;
            if (!sizes.empty()) {
                size = sizes.front();
                sizes.pop_front();
            }
            stream.nextFragment(playStream);
        } else {
            const BufferedFragmentInfo fragment = buffer.fragmentAt(playBuffer);
            duration = fragment.duration;
            size = fragment.size;
            buffer.nextFragment(playBuffer);
            if (bufferEnd(playBuffer)) playStream = stream.fragmentsBegin();
        }
        const TimeValue next = playAnchor + duration;
        const uint64_t playedMs = (next - playClock).ms();
        playAnchor = playClock = next;
        const uint64_t durationMs = duration.ms();
        if (durationMs != 0) freeBytes += size * playedMs / durationMs;
        level -= static_cast<int64_t>(playedMs);
        // Any positive rate divides the played time; only 1 is passed today.
        step = static_cast<int64_t>(static_cast<double>(playedMs) / rate);
        return bufferEnd(playBuffer) && streamEnd(playStream);
    }

    void downloadFor(uint32_t bandwidth, int64_t timeMs) {
        const uint64_t bytes = static_cast<uint64_t>(bandwidth >> 3) * static_cast<uint64_t>(timeMs);
        const uint64_t take = std::min(bytes, freeBytes);
        freeBytes -= take;
        received += take;
        for (; !bufferEnd(downloadBuffer); buffer.nextFragment(downloadBuffer)) {
            const BufferedFragmentInfo fragment = buffer.fragmentAt(downloadBuffer);
            const uint64_t need = fragment.size > fragment.received ? fragment.size - fragment.received : 0;
            if (received < need) return;
            received -= need;
            level += static_cast<int64_t>(fragment.duration.ms());
        }
        for (; !streamEnd(downloadStream); stream.nextFragment(downloadStream)) {
            const StreamFragmentInfo fragment = stream.fragmentAt(downloadStream);
            if (received < fragment.size) return;
            received -= fragment.size;
            level += static_cast<int64_t>(fragment.duration.ms());
            sizes.push_back(fragment.size);
        }
    }

    // Bytes of the fragment at the download position.
    uint64_t downloadFragmentSize() const {
        if (!bufferEnd(downloadBuffer)) return buffer.fragmentAt(downloadBuffer).size;
        if (!streamEnd(downloadStream)) return stream.fragmentAt(downloadStream).size;
        return 0;
    }

    const ITrackBufferInfo& buffer;
    const IStreamInfo& stream;
    std::deque<uint32_t>& sizes;
    TimeValue playClock = TimeValue::ZERO;
    TimeValue playAnchor = TimeValue::ZERO;
    int64_t level = 0;
    uint64_t freeBytes = 0;
    uint64_t received = 0;
    BufferIt playBuffer;
    BufferIt downloadBuffer;
    StreamIt playStream;
    StreamIt downloadStream;
};

}  // namespace

SimpleStreamSelector::SimpleStreamSelector(const std::shared_ptr<IAseConfigParameter>& config,
                                           const std::shared_ptr<INetworkMonitor>& networkMonitor)
    : m_config(config), m_networkMonitor(networkMonitor) {
    const IAseConfigParameter& c = *config;
    m_maxBufferingAllowed = readBoundedParameter(c, "maxBufferingAllowed", 60000, 30000, MAX_SIGNED);
    m_bandwidthMargin = readBoundedParameter(c, "bandwidthMargin", 10, 0, 100);
    m_minPrebufSize = readBoundedParameter(c, "minPrebufSize", 4000, 0, m_maxBufferingAllowed);
    m_lowestWatermarkLevel = readBoundedParameter(c, "lowestWatermarkLevel", 6000, 0, MAX_SIGNED);
    m_lowWatermarkLevel = readBoundedParameter(c, "lowWatermarkLevel", 15000, 0, MAX_SIGNED);
    m_highWatermarkLevel = readBoundedParameter(c, "highWatermarkLevel", 30000, 0, MAX_SIGNED);
    m_watermarkLevelForSkipStart = readBoundedParameter(c, "watermarkLevelForSkipStart", 8000, 0, MAX_SIGNED);
    m_lockPeriodAfterDownswitch = readBoundedParameter(c, "lockPeriodAfterDownswitch", 15000, 0, MAX_SIGNED);
    m_highStreamRetentionWindow =
        readBoundedParameter(c, "highStreamRetentionWindow", 90000, 3000, MAX_SIGNED);
    m_highStreamTransitionWindow =
        readBoundedParameter(c, "highStreamTransitionWindow", 600000, 3000, MAX_SIGNED);
    m_minInitVideoBitrate = readIntParameter(c, "minInitVideoBitrate", -1);
    m_maxInitVideoBitrate = readIntParameter(c, "maxInitVideoBitrate", -1);
    m_maxSimuLength =
        readBoundedParameter(c, "maxSimuLength", 108000000, m_highStreamTransitionWindow, MAX_SIGNED);
    m_throughputLowestConfidenceLevel = readDoubleParameter(c, "throughputLowestConfidenceLevel", 0.2);
    m_skipBitrateInUpswitch = getConfigBool(c, "skipBitrateInUpswitch", false);
    m_bitrateThresholdForBufferBasedHeuristics =
        readUnsignedParameter(c, "bitrateThresholdForBufferBasedHeuristics", 520);
    m_allowBitrateProbingUnknownLocation = getConfigBool(c, "allowBitrateProbingUnknownLocation", false);
    m_minRequiredBuffer = readBoundedParameter(c, "minRequiredBuffer", 12000, 8000, MAX_SIGNED);
    m_mediaBufferTargetAvailableSize =
        readBoundedParameter(c, "mediaBufferTargetAvailableSize", 262144, 0, MAX_SIGNED);
    m_totalBufferSize = readBoundedParameter(c, "totalBufferSize", 33554432, 4194304, MAX_SIGNED);
    m_supportVideoSeamlessSwitch = getConfigBool(c, "supportVideoSeamlessSwitch", true);
    m_maxBufferingTime = readBoundedParameter(c, "maxBufferingTime", 2000, 0, MAX_SIGNED);
    if (!m_supportVideoSeamlessSwitch) m_maxBufferingTime = m_minPrebufSize * 150 / 100;
    m_throughputProbingEnterThreshold = readUnsignedParameter(c, "throughputProbingEnterThreshold", 40000);
}

void SimpleStreamSelector::getPrebufferTarget(uint32_t& requiredMs, uint32_t& estimateMs) {
    requiredMs = m_requiredPrebuffer;
    estimateMs = m_prebufferTimeEstimate;
}

uint32_t SimpleStreamSelector::effectiveBitrate(const IStreamInfo& stream) {
    const IStreamInfo::RateBufferPairs pairs = stream.getRateBufferPairs();
    if (pairs.empty()) return stream.getNominalBitrate();
    return static_cast<uint32_t>(static_cast<int32_t>(pairs.front().first) >> 10) * 2 / 3;
}

// A stream without a bitrate cannot be simulated or weighed: it is passed
// over like a disabled one.
bool SimpleStreamSelector::usable(const IStreamInfo& stream) {
    return stream.isEnabled() && effectiveBitrate(stream) > 0;
}

void SimpleStreamSelector::buildTrackMetaInfo(Call& call) const {
    call.meta.clear();
    for (const auto& buffer : *call.buffers) {
        TrackMetaInfo meta;
        meta.trackId = static_cast<int32_t>(buffer->getTrackId());
        meta.mediaType = buffer->getMediaType();
        TimeValue contiguousEnd = buffer->getStartTime();
        TimeValue totalEnd = contiguousEnd;
        bool incomplete = false;
        for (auto it = buffer->fragmentsBegin(); !buffer->fragmentIteratorsEqual(it, buffer->fragmentsEnd());
             buffer->nextFragment(it)) {
            const BufferedFragmentInfo fragment = buffer->fragmentAt(it);
            totalEnd += fragment.duration;
            if (fragment.received < fragment.size)
                incomplete = true;
            else if (!incomplete)
                contiguousEnd += fragment.duration;
        }
        if (!buffer->isEmpty() && contiguousEnd > call.playbackTime) {
            meta.bufferLevel = contiguousEnd - call.playbackTime;
            meta.bufferEnd = totalEnd;
        } else {
            meta.bufferLevel = TimeValue::ZERO;
            meta.bufferEnd = call.playbackTime;
        }
        call.meta.push_back(meta);
    }
}

int32_t SimpleStreamSelector::chooseTrack(const Call& call, bool first) const {
    TimeValue best(1000000, 1);
    int32_t answer = -1;
    for (const TrackMetaInfo& meta : call.meta) {
        TimeValue end = meta.bufferEnd;
        if (meta.mediaType == MEDIA_VIDEO) end += TimeValue(2000, 1000);
        if (first) {
            if (meta.mediaType == MEDIA_VIDEO) return meta.trackId;
            continue;
        }
        const auto track = std::find_if(call.tracks->begin(), call.tracks->end(), [&](const auto& t) {
            return static_cast<int32_t>(t->getTrackId()) == meta.trackId;
        });
        if (track == call.tracks->end() || (*track)->isEndOfTrack()) continue;
        if (end < best) {
            best = end;
            answer = meta.trackId;
        }
    }
    return answer;
}

void SimpleStreamSelector::startupBandwidthShares(IStreamInfo& stream, uint32_t& audioShare,
                                                  uint32_t& videoShare) const {
    audioShare = videoShare = 1;
    std::shared_ptr<IStreamingLocationSet> set;
    const int32_t code = stream.getLocationSet(set);
    if (isLocationSelectionFailure(code) || !set || !set->monitor()) return;
    int32_t source = 0;
    double confidence = 0;
    uint64_t tp = m_networkMonitor->predictThroughput(set->monitor(), source, confidence);
    if (m_throughputLowestConfidenceLevel > confidence || tp <= 1) tp = 1;
    const uint64_t f = (100 - m_bandwidthMargin) * tp / 100;
    if (f <= 1) {
        audioShare = videoShare = static_cast<uint32_t>(std::max<uint64_t>(tp, 1));
        return;
    }
    audioShare = static_cast<uint32_t>(f * 15 / 100);
    videoShare = static_cast<uint32_t>(f - audioShare);
}

SimpleStreamSelector::Bandwidth SimpleStreamSelector::availableBandwidth(IStreamInfo& stream,
                                                                         uint32_t reserved,
                                                                         uint32_t bufferLevel) const {
    Bandwidth result;
    std::shared_ptr<IStreamingLocationSet> set;
    const int32_t code = stream.getLocationSet(set);
    if (isLocationSelectionFailure(code)) {
        result.bandwidth = 1;
        return result;
    }
    uint64_t tp = 0;
    uint32_t mean = 0;
    uint32_t variance = 0;
    // Without a location set nothing of the set's own is known.
    result.source = INetworkMonitor::SOURCE_GLOBAL;
    if (set && set->monitor()) {
        double confidence = 0;
        tp = m_networkMonitor->predictThroughput(set->monitor(), result.source, confidence);
        set->monitor()->connectTimeStats(mean, variance);
        if (m_throughputLowestConfidenceLevel > confidence || tp <= 1) {
            tp = 1;
            mean = variance = 0;
        }
    }
    result.latency =
        mean + 2 * static_cast<uint32_t>(std::sqrt(static_cast<double>(static_cast<float>(variance))));
    uint32_t margin = m_bandwidthMargin;
    if (m_highWatermarkLevel < bufferLevel) margin /= 2;
    const uint64_t f = (100 - margin) * tp / 100;
    result.bandwidth = static_cast<uint32_t>(f > reserved ? f - reserved : tp);
    return result;
}

int32_t SimpleStreamSelector::canStartWith(const IStreamInfo& stream, uint32_t bandwidth, uint32_t maxTime,
                                           int32_t maxBitrate) const {
    if (maxBitrate > 0 && maxBitrate < static_cast<int32_t>(effectiveBitrate(stream))) return 0;
    if (bandwidth <= 1) return 2;
    const IStreamInfo::RateBufferPairs pairs = stream.getRateBufferPairs();
    if (pairs.empty()) {
        const uint32_t needed = stream.getNominalBitrate() * (3 * m_minPrebufSize) / 2 / bandwidth;
        return maxTime > needed ? 1 : 0;
    }
    for (const auto& pair : pairs)
        if (static_cast<int32_t>(pair.first >> 10) < static_cast<int32_t>(bandwidth) &&
            pair.second.ms() <= maxTime)
            return 1;
    return 0;
}

uint32_t SimpleStreamSelector::expectedRebuffersPerHour(uint32_t bitrate, uint32_t bandwidth) const {
    const uint64_t f = static_cast<uint64_t>(bandwidth) * (m_bandwidthMargin + 100) / 100;
    if (bitrate < f) return 1;
    if (bitrate == 0) return 0;
    const uint64_t perHour = (bitrate - f) * 3600000 /
                             (static_cast<uint64_t>(m_maxBufferingAllowed) * static_cast<uint64_t>(bitrate));
    return perHour == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(perHour, UINT32_MAX));
}

bool SimpleStreamSelector::nearestEnabledBelow(const ITrackInfo& track, StreamIterator& it) const {
    StreamIterator probe = it;
    while (track.hasPreviousStream(probe)) {
        track.previousStream(probe);
        const auto stream = track.streamAt(probe);
        if (stream && usable(*stream)) break;
    }
    const auto stream = track.streamAt(probe);
    if (track.streamIteratorsEqual(probe, it) || !stream || !usable(*stream)) return false;
    it = probe;
    return true;
}

bool SimpleStreamSelector::nearestEnabledAbove(const ITrackInfo& track, StreamIterator& it) const {
    StreamIterator probe = it;
    while (track.hasNextStream(probe)) {
        track.nextStream(probe);
        const auto stream = track.streamAt(probe);
        if (stream && usable(*stream)) break;
    }
    const auto stream = track.streamAt(probe);
    if (track.streamIteratorsEqual(probe, it) || !stream || !usable(*stream) || stream->hasNoFragmentIndex())
        return false;
    it = probe;
    return true;
}

TimeValue SimpleStreamSelector::nextFragmentTime(const ITrackInfo& track) {
    auto stream = track.streamAt(track.currentStream());
    if (!stream) stream = track.streamAt(track.streamsBegin());
    return stream ? stream->getNextFragmentTime() : TimeValue::ZERO;
}

bool SimpleStreamSelector::hasCurrentStream(const ITrackInfo& track) {
    return !track.streamIteratorsEqual(track.currentStream(), track.streamsEnd());
}

const ITrackBufferInfo* SimpleStreamSelector::videoBuffer(const Call& call) const {
    const ITrackBufferInfo* video = nullptr;
    for (const auto& buffer : *call.buffers)
        if (buffer->getMediaType() == MEDIA_VIDEO) video = buffer.get();
    return video;
}

int32_t SimpleStreamSelector::select(int32_t holdDownswitch, int32_t forcedTrackId, double playbackRate,
                                     const TimeValue& playbackTime,
                                     const std::vector<std::shared_ptr<ITrackBufferInfo>>& trackBuffers,
                                     uint64_t freeBufferBytes,
                                     const std::vector<std::shared_ptr<ITrackInfo>>& tracks,
                                     int32_t& sustainability, int32_t& selectedTrackId,
                                     int32_t& selectedStreamId, int32_t& requestEnabled,
                                     int32_t& probeFragmentTime, uint32_t& expectedRebuffers) {
    Call call;
    call.buffers = &trackBuffers;
    call.tracks = &tracks;
    call.playbackTime = playbackTime;
    call.rate = playbackRate;
    call.freeBytes = freeBufferBytes;
    call.sustainability = &sustainability;
    call.selectedStreamId = &selectedStreamId;
    call.requestEnabled = &requestEnabled;
    call.probeFragmentTime = &probeFragmentTime;
    call.expectedRebuffers = &expectedRebuffers;
    buildTrackMetaInfo(call);

    bool first = false;
    if (m_mode == MODE_RESTART) {
        m_mode = MODE_STARTUP;
        first = true;
    } else if (playbackRate > 0) {
        m_mode = MODE_PLAYING;
    }
    if (forcedTrackId >= 0) {
        selectedTrackId = forcedTrackId;
    } else {
        selectedTrackId = chooseTrack(call, first);
        if (selectedTrackId < 0) return 1;
    }
    if (m_mode == MODE_STARTUP) {
        m_lastSwitch = SWITCH_NONE;
        const int32_t result = selectForStartup(call, selectedTrackId);
        probeFragmentTime = -1;
        return result;
    }
    return selectForPlaying(call, selectedTrackId, holdDownswitch);
}

int32_t SimpleStreamSelector::selectForStartup(Call& call, int32_t trackId) {
    *call.requestEnabled = 1;
    int32_t result = m_lastResult;
    *call.expectedRebuffers = m_lastExpectedRebuffers;
    std::shared_ptr<ITrackInfo> chosen;
    std::shared_ptr<ITrackInfo> video;
    for (const auto& track : *call.tracks) {
        if (static_cast<int32_t>(track->getTrackId()) == trackId) chosen = track;
        if (track->getMediaType() == MEDIA_VIDEO) video = track;
    }
    TimeValue minLevel(1000000, 1);
    for (const TrackMetaInfo& meta : call.meta) minLevel = std::min(minLevel, meta.bufferLevel);
    const uint32_t minLevelMs = static_cast<uint32_t>(minLevel.ms());
    if (!chosen) return result;

    if (chosen->getMediaType() == MEDIA_AUDIO) {
        if (!hasCurrentStream(*chosen)) {
            StreamIterator it = chosen->streamsBegin();
            if (const auto firstStream = chosen->streamAt(it))
                *call.selectedStreamId = static_cast<int32_t>(firstStream->getStreamId());
            while (!chosen->streamIteratorsEqual(it, chosen->streamsEnd())) {
                const auto stream = chosen->streamAt(it);
                uint32_t audioShare = 0;
                uint32_t videoShare = 0;
                startupBandwidthShares(*stream, audioShare, videoShare);
                const uint32_t bitrate = effectiveBitrate(*stream);
                if (bitrate > audioShare) break;
                if (bitrate > 0) *call.selectedStreamId = static_cast<int32_t>(stream->getStreamId());
                chosen->nextStream(it);
            }
        } else {
            *call.selectedStreamId =
                static_cast<int32_t>(chosen->streamAt(chosen->currentStream())->getStreamId());
        }
        if (video && hasCurrentStream(*video)) {
            const auto stream = video->streamAt(video->currentStream());
            uint32_t audioShare = 0;
            uint32_t videoShare = 0;
            startupBandwidthShares(*stream, audioShare, videoShare);
            if (effectiveBitrate(*stream) < videoShare && minLevelMs > m_minPrebufSize) result = 1;
        }
    } else if (chosen->getMediaType() == MEDIA_VIDEO) {
        result = hasCurrentStream(*chosen) ? selectStartupVideoStream(call, *chosen, minLevelMs)
                                           : selectInitialVideoStream(call, *chosen);
    }
    m_lastResult = result;
    m_lastExpectedRebuffers = *call.expectedRebuffers;
    *call.sustainability = *call.expectedRebuffers == 0 ? 1 : 0;
    return result;
}

int32_t SimpleStreamSelector::selectInitialVideoStream(Call& call, const ITrackInfo& track) {
    StreamIterator it = track.streamsBegin();
    std::shared_ptr<IStreamInfo> chosen = track.streamAt(it);
    if (!chosen) return 0;
    *call.selectedStreamId = static_cast<int32_t>(chosen->getStreamId());
    bool accepted = false;
    bool firstEnabled = true;
    for (; !track.streamIteratorsEqual(it, track.streamsEnd()); track.nextStream(it)) {
        const auto stream = track.streamAt(it);
        if (!stream || !usable(*stream)) continue;
        if (firstEnabled) {
            *call.selectedStreamId = static_cast<int32_t>(stream->getStreamId());
            chosen = stream;
        }
        const uint32_t bitrate = effectiveBitrate(*stream);
        if (m_minInitVideoBitrate > 0 && static_cast<int32_t>(bitrate) < m_minInitVideoBitrate) {
            firstEnabled = false;
            continue;
        }
        uint32_t audioShare = 0;
        uint32_t videoShare = 0;
        startupBandwidthShares(*stream, audioShare, videoShare);
        const int32_t r = canStartWith(*stream, videoShare, m_maxBufferingTime, m_maxInitVideoBitrate);
        if (r != 1 && accepted) {
            firstEnabled = false;
            continue;
        }
        *call.selectedStreamId = static_cast<int32_t>(stream->getStreamId());
        chosen = stream;
        accepted = true;
        firstEnabled = false;
    }
    const uint32_t bitrate = effectiveBitrate(*chosen);
    uint32_t audioShare = 0;
    uint32_t videoShare = 0;
    startupBandwidthShares(*chosen, audioShare, videoShare);
    if (videoShare < bitrate) *call.expectedRebuffers = expectedRebuffersPerHour(bitrate, videoShare);
    m_requiredPrebuffer = m_minPrebufSize;
    m_prebufferTimeEstimate =
        static_cast<uint32_t>(static_cast<uint64_t>(m_minPrebufSize) * bitrate / videoShare);
    return 0;
}

int32_t SimpleStreamSelector::selectStartupVideoStream(Call& call, const ITrackInfo& track,
                                                       uint32_t minLevelMs) {
    int32_t result = m_lastResult;
    *call.expectedRebuffers = m_lastExpectedRebuffers;
    StreamIterator it = track.currentStream();
    const auto current = track.streamAt(it);
    if (!current || !usable(*current))
        if (!nearestEnabledBelow(track, it)) nearestEnabledAbove(track, it);
    const StreamIterator saved = it;
    while (track.hasPreviousStream(it)) {
        const auto stream = track.streamAt(it);
        uint32_t audioShare = 0;
        uint32_t videoShare = 0;
        startupBandwidthShares(*stream, audioShare, videoShare);
        if (usable(*stream) &&
            canStartWith(*stream, videoShare, m_maxBufferingTime, m_maxInitVideoBitrate) == 1)
            break;
        track.previousStream(it);
    }
    if (!usable(*track.streamAt(it))) it = saved;
    const auto stream = track.streamAt(it);
    *call.selectedStreamId = static_cast<int32_t>(stream->getStreamId());
    const uint32_t bitrate = effectiveBitrate(*stream);
    uint32_t audioShare = 0;
    uint32_t videoShare = 0;
    startupBandwidthShares(*stream, audioShare, videoShare);
    const ITrackBufferInfo* buffer = videoBuffer(call);
    if (bitrate < videoShare) {
        m_requiredPrebuffer = m_minPrebufSize;
        result = minLevelMs > m_minPrebufSize ? 1 : 0;
    } else if ((stream->hasNoFragmentIndex() && stream->getNextFragmentTime() == TimeValue::ZERO) ||
               !buffer) {
        m_requiredPrebuffer = m_minPrebufSize;
    } else {
        m_requiredPrebuffer = searchPrebufferTarget(videoShare, call.playbackTime, *buffer, *stream,
                                                    call.freeBytes, m_maxSimuLength, minLevelMs);
        result = minLevelMs >= m_requiredPrebuffer ? 1 : 0;
        *call.expectedRebuffers =
            m_requiredPrebuffer < m_maxBufferingAllowed ? 0 : expectedRebuffersPerHour(bitrate, videoShare);
    }
    m_prebufferTimeEstimate =
        static_cast<uint32_t>(static_cast<uint64_t>(bitrate) * m_requiredPrebuffer / videoShare);
    return result;
}

int32_t SimpleStreamSelector::selectForPlaying(Call& call, int32_t trackId, int32_t holdDownswitch) {
    *call.probeFragmentTime = -1;
    *call.expectedRebuffers = 0;
    *call.requestEnabled = 1;
    const TrackMetaInfo* videoMeta = nullptr;
    std::shared_ptr<ITrackInfo> audio;
    std::shared_ptr<ITrackInfo> video;
    for (const TrackMetaInfo& meta : call.meta)
        if (meta.mediaType == MEDIA_VIDEO) videoMeta = &meta;
    for (const auto& track : *call.tracks) {
        if (track->getMediaType() == MEDIA_AUDIO) audio = track;
        if (track->getMediaType() == MEDIA_VIDEO) video = track;
    }
    if (audio && static_cast<int32_t>(audio->getTrackId()) == trackId) {
        if (!hasCurrentStream(*audio)) {
            selectForStartup(call, trackId);
            return m_lastResult;
        }
        *call.selectedStreamId = static_cast<int32_t>(audio->streamAt(audio->currentStream())->getStreamId());
        if (m_lastResult == 0) *call.expectedRebuffers = m_lastExpectedRebuffers;
        return m_lastResult;
    }
    if (!video || !videoMeta || !hasCurrentStream(*video)) return m_lastResult;

    m_upswitchBlocked = false;
    uint32_t audioBitrate = 0;
    if (audio && hasCurrentStream(*audio))
        audioBitrate = effectiveBitrate(*audio->streamAt(audio->currentStream()));
    const uint32_t level = static_cast<uint32_t>(videoMeta->bufferLevel.ms());
    StreamIterator it = video->currentStream();
    const auto current = video->streamAt(it);
    if (!usable(*current))
        if (!nearestEnabledBelow(*video, it)) nearestEnabledAbove(*video, it);
    const StreamIterator origIt = it;
    const uint32_t origBitrate = effectiveBitrate(*video->streamAt(it));
    int32_t result = 0;
    if (m_skipBitrateInUpswitch && level > m_watermarkLevelForSkipStart && m_supportVideoSeamlessSwitch)
        result = scanVideoStreams(call, *video, it, level, audioBitrate);
    else
        result = selectPlayingVideoStream(call, *video, it, level, audioBitrate);
    if (holdDownswitch != 0 && origBitrate > effectiveBitrate(*video->streamAt(it))) {
        it = origIt;
        *call.sustainability = m_allowBitrateProbingUnknownLocation ? 2 : 0;
    }
    const auto stream = video->streamAt(it);
    *call.selectedStreamId = static_cast<int32_t>(stream->getStreamId());
    const uint32_t bitrate = effectiveBitrate(*stream);
    const Bandwidth bw = availableBandwidth(*stream, 0, level);
    *call.expectedRebuffers =
        result == 0 || bitrate > bw.bandwidth ? expectedRebuffersPerHour(bitrate, bw.bandwidth) : 0;
    m_lastResult = result;
    m_lastExpectedRebuffers = *call.expectedRebuffers;
    return result;
}

int32_t SimpleStreamSelector::selectPlayingVideoStream(Call& call, const ITrackInfo& track,
                                                       StreamIterator& it, uint32_t level,
                                                       uint32_t audioBitrate) {
    int64_t fragmentTime = 0;
    const int32_t r =
        sustainable(call, level, audioBitrate, track, it, m_highStreamRetentionWindow, fragmentTime);
    if (r == 1) {
        *call.sustainability = 1;
        *call.probeFragmentTime = 3000;
        StreamIterator candidate = it;
        const bool found = nearestEnabledAbove(track, candidate);
        const TimeValue t = nextFragmentTime(track);
        const bool allowed = isUpswitchAllowed(t, level, *track.streamAt(it));
        if (allowed && found) {
            int64_t upTime = 0;
            const int32_t r2 = sustainable(call, level, audioBitrate, track, candidate,
                                           m_highStreamTransitionWindow, upTime);
            if (r2 == 0) {
                m_upswitchBlocked = true;
            } else {
                it = candidate;
                m_lastSwitch = SWITCH_UP;
                *call.probeFragmentTime = static_cast<int32_t>(upTime);
                *call.sustainability = r2;
            }
        } else if (!found) {
            m_upswitchBlocked = true;
        }
        return 1;
    }
    if (r == 2) {
        *call.sustainability = 2;
        *call.probeFragmentTime = 3000;
        return 0;
    }
    *call.sustainability = 0;
    *call.probeFragmentTime = 3000;
    int32_t result = 0;
    while (nearestEnabledBelow(track, it)) {
        if (sustainable(call, level, audioBitrate, track, it, m_highStreamTransitionWindow, fragmentTime) ==
            1) {
            *call.sustainability = 1;
            result = 1;
            break;
        }
    }
    m_lastDownswitchTime = nextFragmentTime(track);
    m_lastSwitch = SWITCH_DOWN;
    return result;
}

int32_t SimpleStreamSelector::scanVideoStreams(Call& call, const ITrackInfo& track, StreamIterator& it,
                                               uint32_t level, uint32_t audioBitrate) {
    const uint32_t currentId = track.streamAt(it)->getStreamId();
    m_upswitchBlocked = true;
    StreamIterator best = it;
    StreamIterator probeBest = it;
    bool probeChosen = false;
    int32_t result = 0;
    int64_t keptTime = 3000;
    bool firstEnabled = true;
    for (StreamIterator s = track.streamsBegin(); !track.streamIteratorsEqual(s, track.streamsEnd());
         track.nextStream(s)) {
        const auto stream = track.streamAt(s);
        if (!stream || !usable(*stream)) continue;
        if (firstEnabled) best = s;
        const uint32_t window =
            stream->getStreamId() == currentId ? m_highStreamRetentionWindow : m_highStreamTransitionWindow;
        int64_t fragmentTime = 0;
        const int32_t g = sustainable(call, level, audioBitrate, track, s, window, fragmentTime);
        firstEnabled = false;
        if (g == 1) {
            best = s;
            probeChosen = false;
            *call.sustainability = 1;
            result = 1;
            *call.probeFragmentTime = static_cast<int32_t>(keptTime);
            keptTime = fragmentTime;
        } else if (g == 2 && effectiveBitrate(*stream) > effectiveBitrate(*track.streamAt(best)) &&
                   !probeChosen) {
            probeBest = s;
            probeChosen = true;
            *call.sustainability = 2;
            result = 1;
            *call.probeFragmentTime = static_cast<int32_t>(keptTime);
        }
    }
    it = probeChosen ? probeBest : best;
    return result;
}

bool SimpleStreamSelector::isUpswitchAllowed(const TimeValue& t, uint32_t level, IStreamInfo& current) const {
    const Bandwidth bw = availableBandwidth(current, 0, level);
    const uint32_t bitrate = effectiveBitrate(current);
    if (bitrate > bw.bandwidth && bitrate > m_bitrateThresholdForBufferBasedHeuristics &&
        bw.source <= INetworkMonitor::SOURCE_MONITOR)
        return false;
    if (m_lastSwitch != SWITCH_DOWN && level >= m_lowestWatermarkLevel) return true;
    const TimeValue lock = m_lastDownswitchTime + TimeValue(m_lockPeriodAfterDownswitch, 1000);
    if (t <= lock) return false;
    return level > m_lowWatermarkLevel;
}

int32_t SimpleStreamSelector::sustainable(const Call& call, uint32_t level, uint32_t audioBitrate,
                                          const ITrackInfo& track, const StreamIterator& candidate,
                                          uint32_t windowMs, int64_t& fragmentTime) const {
    int32_t r = simulateWithFallback(call, level, audioBitrate, track, candidate, windowMs, fragmentTime);
    if (r == 2)
        r = static_cast<int32_t>(level) > static_cast<int32_t>(m_throughputProbingEnterThreshold) &&
                    m_allowBitrateProbingUnknownLocation
                ? 2
                : 0;
    if (fragmentTime < 0) fragmentTime = 3000;
    return r;
}

int32_t SimpleStreamSelector::simulateWithFallback(const Call& call, uint32_t level, uint32_t audioBitrate,
                                                   const ITrackInfo& track, const StreamIterator& candidate,
                                                   uint32_t windowMs, int64_t& fragmentTime) const {
    fragmentTime = -1;
    const auto stream = track.streamAt(candidate);
    const ITrackBufferInfo* buffer = videoBuffer(call);
    if (!stream || !buffer) return 0;
    const Bandwidth bw = availableBandwidth(*stream, audioBitrate, level);
    const double rate = call.rate == 0 ? 1.0 : call.rate;
    TimeValue playClock = call.playbackTime;
    std::deque<uint32_t> sizes;
    uint64_t freeBytes = call.freeBytes;
    const SimulationResult first = simulate(bw.bandwidth, bw.latency, playClock, rate, level, *buffer,
                                            *stream, freeBytes, windowMs, sizes);
    fragmentTime = first.fragmentTime;
    int32_t r = first.verdict;
    StreamIterator lower = candidate;
    if (r == 1 && first.endLevel <= static_cast<int64_t>(level) && nearestEnabledBelow(track, lower)) {
        playClock += msTime(windowMs);
        r = simulate(bw.bandwidth, bw.latency, playClock, rate, first.endLevel, *buffer,
                     *track.streamAt(lower), freeBytes, m_maxSimuLength, sizes)
                .verdict;
    }
    if (r == 0 && (bw.source == INetworkMonitor::SOURCE_LEVEL || bw.source == INetworkMonitor::SOURCE_GLOBAL))
        r = 2;
    return r;
}

SimpleStreamSelector::SimulationResult SimpleStreamSelector::simulate(
    uint32_t bandwidth, uint32_t latency, const TimeValue& playClock, double rate, int64_t level,
    const ITrackBufferInfo& buffer, const IStreamInfo& stream, uint64_t& freeBytes, int64_t windowMs,
    std::deque<uint32_t>& sizes) const {
    SimulationResult result;
    result.endLevel = level;
    const uint32_t bitrate = effectiveBitrate(stream);
    // 64 bits: sizes above 512 MiB are accepted.
    if (bitrate == 0 || (static_cast<uint64_t>(m_totalBufferSize) << 3) / bitrate < m_minRequiredBuffer)
        return result;
    if (bandwidth <= 1) {
        result.verdict = 2;
        return result;
    }
    if (stream.hasNoFragmentIndex()) {
        result.verdict = canStartWith(stream, bandwidth, 1500, -1);
        return result;
    }
    if (buffer.isEmpty()) {
        result.verdict = bandwidth > bitrate ? 1 : 0;
        return result;
    }
    SimulationRun run(buffer, stream, sizes);
    run.playClock = playClock;
    run.level = level;
    run.freeBytes = freeBytes;
    if (run.position()) {
        result.verdict = 1;
        return result;
    }
    result.fragmentTime = static_cast<int64_t>(run.downloadFragmentSize() * 8 / bandwidth);
    int64_t remainingLatency = latency;
    bool full = false;
    uint32_t iterations = 0;
    int64_t previousLevel = run.level;
    bool failed = false;
    while (windowMs > 0) {
        if (run.streamEnd(run.downloadStream)) break;
        int64_t step = 0;
        if (run.playNextFragment(rate, step)) break;
        if (!(full && run.freeBytes <= m_mediaBufferTargetAvailableSize)) {
            int64_t downloadTime = 0;
            if (step < remainingLatency) {
                remainingLatency -= step;
            } else {
                downloadTime = step - remainingLatency;
                remainingLatency = 0;
            }
            run.downloadFor(bandwidth, downloadTime);
            full = false;
        }
        if (run.freeBytes == 0) full = true;
        if (run.level < static_cast<int64_t>(m_lowestWatermarkLevel) && iterations != 0 &&
            run.level < previousLevel) {
            failed = true;
            break;
        }
        if (run.level < 1000) {
            failed = true;
            break;
        }
        windowMs -= step;
        ++iterations;
        previousLevel = run.level;
    }
    freeBytes = run.freeBytes;
    result.endLevel = run.level;
    result.verdict = failed ? 0 : 1;
    return result;
}

uint32_t SimpleStreamSelector::searchPrebufferTarget(uint32_t bandwidth, const TimeValue& playbackTime,
                                                     const ITrackBufferInfo& buffer,
                                                     const IStreamInfo& stream, uint64_t freeBytes,
                                                     uint32_t windowMs, uint32_t startLevel) const {
    uint32_t lo = std::max(startLevel, m_minPrebufSize);
    uint32_t hi = m_maxBufferingAllowed;
    int32_t last = 0;
    std::deque<uint32_t> sizes;
    while (hi > lo + 2000) {
        const uint32_t mid = static_cast<uint32_t>((static_cast<uint64_t>(lo) + hi) / 2);
        sizes.clear();
        uint64_t trialFreeBytes = freeBytes;
        last = simulate(bandwidth, 0, playbackTime, 1.0, mid, buffer, stream, trialFreeBytes, windowMs, sizes)
                   .verdict;
        if (last == 1)
            hi = mid;
        else
            lo = mid;
    }
    return last == 1 ? lo : hi;
}

}  // namespace ase
}  // namespace quorvex

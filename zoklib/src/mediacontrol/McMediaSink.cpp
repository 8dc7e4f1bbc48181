#include "McMediaSink.h"

#include <algorithm>

#include "AseConfig.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

struct McMediaSink::Queue {
    std::deque<MediaEntity> entries;
    // Index of the first entry of the fragment being presented; the
    // entries in front of it are the trailing buffer.
    int32_t presented = -1;
    // The next entry to hand out; -1 before the first one arrived.
    int32_t read = -1;
    // Block bytes in front of the presented index.
    uint32_t trailingBytes = 0;
    // The stream whose blocks are being handed out, as text and numbers;
    // the text is empty while there is none.
    std::string currentKey;
    uint32_t currentManifest = 0;
    uint32_t currentTrack = 0;
    uint32_t currentStream = 0;
    // Start of the latest fragment received, ms.
    uint32_t fragmentTime = 0;
    // Headers received and not yet taken, by stream key.
    std::map<std::string, MediaEntity> pendingHeaders;
};

namespace {

uint32_t blockBytes(const MediaEntity& entry) {
    return entry.mData ? entry.mData->size : 0;
}

// The playback device clears the marker on its own thread when it has
// consumed the block, so the byte is read and written atomically.
bool inUse(const MediaEntity& entry) {
    return entry.mData && __atomic_load_n(&entry.mData->marker(), __ATOMIC_ACQUIRE);
}

void markInUse(const MediaEntity& entry) {
    if (entry.mData) __atomic_store_n(&entry.mData->marker(), true, __ATOMIC_RELEASE);
}

// An entry of the sink with its indexes, none of its parts set yet.
MediaEntity newEntry(int32_t manifestIndex, int32_t trackIndex, int32_t streamIndex) {
    MediaEntity entry;
    entry.mValid = true;
    entry.mManifestIndex = uint32_t(manifestIndex);
    entry.mTrackIndex = uint32_t(trackIndex);
    entry.mStreamIndex = uint32_t(streamIndex);
    return entry;
}

int32_t readLimit(const ase::IAseConfigParameter* configuration, const char* name, int32_t defaultValue) {
    return configuration ? ase::readIntParameter(*configuration, name, defaultValue) : defaultValue;
}

}  // namespace

std::string MediaEntity::streamKey() const {
    return std::to_string(mManifestIndex) + "." + std::to_string(mTrackIndex) + "." +
           std::to_string(mStreamIndex);
}

McMediaSink::McMediaSink(std::shared_ptr<const ase::Manifest> manifest,
                         std::shared_ptr<ase::IAseConfigParameter> configuration, bool is3D)
    : m_configuration(std::move(configuration)), m_is3D(is3D), m_video(new Queue), m_audio(new Queue) {
    if (manifest) m_manifests[static_cast<uint32_t>(manifest->manifestIndex)] = manifest;
    const ase::IAseConfigParameter* config = m_configuration.get();
    m_limits.minPrebufSize = readLimit(config, "minPrebufSize", 4004);
    m_limits.skipBackEnabled = config && ase::getConfigBool(*config, "enableVideoSkipBack", false);
    if (m_limits.skipBackEnabled) {
        m_limits.maxTrailingBufferLen = readLimit(config, "maxTrailingBufferLen", 15000);
        m_limits.videoTrailingBufferSize = m_is3D
                                               ? readLimit(config, "max3DVideoTrailingBufferSize", 0xC00000)
                                               : readLimit(config, "maxVideoTrailingBufferSize", 0x800000);
        m_limits.audioTrailingBufferSize = readLimit(config, "maxAudioTrailingBufferSize", 0x60000);
    }
}

McMediaSink::~McMediaSink() {
    clear();
}

const ase::ManifestTrack* McMediaSink::findTrack(int32_t manifestIndex, int32_t trackIndex,
                                                 const char* what) {
    const auto manifest = manifestIndex < 0 ? m_manifests.end() : m_manifests.find(uint32_t(manifestIndex));
    if (manifest == m_manifests.end()) {
        base::Log::warn(TRACE_MEDIACONTROL, "McMediaSink: %s of unknown manifest %d dropped", what,
                        manifestIndex);
        return nullptr;
    }
    const auto& tracks = manifest->second->tracks;
    if (trackIndex < 0 || size_t(trackIndex) >= tracks.size() || !tracks[size_t(trackIndex)]) {
        base::Log::warn(TRACE_MEDIACONTROL, "McMediaSink: %s of unknown track %d of manifest %d dropped",
                        what, trackIndex, manifestIndex);
        return nullptr;
    }
    return tracks[size_t(trackIndex)].get();
}

McMediaSink::Queue* McMediaSink::queueOf(int32_t mediaType) {
    return mediaType == ase::ManifestTrack::AUDIO   ? m_audio.get()
           : mediaType == ase::ManifestTrack::VIDEO ? m_video.get()
                                                    : nullptr;
}

void McMediaSink::setArrivalListener(std::function<void()> listener) {
    base::ScopedMutex lock(m_mutex);
    m_arrivalListener = std::move(listener);
}

void McMediaSink::notifyArrival() {
    std::function<void()> listener;
    {
        base::ScopedMutex lock(m_mutex);
        listener = m_arrivalListener;
    }
    if (listener) listener();
}

void McMediaSink::deliverMediaBlock(const std::shared_ptr<ase::AseBuffer>& buffer, int32_t manifestIndex,
                                    int32_t trackIndex, int32_t streamIndex, bool firstBlockOfFragment,
                                    const ase::TimeValue& mediaTime) {
    if (queueBlock(buffer, manifestIndex, trackIndex, streamIndex, firstBlockOfFragment, mediaTime))
        notifyArrival();
}

bool McMediaSink::queueBlock(const std::shared_ptr<ase::AseBuffer>& buffer, int32_t manifestIndex,
                             int32_t trackIndex, int32_t streamIndex, bool firstBlockOfFragment,
                             const ase::TimeValue& mediaTime) {
    base::ScopedMutex lock(m_mutex);
    const ase::ManifestTrack* track = findTrack(manifestIndex, trackIndex, "block");
    if (!track) return false;
    Queue* queue = queueOf(track->type);
    if (!queue) return false;
    if (!buffer) {
        base::Log::warn(TRACE_MEDIACONTROL, "McMediaSink: empty block of track %d dropped", trackIndex);
        return false;
    }
    MediaEntity entry = newEntry(manifestIndex, trackIndex, streamIndex);
    entry.mData = buffer;
    entry.mFragmentStart = firstBlockOfFragment;
    entry.mPtsInMS = mediaTime.ms();
    queue->entries.push_back(std::move(entry));
    if (queue->read < 0) queue->read = 0;
    if (firstBlockOfFragment) queue->fragmentTime = static_cast<uint32_t>(mediaTime.ms());
    return true;
}

void McMediaSink::deliverStreamHeader(const uint8_t* data, uint32_t length, int32_t manifestIndex,
                                      int32_t trackIndex, int32_t streamIndex) {
    base::ScopedMutex lock(m_mutex);
    const ase::ManifestTrack* track = findTrack(manifestIndex, trackIndex, "header");
    if (!track) return;
    auto header = std::make_shared<std::vector<uint8_t>>();
    if (data && length > 0) header->assign(data, data + length);
    MediaEntity entry = newEntry(manifestIndex, trackIndex, streamIndex);
    entry.mHeader = header;
    if (Queue* queue = queueOf(track->type)) queue->pendingHeaders[entry.streamKey()] = entry;
    // The device is opened with the first header of a manifest, whatever
    // its track.
    m_firstHeaders.emplace(uint32_t(manifestIndex),
                           StreamHeaderWrapper{header, uint32_t(trackIndex), uint32_t(streamIndex)});
    lock.unlock();
    notifyArrival();
}

void McMediaSink::getPlaybackPosition(double& rate, ase::TimeValue& position) {
    base::ScopedMutex lock(m_mutex);
    rate = 1.0;
    position = m_position;
}

void McMediaSink::endOfTrack(int32_t manifestIndex, int32_t trackIndex) {
    base::ScopedMutex lock(m_mutex);
    const ase::ManifestTrack* track = findTrack(manifestIndex, trackIndex, "end of track");
    if (!track) return;
    Queue* queue = queueOf(track->type);
    if (!queue) return;
    MediaEntity marker = newEntry(manifestIndex, trackIndex,
                                  queue->entries.empty() ? 0 : int32_t(queue->entries.back().mStreamIndex));
    marker.mEndOfTrack = true;
    queue->entries.push_back(std::move(marker));
    // A marker on an empty queue must still be handed out.
    if (queue->read < 0) queue->read = 0;
    lock.unlock();
    notifyArrival();
}

void McMediaSink::resetQueue(Queue& queue) {
    queue.entries.clear();
    queue.presented = -1;
    queue.read = -1;
    queue.trailingBytes = 0;
    queue.currentKey.clear();
    queue.fragmentTime = 0;
}

void McMediaSink::flush(int32_t mediaType) {
    base::ScopedMutex lock(m_mutex);
    if (Queue* queue = queueOf(mediaType)) resetQueue(*queue);
}

ZVErr McMediaSink::addManifest(std::shared_ptr<const ase::Manifest> manifest) {
    base::ScopedMutex lock(m_mutex);
    if (manifest) m_manifests[static_cast<uint32_t>(manifest->manifestIndex)] = std::move(manifest);
    return ZVErr();
}

ZVErr McMediaSink::takeNextBlock(int32_t mediaType, MediaEntity& entity) {
    base::ScopedMutex lock(m_mutex);
    Queue* queue = queueOf(mediaType);
    if (!queue) return ZVErr();
    if (queue->entries.empty() || queue->read < 0 || size_t(queue->read) >= queue->entries.size())
        return ZVErr(ZVErr_Pending);
    const MediaEntity& entry = queue->entries[size_t(queue->read)];
    entity = entry;
    // The key text is formed only when the stream changes.
    if (queue->currentKey.empty() || entry.mManifestIndex != queue->currentManifest ||
        entry.mTrackIndex != queue->currentTrack || entry.mStreamIndex != queue->currentStream) {
        queue->currentKey = entry.streamKey();
        queue->currentManifest = entry.mManifestIndex;
        queue->currentTrack = entry.mTrackIndex;
        queue->currentStream = entry.mStreamIndex;
        // The new stream's header goes to the device first.
        if (queue->pendingHeaders.count(queue->currentKey) != 0) return ZVErr(ZVErr_Pending);
    }
    ++queue->read;
    markInUse(entry);
    return entry.mEndOfTrack ? ZVErr(ZVErr_EndOfStream) : ZVErr();
}

std::shared_ptr<std::vector<uint8_t>> McMediaSink::takeStreamHeader(int32_t& mediaType,
                                                                    uint32_t& manifestIndex,
                                                                    uint32_t& trackIndex,
                                                                    uint32_t& streamIndex) {
    base::ScopedMutex lock(m_mutex);
    Queue* queue = !m_video->pendingHeaders.empty()   ? m_video.get()
                   : !m_audio->pendingHeaders.empty() ? m_audio.get()
                                                      : nullptr;
    if (!queue) return nullptr;
    mediaType = queue == m_video.get() ? 1 : 0;
    const auto first = queue->pendingHeaders.begin();
    const MediaEntity entry = first->second;
    manifestIndex = entry.mManifestIndex;
    trackIndex = entry.mTrackIndex;
    streamIndex = entry.mStreamIndex;
    // One per stream: a session with many switches would otherwise keep
    // every header it ever fed.
    m_deliveredHeaders[first->first] = entry;
    queue->pendingHeaders.erase(first);
    return entry.mHeader;
}

bool McMediaSink::getFirstStreamHeader(uint32_t manifestIndex, uint32_t& trackIndex, uint32_t& streamIndex,
                                       std::shared_ptr<std::vector<uint8_t>>& header) {
    base::ScopedMutex lock(m_mutex);
    const auto first = m_firstHeaders.find(manifestIndex);
    if (first == m_firstHeaders.end()) return false;
    header = first->second.header;
    trackIndex = first->second.trackIndex;
    streamIndex = first->second.streamIndex;
    return true;
}

void McMediaSink::clear() {
    base::ScopedMutex lock(m_mutex);
    resetQueue(*m_video);
    resetQueue(*m_audio);
    m_position = ase::TimeValue::ZERO;
}

void McMediaSink::advancePresented(Queue& queue, uint32_t ptsMs) {
    if (queue.entries.empty()) return;
    if (queue.presented < 0) queue.presented = 0;
    const int32_t length = static_cast<int32_t>(queue.entries.size());
    if (queue.presented >= length) return;
    int32_t boundary = queue.presented;
    uint32_t boundaryBytes = queue.trailingBytes;
    while (queue.presented < queue.read) {
        const MediaEntity& entry = queue.entries[size_t(queue.presented)];
        // The fragment being presented is the last one that starts at or
        // before ptsMs: on reaching a later entry, go back to its start.
        if (entry.mPtsInMS > ptsMs || entry.mEndOfTrack) {
            queue.presented = boundary;
            queue.trailingBytes = boundaryBytes;
            return;
        }
        if (entry.mFragmentStart) {
            boundary = queue.presented;
            boundaryBytes = queue.trailingBytes;
        }
        queue.trailingBytes += blockBytes(entry);
        if (++queue.presented >= length) return;
    }
}

void McMediaSink::reportPresenting(Queue& queue, uint32_t& manifestIndex, uint32_t& streamIndex,
                                   uint32_t& startPts, int32_t* bitrate) {
    if (bitrate) *bitrate = 0;
    if (queue.entries.empty() || queue.presented < 0 || size_t(queue.presented) >= queue.entries.size()) {
        manifestIndex = streamIndex = startPts = 0;
        if (queue.currentKey.empty()) return;
        // "manifest.track.stream"
        const size_t first = queue.currentKey.find('.');
        const size_t last = queue.currentKey.rfind('.');
        manifestIndex = static_cast<uint32_t>(std::stoul(queue.currentKey.substr(0, first)));
        streamIndex = static_cast<uint32_t>(std::stoul(queue.currentKey.substr(last + 1)));
        startPts = queue.fragmentTime;
        return;
    }
    const MediaEntity& entry = queue.entries[size_t(queue.presented)];
    manifestIndex = entry.mManifestIndex;
    streamIndex = entry.mStreamIndex;
    startPts = static_cast<uint32_t>(entry.mPtsInMS);
    if (!bitrate) return;
    const auto manifest = m_manifests.find(entry.mManifestIndex);
    if (manifest == m_manifests.end() || entry.mTrackIndex >= manifest->second->tracks.size()) return;
    const auto& track = manifest->second->tracks[entry.mTrackIndex];
    if (track && entry.mStreamIndex < track->streams.size() && track->streams[entry.mStreamIndex])
        *bitrate = track->streams[entry.mStreamIndex]->nominalBitrate;
}

void McMediaSink::updateAudioPosition(uint32_t ptsMs, uint32_t& manifestIndex, uint32_t& streamIndex,
                                      uint32_t& startPts) {
    base::ScopedMutex lock(m_mutex);
    m_position = ase::TimeValue(ptsMs, 1000);
    advancePresented(*m_audio, ptsMs);
    reportPresenting(*m_audio, manifestIndex, streamIndex, startPts, nullptr);
}

void McMediaSink::updateVideoPosition(uint32_t ptsMs, uint32_t& manifestIndex, uint32_t& streamIndex,
                                      uint32_t& startPts, int32_t& bitrate) {
    base::ScopedMutex lock(m_mutex);
    m_position = ase::TimeValue(ptsMs, 1000);
    advancePresented(*m_video, ptsMs);
    reportPresenting(*m_video, manifestIndex, streamIndex, startPts, &bitrate);
    trimTrailingBuffer();
}

void McMediaSink::presentingTags(uint32_t& videoTag, uint32_t& audioTag) {
    base::ScopedMutex lock(m_mutex);
    const auto tagOf = [](const Queue& queue) -> uint32_t {
        if (queue.presented < 0 || size_t(queue.presented) >= queue.entries.size()) return 0;
        const MediaEntity& entry = queue.entries[size_t(queue.presented)];
        return entry.mData ? entry.mData->attributes[1] : 0;
    };
    videoTag = tagOf(*m_video);
    audioTag = tagOf(*m_audio);
}

void McMediaSink::trimTrailingBuffer() {
    if (m_video->entries.empty() || m_audio->entries.empty() || m_video->presented <= 0 ||
        m_audio->presented <= 0)
        return;
    trimQueue(*m_video, m_limits.videoTrailingBufferSize);
    trimQueue(*m_audio, m_limits.audioTrailingBufferSize);
}

void McMediaSink::trimQueue(Queue& queue, int32_t sizeLimit) {
    const uint64_t now = m_position.ms();
    const auto ageOfFront = [&queue, now]() -> int64_t {
        const uint64_t front = queue.entries.front().mPtsInMS;
        return front < now && now - front <= UINT32_MAX ? int64_t(now - front) : 0;
    };
    int64_t age = ageOfFront();
    while (int64_t(queue.trailingBytes) > int64_t(sizeLimit) ||
           age > int64_t(m_limits.maxTrailingBufferLen)) {
        if (!dropFragment(queue) || queue.entries.empty()) return;
        age = ageOfFront();
    }
}

bool McMediaSink::dropFragment(Queue& queue) {
    const auto removeFront = [&queue]() {
        queue.trailingBytes -= blockBytes(queue.entries.front());
        --queue.presented;
        --queue.read;
        queue.entries.pop_front();
    };
    const MediaEntity& front = queue.entries.front();
    if (front.mEndOfTrack || inUse(front) || queue.trailingBytes < blockBytes(front)) return false;
    removeFront();
    for (;;) {
        if (queue.entries.empty()) return false;
        const MediaEntity& entry = queue.entries.front();
        if (queue.presented < 1 || entry.mFragmentStart) return true;
        if (queue.trailingBytes < blockBytes(entry)) return true;
        if (inUse(entry)) return false;
        removeFront();
        if (queue.entries.empty() || queue.entries.front().mEndOfTrack) return false;
    }
}

void McMediaSink::getSkipBackRange(ase::TimeValue& start, ase::TimeValue& end) {
    base::ScopedMutex lock(m_mutex);
    const Queue& video = *m_video;
    const Queue& audio = *m_audio;
    if (video.entries.empty() || audio.entries.empty()) return;
    const auto firstStart = [](const Queue& queue, uint64_t& time) {
        for (const MediaEntity& entry : queue.entries) {
            if (!entry.mFragmentStart) continue;
            time = entry.mPtsInMS;
            return true;
        }
        return false;
    };
    uint64_t firstVideo = 0, firstAudio = 0;
    if (!firstStart(video, firstVideo) || !firstStart(audio, firstAudio)) return;
    start = ase::TimeValue(std::max(firstVideo, firstAudio), 1000);
    const auto lastTime = [](const Queue& queue) -> uint64_t {
        const size_t length = queue.entries.size();
        if (!queue.entries.back().mEndOfTrack) return queue.entries.back().mPtsInMS;
        return length > 1 ? queue.entries[length - 2].mPtsInMS : 0;
    };
    const uint64_t last = std::min(lastTime(video), lastTime(audio));
    const uint64_t prebuffer = uint64_t(std::max(m_limits.minPrebufSize, 0));
    end = last >= prebuffer ? ase::TimeValue(last - prebuffer, 1000) : start;
    if (end < start) end = start;
}

// The fragment start at or after t, or the last one before it when none
// follows; the last entry of a queue is never a restart point.
static std::pair<size_t, uint32_t> findRestart(const std::deque<MediaEntity>& entries, uint64_t tMs) {
    std::pair<size_t, uint32_t> remembered(0, 0);
    uint32_t bytes = 0;
    for (size_t index = 0; index + 1 < entries.size(); ++index) {
        const MediaEntity& entry = entries[index];
        if (entry.mFragmentStart) {
            if (entry.mPtsInMS >= tMs) return std::make_pair(index, bytes);
            remembered = std::make_pair(index, bytes);
        }
        bytes += entry.mData ? entry.mData->size : 0;
    }
    return remembered;
}

ZVErr McMediaSink::skipBack(const ase::TimeValue& target) {
    base::ScopedMutex lock(m_mutex);
    ase::TimeValue start = ase::TimeValue::ZERO, end = ase::TimeValue::ZERO;
    getSkipBackRange(start, end);
    if (target < start || target > end || start == end) return ZVErr(ZVErr_NotAllowed);
    for (Queue* queue : {m_audio.get(), m_video.get()}) {
        queue->currentKey.clear();
        queue->fragmentTime = 0;
    }
    const auto restart = [](Queue& queue, uint64_t tMs) {
        const std::pair<size_t, uint32_t> at = findRestart(queue.entries, tMs);
        queue.presented = queue.read = static_cast<int32_t>(at.first);
        queue.trailingBytes = at.second;
        return queue.entries[at.first].mPtsInMS;
    };
    const uint64_t audioRestart = restart(*m_audio, target.ms());
    m_position = ase::TimeValue(restart(*m_video, audioRestart), 1000);
    trimTrailingBuffer();
    return ZVErr();
}

McMediaSink::QueueState McMediaSink::queueState(int32_t mediaType) {
    base::ScopedMutex lock(m_mutex);
    QueueState state;
    if (const Queue* queue = queueOf(mediaType)) {
        state.length = static_cast<uint32_t>(queue->entries.size());
        state.presentedIndex = queue->presented;
        state.readIndex = queue->read;
        state.trailingBytes = queue->trailingBytes;
        state.currentKey = queue->currentKey;
        state.ended = !queue->entries.empty() && queue->entries.back().mEndOfTrack;
    }
    return state;
}

size_t McMediaSink::deliveredHeaderCount() {
    base::ScopedMutex lock(m_mutex);
    return m_deliveredHeaders.size();
}

}  // namespace mediacontrol
}  // namespace quorvex

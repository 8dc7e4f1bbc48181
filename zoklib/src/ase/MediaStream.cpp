#include "MediaStream.h"

#include <limits>

#include "AseConfig.h"
#include "ILocationSetMonitor.h"
#include "IStreamingLocationSet.h"
#include "MediaFileFactory.h"
#include "MediaStreamRequest.h"
#include "MediaTrack.h"
#include "MicroTime.h"

namespace quorvex {
namespace ase {

MediaStream::MediaStream(const std::weak_ptr<MediaTrack>& track,
                         const std::shared_ptr<IPresentationLink>& presentation,
                         const std::shared_ptr<ManifestStream>& manifestStream,
                         const std::shared_ptr<IMediaSink>& sink, int32_t manifestIndex, int32_t streamIndex,
                         const std::shared_ptr<IMediaBufferPool>& pool,
                         const std::shared_ptr<ILocationSelector>& locationSelector,
                         const std::shared_ptr<IAseConfigParameter>& config)
    : m_manifestStream(manifestStream),
      m_track(track),
      m_presentation(presentation),
      m_config(config),
      m_sink(sink),
      m_pool(pool),
      m_locationSelector(locationSelector),
      m_manifestIndex(manifestIndex),
      m_streamIndex(streamIndex),
      m_probingExitThreshold(readUnsignedParameter(*config, "throughputProbingExitThreshold", 34000)) {}

int MediaStream::create(const std::weak_ptr<MediaTrack>& track,
                        const std::shared_ptr<IPresentationLink>& presentation,
                        const std::shared_ptr<ManifestStream>& manifestStream,
                        const std::shared_ptr<IMediaSink>& sink, int32_t manifestIndex, int32_t streamIndex,
                        const std::shared_ptr<IMediaBufferPool>& pool,
                        const std::shared_ptr<ILocationSelector>& locationSelector,
                        const std::shared_ptr<IAseConfigParameter>& config,
                        std::shared_ptr<MediaStream>& out) {
    std::shared_ptr<IMediaFile> file;
    if (const int result = createMediaFile(config, manifestStream, file)) return result;
    std::shared_ptr<MediaStream> stream(new MediaStream(track, presentation, manifestStream, sink,
                                                        manifestIndex, streamIndex, pool, locationSelector,
                                                        config));
    stream->m_mediaFile = file;
    out = stream;
    return 0;
}

int32_t MediaStream::entryCount() const {
    if (!m_index || m_index->size() <= size_t(m_skippedEntries)) return 0;
    const size_t count = m_index->size() - size_t(m_skippedEntries);
    return count > size_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                               : static_cast<int32_t>(count);
}

int32_t MediaStream::getLocationSet(std::shared_ptr<IStreamingLocationSet>& set) {
    return m_locationSelector ? m_locationSelector->selectLocation(m_manifestStream->streamKey, set, 2)
                              : LOCATION_UNKNOWN_STREAM;
}

StreamFragmentInfo MediaStream::fragmentAt(const FragmentIterator& it) const {
    StreamFragmentInfo info;
    if (it.index >= 0 && it.index < entryCount()) {
        info.duration = entry(it.index).duration;
        info.size = entry(it.index).size;
    }
    return info;
}

bool MediaStream::fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const {
    const int32_t n = entryCount();
    if (a.index >= 0 && a.index < n) return a.index == b.index;
    return b.index < 0 || b.index >= n;
}

bool MediaStream::hasSameResolution(const MediaStream& other) const {
    return m_manifestStream->width == other.m_manifestStream->width &&
           m_manifestStream->height == other.m_manifestStream->height;
}

int32_t MediaStream::trackIndex() const {
    const auto track = m_track.lock();
    return track ? track->getTrackIndex() : -1;
}

int32_t MediaStream::mediaType() const {
    const auto track = m_track.lock();
    return track ? static_cast<int32_t>(track->getMediaType()) : -1;
}

void MediaStream::deliverHeader() {
    m_sink->deliverStreamHeader(m_header->data + m_header->start, m_header->end - m_header->start,
                                m_manifestIndex, trackIndex(), m_streamIndex);
}

bool MediaStream::ensureHeader() {
    if (m_header) return true;
    std::shared_ptr<AseBuffer> header;
    if (!m_mediaFile->hasHeader() || !m_mediaFile->getHeader(header) || !header) return false;
    m_header = header;
    deliverHeader();
    if (m_durationMs) return true;
    TimeValue duration = TimeValue::ZERO;
    if (!m_mediaFile->getDuration(duration)) return true;
    m_durationMs = static_cast<uint32_t>(duration.ms());
    if (auto track = m_track.lock()) {
        track->updateDuration(m_durationMs);
        track->reportStreamDuration(m_manifestStream->streamKey, m_durationMs);
    }
    return true;
}

bool MediaStream::loadIndex() {
    std::shared_ptr<MediaFragmentList> index;
    TimeValue start = TimeValue::ZERO, indexed = TimeValue::ZERO;
    int64_t firstOffset = 0;
    if (!m_mediaFile->getIndex(index, start, indexed, firstOffset) || !index) {
        m_cursor.time = TimeValue::ZERO;
        m_cursor.offset = 0;
        return false;
    }
    m_index = index;
    m_indexStart = start;
    m_firstFragmentOffset = firstOffset;
    m_skippedEntries = 0;
    // An index whose first entry starts at byte 0 counts the file's own
    // boxes (file type, movie header) as an entry; the header already went
    // to the sink, so the media start after that entry.
    if (firstOffset <= 0 && !index->empty()) {
        m_skippedEntries = 1;
        m_indexStart += (*index)[0].duration;
        m_firstFragmentOffset = (*index)[0].size;
    }
    m_indexComplete = m_mediaFile->isIndexComplete();
    if (m_indexComplete) {
        m_cursor = Cursor{m_indexStart, m_firstFragmentOffset, 0};
        m_indexBase = 0;
        seek(m_seekTarget);
    }
    return true;
}

bool MediaStream::isIndexReady() {
    if (indexHeldComplete()) return m_mediaFile->isIndexComplete();
    if (!m_mediaFile->hasIndex() || !loadIndex()) return false;
    return m_mediaFile->isIndexComplete();
}

TimeValue MediaStream::seek(const TimeValue& target) {
    m_seekTarget = target;
    const int32_t n = entryCount();
    if (!m_index || n == 0 || !m_indexComplete) return target;
    if (m_cursor.index < 0) m_cursor = Cursor{m_indexStart, m_firstFragmentOffset, 0};
    if (m_cursor.time == target) return target;
    Cursor p = m_cursor;
    const auto stepBack = [&]() {
        --p.index;
        p.time -= entry(p.index).duration;
        p.offset -= entry(p.index).size;
    };
    if (p.time < target) {
        int32_t limit = n;
        if (m_firstSeek) {
            m_firstSeek = false;
            limit = n - 2;
        }
        while (p.index < limit && p.time < target) {
            p.time += entry(p.index).duration;
            p.offset += entry(p.index).size;
            ++p.index;
        }
        if (p.index > 0 && p.time > target) stepBack();
    } else {
        while (p.index > 0 && p.time > target) stepBack();
    }
    if (p.index >= n) stepBack();
    m_cursor = p;
    m_seekTarget = p.time;
    return p.time;
}

int MediaStream::createFragment(bool split, std::shared_ptr<MediaFragment>& fragment) {
    const int32_t n = entryCount();
    if (m_budget == 0 || m_cursor.index < 0 || m_cursor.index >= n) return -206;
    int32_t i = m_cursor.index;
    TimeValue duration = TimeValue::ZERO;
    uint64_t size = 0;
    int32_t budget = m_budget;
    // Entries of no bytes ride along with the next one: a request needs at
    // least one byte. A fragment stays within 32 bits of size.
    do {
        const uint64_t next = size + entry(i).size;
        if (next > 0xFFFFFFFFu) break;
        size = next;
        duration += entry(i).duration;
        ++i;
        if (budget > 0) --budget;
    } while (i < n && (budget > 0 || size == 0));
    const bool last = i == n;
    if (last) {
        if (auto track = m_track.lock()) track->setEndOfTrack();
    }
    const ByteRange range{m_cursor.offset, m_cursor.offset + int64_t(size) - 1};
    MediaFragment::create(m_manifestIndex, trackIndex(), m_cursor.time,
                          MediaFragmentInfo(duration, static_cast<uint32_t>(size)), shared_from_this(),
                          m_presentation.lock(), m_sink, m_pool->getBlockSize(), last, range, split,
                          fragment);
    m_budget = budget;
    m_cursor.index = i;
    m_cursor.time += duration;
    m_cursor.offset += int64_t(size);
    return 0;
}

int MediaStream::buildRequest(const std::shared_ptr<MediaFragment>& fragment, const ByteRange& range,
                              std::shared_ptr<IMediaRequest>& request) {
    std::shared_ptr<IStreamingLocationSet> set;
    const int32_t locationTag =
        getLocationSet(set) == 0 && set ? static_cast<int32_t>(set->currentServerId()) : 0;
    return MediaStreamRequest::create(m_manifestStream->urls, range, m_pool, fragment,
                                      m_manifestStream->streamKey, mediaType(), locationTag, request);
}

int MediaStream::getNextRequest(int32_t fragmentCount, TimeValue& time, int32_t mode, uint32_t probeLimit,
                                std::shared_ptr<IMediaRequest>& request) {
    if (fragmentCount >= 0) m_budget = fragmentCount;
    time = m_seekTarget;
    if (mode == PROBE_MODE) {
        m_probing = true;
        m_probeLimit = probeLimit;
    }
    int result = 0;
    bool mediaRequest = false;
    if (ensureHeader() &&
        (indexHeldComplete() || (m_mediaFile->hasIndex() && loadIndex() && m_indexComplete))) {
        if (!m_probing && m_budget != 0) {
            std::shared_ptr<MediaFragment> fragment;
            if ((result = createFragment(false, fragment))) {
                request.reset();
                return result;
            }
            time = m_cursor.time;
            const auto track = m_track.lock();
            if (fragment->getBlockCount() == 0) {
                // Only empty entries were left: nothing to fetch, but the
                // track still learns that its last fragment went through.
                request.reset();
                if (track) track->appendFragment(fragment);
                return -206;
            }
            ByteRange range;
            fragment->nextSubRange(range);
            buildRequest(fragment, range, request);
            if (track) track->appendFragment(fragment);
            mediaRequest = true;
        } else if (m_probing) {
            if (!m_probeFragment) {
                m_savedCursor = m_cursor;
                std::shared_ptr<MediaFragment> fragment;
                if ((result = createFragment(true, fragment))) {
                    request.reset();
                    return result;
                }
                m_probeFragment = fragment;
                time = m_cursor.time;
                if (auto track = m_track.lock()) track->appendFragment(fragment);
            }
            ByteRange range;
            if ((result = m_probeFragment->nextSubRange(range))) {
                request.reset();
                return result;
            }
            buildRequest(m_probeFragment, range, request);
            mediaRequest = true;
        }
    }
    if (!mediaRequest) result = m_mediaFile->needsData() ? m_mediaFile->getNextRequest(request) : -12;
    if (request) {
        request->setFlag(mediaType() == 0 ? 1 : 0);
        request->setStreamKey(m_manifestStream->streamKey);
    }
    return result;
}

bool MediaStream::checkProgress(uint32_t bufferLevelMs) {
    if (m_probing && m_probeFragment && bufferLevelMs <= m_probingExitThreshold) {
        const uint64_t remaining = m_probeFragment->getRemainingBytes();
        uint64_t kbps = 1;
        std::shared_ptr<IStreamingLocationSet> set;
        if (getLocationSet(set) == 0 && set && set->monitor()) {
            kbps = set->monitor()->currentThroughput(net::MicroTime::now());
            if (kbps == 0) kbps = 1;
        }
        // kbit/s are bits per millisecond: the time left in ms.
        const uint64_t remainingMs = remaining * 8 / kbps;
        uint32_t buffered = 0, pending = 0;
        if (auto track = m_track.lock()) track->getBufferLevel(buffered, pending);
        if (remainingMs > m_probeLimit || remainingMs > buffered) exitProbing();
    }
    if (m_mediaFile->isOk()) {
        if (!m_mediaFile->hasHeader() || !m_mediaFile->isIndexComplete() || m_budget != 0) return true;
        return bool(m_probeFragment);
    }
    if (auto track = m_track.lock()) track->reportStreamFailure(m_header ? -203 : -202, m_streamIndex);
    return false;
}

void MediaStream::exitProbing() {
    m_probing = false;
    m_probeLimit = 0xFFFFFFFF;
    const auto track = m_track.lock();
    if (track) track->removeLastFragment();
    if (m_probeFragment) m_probeFragment->dropPendingBuffers();
    m_probeFragment.reset();
    m_cursor = m_savedCursor;
    if (track) track->setStreamingPosition(m_cursor.time);
}

void MediaStream::fragmentCompleted(const TimeValue& duration, uint32_t blockCount, bool last) {
    if (m_probing && m_probeFragment && m_probeFragment->isFullyDelivered()) {
        m_probing = false;
        m_probeFragment.reset();
        m_probeLimit = 0xFFFFFFFF;
    }
    if (auto track = m_track.lock()) track->fragmentDelivered(duration, blockCount, last);
}

void MediaStream::reportFailure(int32_t code) {
    if (auto track = m_track.lock()) track->reportStreamFailure(code, m_streamIndex);
}

bool MediaStream::getFirstFragmentDuration(uint32_t& ms) {
    if (m_firstDurationKnown) {
        ms = m_firstDurationMs;
        return true;
    }
    if (!ensureHeader()) return false;
    if (!indexHeldComplete() && (!m_mediaFile->hasIndex() || !loadIndex())) return false;
    if (!m_mediaFile->isIndexComplete() || entryCount() == 0) return false;
    m_firstDurationMs = static_cast<uint32_t>(entry(0).duration.ms());
    m_firstDurationKnown = true;
    ms = m_firstDurationMs;
    return true;
}

void MediaStream::reset() {
    m_firstSeek = true;
    m_seekTarget = TimeValue::ZERO;
    m_cursor = Cursor{m_indexStart, m_firstFragmentOffset, m_indexBase};
    m_budget = 0;
    m_mediaFile->abortRequest();
    m_probeFragment.reset();
    m_probing = false;
}

}  // namespace ase
}  // namespace quorvex

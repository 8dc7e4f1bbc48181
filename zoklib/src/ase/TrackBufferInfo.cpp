#include "TrackBufferInfo.h"

#include "MediaTrack.h"

namespace quorvex {
namespace ase {

TimeValue TrackBufferInfo::getStartTime() const {
    return m_fragments.empty() ? TimeValue::INVALID : m_fragments.front()->getStartTime();
}

BufferedFragmentInfo TrackBufferInfo::fragmentAt(const FragmentIterator& it) const {
    BufferedFragmentInfo info;
    info.third = ~uint32_t(0);
    if (!isValidFragmentIndex(it.index)) return info;
    const FragmentSummary summary = m_fragments[size_t(it.index)]->getSummary();
    info.duration = summary.duration;
    info.size = summary.size;
    info.received = summary.received;
    info.third = static_cast<uint32_t>(summary.streamIndex);
    return info;
}

bool TrackBufferInfo::fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const {
    if (isValidFragmentIndex(a.index)) return a.index == b.index;
    return !isValidFragmentIndex(b.index) || a.index == b.index;
}

int32_t TrackBufferInfo::getPlaybackBitrate() const {
    return m_fragments.empty() ? 0 : m_fragments.front()->getBitrate();
}

std::shared_ptr<MediaStream> TrackBufferInfo::releasePlayedFragments(const TimeValue& t) {
    std::shared_ptr<MediaStream> stream;
    // The queue is the track's; without the track there is nothing to release.
    const auto track = m_track.lock();
    while (track && !m_fragments.empty()) {
        const std::shared_ptr<MediaFragment> oldest = m_fragments.front();
        if (oldest->getStartTime() + oldest->getDuration() > t) break;
        if (!oldest->isFullyDelivered()) break;
        stream = oldest->getStream();
        track->releaseFragment();
    }
    return stream;
}

}  // namespace ase
}  // namespace quorvex

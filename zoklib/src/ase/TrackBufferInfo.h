#ifndef QUORVEX_ASE_TRACKBUFFERINFO_H
#define QUORVEX_ASE_TRACKBUFFERINFO_H

#include <cstdint>
#include <deque>
#include <memory>

#include "ITrackBufferInfo.h"
#include "MediaFragment.h"

namespace quorvex {
namespace ase {

class MediaStream;
class MediaTrack;

typedef std::deque<std::shared_ptr<MediaFragment>> FragmentQueue;

// The read view of a track's fragment queue, oldest fragment first: what the
// stream selector sees of what is buffered, and the release of the fragments
// that playback has passed. It reads the track's queue in place, so it lives
// no longer than its track. Download thread only.
class TrackBufferInfo : public ITrackBufferInfo, public std::enable_shared_from_this<TrackBufferInfo> {
public:
    TrackBufferInfo(const std::weak_ptr<MediaTrack>& track, int32_t trackIndex, int32_t mediaType,
                    const FragmentQueue& fragments)
        : m_track(track), m_trackIndex(trackIndex), m_mediaType(mediaType), m_fragments(fragments) {}

    uint32_t getTrackId() const override { return static_cast<uint32_t>(m_trackIndex); }
    MediaType getMediaType() const override { return static_cast<MediaType>(m_mediaType); }
    // TimeValue::INVALID (-1 tick) for an empty queue.
    TimeValue getStartTime() const override;
    bool isEmpty() const override { return m_fragments.empty(); }
    FragmentIterator fragmentsBegin() const override { return {shared_from_this(), 0}; }
    FragmentIterator fragmentsEnd() const override { return {shared_from_this(), count()}; }
    void nextFragment(FragmentIterator& it) const override { ++it.index; }
    void previousFragment(FragmentIterator& it) const override { --it.index; }
    // third: the fragment's stream index (all ones out of range).
    BufferedFragmentInfo fragmentAt(const FragmentIterator& it) const override;
    bool fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const override;

    void setTrackIndex(int32_t index) { m_trackIndex = index; }
    // The nominal bitrate of the oldest fragment's stream; 0 without one.
    int32_t getPlaybackBitrate() const;
    // Drops the fully delivered fragments that end at or before t, oldest
    // first, and takes their bytes off the track's count; the stream of the
    // last one dropped.
    std::shared_ptr<MediaStream> releasePlayedFragments(const TimeValue& t);
    bool isValidFragmentIndex(int32_t index) const { return index >= 0 && index < count(); }

private:
    int32_t count() const { return static_cast<int32_t>(m_fragments.size()); }

    std::weak_ptr<MediaTrack> m_track;
    int32_t m_trackIndex;
    int32_t m_mediaType;
    const FragmentQueue& m_fragments;
};

}  // namespace ase
}  // namespace quorvex

#endif

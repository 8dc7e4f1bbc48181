#ifndef QUORVEX_ASE_MEDIAFRAGMENT_H
#define QUORVEX_ASE_MEDIAFRAGMENT_H

#include <cstdint>
#include <list>
#include <memory>

#include "AseBuffer.h"
#include "ByteRange.h"
#include "IMediaFile.h"
#include "IMediaSink.h"
#include "IPresentationLink.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

class MediaStream;

// What a track's queue tells of one fragment; out of range: zero duration,
// no bytes, stream -1.
struct FragmentSummary {
    TimeValue duration = TimeValue::ZERO;
    uint32_t size = 0;
    uint32_t received = 0;
    int32_t streamIndex = -1;
};

// One piece of a stream requested in one go: consecutive index entries over
// one byte range. Receive blocks arrive in any order and reach the sink in
// block order, and only after the fragment queued before it on the track has
// been fully delivered. A split fragment is fetched in 128 KiB sub-ranges and
// holds everything back until its last block arrived, so that abandoning it
// (a throughput probe) leaves nothing half delivered. Download thread only.
class MediaFragment : public std::enable_shared_from_this<MediaFragment> {
public:
    static constexpr uint32_t SUB_RANGE_SIZE = 0x20000;

    // 0 and the fragment. The stream and the presentation are kept weakly.
    static int create(int32_t manifestIndex, int32_t trackIndex, const TimeValue& startTime,
                      const MediaFragmentInfo& info, const std::shared_ptr<MediaStream>& stream,
                      const std::shared_ptr<IPresentationLink>& presentation,
                      const std::shared_ptr<IMediaSink>& sink, uint32_t blockSize, bool last,
                      const ByteRange& range, bool split, std::shared_ptr<MediaFragment>& out);

    // The byte range of the next request: the whole range when not split;
    // -12 while the blocks of the issued sub-ranges have not all arrived, -5
    // once every sub-range was issued.
    int nextSubRange(ByteRange& range);
    // Files a filled block, index counted from the current sub-range's first
    // byte; true once every block of the fragment reached the sink. A block
    // index that was already received, or that lies outside the fragment, is
    // ignored.
    bool bufferReceived(const std::shared_ptr<AseBuffer>& buffer, uint32_t index);
    void markReady();
    void setNext(const std::shared_ptr<MediaFragment>& next) { m_next = next; }
    bool isFullyDelivered() const { return m_ready && m_complete && m_delivered == m_blockCount; }
    // A split fragment forgets the blocks it holds back.
    void dropPendingBuffers();
    void notifyBufferFull();
    void reportFailure(int32_t code);

    // The stream's nominal bitrate; 0 when the stream is gone.
    int32_t getBitrate() const;
    std::shared_ptr<MediaStream> getStream() const { return m_stream.lock(); }
    std::shared_ptr<IPresentationLink> getPresentation() const { return m_presentation.lock(); }
    uint32_t getRemainingBytes() const { return m_size - m_bytesReceived; }
    const TimeValue& getStartTime() const { return m_startTime; }
    const TimeValue& getDuration() const { return m_duration; }
    FragmentSummary getSummary() const { return {m_duration, m_size, m_bytesReceived, m_streamIndex}; }
    uint32_t getBlockCount() const { return m_blockCount; }
    bool isLast() const { return m_last; }
    bool isSplit() const { return m_split; }
    const ByteRange& getRange() const { return m_range; }

private:
    struct BufferObj {
        std::shared_ptr<AseBuffer> buffer;
        uint32_t index;
    };

    MediaFragment(int32_t manifestIndex, int32_t trackIndex, const TimeValue& startTime,
                  const MediaFragmentInfo& info, const std::shared_ptr<MediaStream>& stream,
                  const std::shared_ptr<IPresentationLink>& presentation,
                  const std::shared_ptr<IMediaSink>& sink, uint32_t blockSize, bool last,
                  const ByteRange& range, bool split);
    // Blocks received and not dropped: pending ones and delivered ones.
    uint32_t blocksHeld() const { return static_cast<uint32_t>(m_pending.size()) + m_delivered; }
    // Hands the pending blocks on in order; at the end tells the stream and
    // lets the next fragment of the track go on.
    void deliver();
    // The in-order part of deliver for this fragment alone; true when it
    // finished the fragment.
    bool deliverPending();

    std::weak_ptr<MediaStream> m_stream;
    std::weak_ptr<IPresentationLink> m_presentation;
    std::shared_ptr<IMediaSink> m_sink;
    std::weak_ptr<MediaFragment> m_next;
    uint32_t m_blockSize;
    bool m_ready = false;
    int32_t m_manifestIndex;
    int32_t m_trackIndex;
    TimeValue m_startTime;
    TimeValue m_duration;
    uint32_t m_size;
    uint32_t m_bytesReceived = 0;
    int32_t m_streamIndex;
    std::list<BufferObj> m_pending;
    uint32_t m_delivered = 0;
    uint32_t m_blockCount;
    bool m_last;
    ByteRange m_range;
    bool m_split;
    bool m_complete;
    bool m_completionReported = false;
    uint32_t m_firstBlock = 0;
    ByteRange m_subRange{-1, -1};
    uint32_t m_blocksThrough = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif

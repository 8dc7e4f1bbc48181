#include "MediaFragment.h"

#include <algorithm>

#include "MediaStream.h"

namespace quorvex {
namespace ase {

namespace {
uint32_t ceilDiv(uint64_t value, uint32_t divisor) {
    return static_cast<uint32_t>((value + divisor - 1) / divisor);
}
}  // namespace

MediaFragment::MediaFragment(int32_t manifestIndex, int32_t trackIndex, const TimeValue& startTime,
                             const MediaFragmentInfo& info, const std::shared_ptr<MediaStream>& stream,
                             const std::shared_ptr<IPresentationLink>& presentation,
                             const std::shared_ptr<IMediaSink>& sink, uint32_t blockSize, bool last,
                             const ByteRange& range, bool split)
    : m_stream(stream),
      m_presentation(presentation),
      m_sink(sink),
      m_blockSize(blockSize ? blockSize : 1),
      m_manifestIndex(manifestIndex),
      m_trackIndex(trackIndex),
      m_startTime(startTime),
      m_duration(info.duration),
      m_size(info.size),
      m_streamIndex(stream ? stream->getStreamIndex() : -1),
      m_blockCount(ceilDiv(info.size, m_blockSize)),
      m_last(last),
      m_range(range),
      m_split(split),
      m_complete(!split || m_blockCount == 0) {}

int MediaFragment::create(int32_t manifestIndex, int32_t trackIndex, const TimeValue& startTime,
                          const MediaFragmentInfo& info, const std::shared_ptr<MediaStream>& stream,
                          const std::shared_ptr<IPresentationLink>& presentation,
                          const std::shared_ptr<IMediaSink>& sink, uint32_t blockSize, bool last,
                          const ByteRange& range, bool split, std::shared_ptr<MediaFragment>& out) {
    out.reset(new MediaFragment(manifestIndex, trackIndex, startTime, info, stream, presentation, sink,
                                blockSize, last, range, split));
    return 0;
}

int MediaFragment::nextSubRange(ByteRange& range) {
    if (!m_split) {
        range = m_range;
        return 0;
    }
    int64_t start = m_range.first;
    if (m_subRange.first >= 0) {
        if (blocksHeld() < m_blocksThrough) return -12;
        if (m_blocksThrough == m_blockCount) return -5;
        start = m_subRange.last + 1;
    }
    const int64_t end = std::min<int64_t>(start + SUB_RANGE_SIZE - 1, m_range.last);
    m_firstBlock = ceilDiv(static_cast<uint64_t>(start - m_range.first), m_blockSize);
    m_blocksThrough = ceilDiv(static_cast<uint64_t>(end - m_range.first + 1), m_blockSize);
    m_subRange = {start, end};
    range = m_subRange;
    return 0;
}

bool MediaFragment::bufferReceived(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) {
    // Keeps this fragment alive while its delivery may drop it from the queue.
    const std::shared_ptr<MediaFragment> self = shared_from_this();
    const uint64_t block = uint64_t(index) + m_firstBlock;
    // A block filed twice (a retried range) must neither count twice toward
    // completion nor sit ahead of the next block to deliver.
    bool known = !buffer || block >= m_blockCount || block < m_delivered;
    auto at = m_pending.begin();
    while (!known && at != m_pending.end() && at->index <= block) {
        if (at->index == block) known = true;
        ++at;
    }
    if (!known) {
        m_pending.insert(at, BufferObj{buffer, static_cast<uint32_t>(block)});
        const uint32_t length = buffer->end - buffer->start;
        m_bytesReceived += length;
        if (auto presentation = m_presentation.lock()) presentation->addBytesReceived(length);
        if (m_split && blocksHeld() == m_blockCount) m_complete = true;
        if (m_ready && m_complete) deliver();
    }
    return m_delivered == m_blockCount;
}

void MediaFragment::markReady() {
    m_ready = true;
    if (m_complete) deliver();
}

bool MediaFragment::deliverPending() {
    while (!m_pending.empty() && m_pending.front().index == m_delivered) {
        const uint64_t offsetMs = m_blockCount ? m_duration.ms() * m_delivered / m_blockCount : 0;
        const TimeValue t = m_startTime + TimeValue(offsetMs, 1000);
        const std::shared_ptr<AseBuffer> buffer = m_pending.front().buffer;
        m_pending.pop_front();
        m_sink->deliverMediaBlock(buffer, m_manifestIndex, m_trackIndex, m_streamIndex, m_delivered == 0, t);
        ++m_delivered;
    }
    return m_delivered == m_blockCount;
}

void MediaFragment::deliver() {
    // Walks on along the track's queue instead of recursing, so a long run of
    // complete fragments behind a slow one costs no stack.
    std::shared_ptr<MediaFragment> fragment = shared_from_this();
    while (fragment && fragment->deliverPending()) {
        if (!fragment->m_completionReported) {
            fragment->m_completionReported = true;
            if (auto stream = fragment->m_stream.lock())
                stream->fragmentCompleted(fragment->m_duration, fragment->m_blockCount, fragment->m_last);
        }
        std::shared_ptr<MediaFragment> next = fragment->m_next.lock();
        if (!next || next->m_ready) break;
        next->m_ready = true;
        if (!next->m_complete) break;
        fragment = next;
    }
}

void MediaFragment::dropPendingBuffers() {
    if (m_split) m_pending.clear();
}

void MediaFragment::notifyBufferFull() {
    if (auto presentation = m_presentation.lock()) presentation->setBufferFull();
}

void MediaFragment::reportFailure(int32_t code) {
    if (auto stream = m_stream.lock()) stream->reportFailure(code);
}

int32_t MediaFragment::getBitrate() const {
    const auto stream = m_stream.lock();
    return stream ? stream->getBitrate() : 0;
}

}  // namespace ase
}  // namespace quorvex

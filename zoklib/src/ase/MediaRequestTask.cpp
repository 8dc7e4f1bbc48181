#include "MediaRequestTask.h"

#include <algorithm>

#include "Manifest.h"

namespace quorvex {
namespace ase {

MediaRequestTask::MediaRequestTask(int32_t taskId, const std::shared_ptr<IMediaRequest>& request)
    : m_taskId(taskId), m_request(request), m_blockSize(request->getBufferSize()) {
    const ByteRange range = request->getByteRange();
    m_first = range.first;
    const int64_t length = expectedLength(range);
    // An open range would need a block without a size limit, which no pool
    // buffer can honour; such a request stores nothing.
    if (length <= 0 || m_blockSize == 0) return;
    const int64_t full = length / m_blockSize;
    const int64_t rest = length % m_blockSize;
    m_blocks.resize(static_cast<size_t>(full + (rest ? 1 : 0)));
    for (ReceiveBlock& block : m_blocks) block.capacity = m_blockSize;
    if (rest) m_blocks.back().capacity = static_cast<uint32_t>(rest);
}

int32_t MediaRequestTask::getMediaType() const {
    const IMediaRequest::UrlList& urls = m_request->getUrls();
    if (urls.empty() || !urls.front()) return ManifestTrack::NONE;
    std::shared_ptr<ManifestStream> stream = urls.front()->stream.lock();
    std::shared_ptr<ManifestTrack> track = stream ? stream->track.lock() : nullptr;
    return track ? track->type : ManifestTrack::NONE;
}

int MediaRequestTask::getBuffer(const ByteRange& range, int64_t progress, uint8_t*& position,
                                uint32_t& length, uint32_t& blockIndex) {
    position = nullptr;
    length = 0;
    const int64_t offset = range.first + progress - m_first;
    if (offset < 0 || m_blocks.empty()) return -4;
    const int64_t index = offset / m_blockSize;
    if (index >= static_cast<int64_t>(m_blocks.size())) return -4;
    ReceiveBlock& block = m_blocks[static_cast<size_t>(index)];
    if (!block.buffer) {
        std::shared_ptr<AseBuffer> buffer;
        if (m_request->allocateBuffer(buffer) != 0 || !buffer) return -10;
        block.buffer = buffer;
    }
    const int64_t inBlock = offset - index * m_blockSize;
    if (inBlock >= block.capacity) return -4;
    AseBuffer& buffer = *block.buffer;
    // Room in the pool buffer itself: a block never writes past it, however
    // the range or the block capacity reads.
    const int64_t room = static_cast<int64_t>(buffer.size) - buffer.end - inBlock;
    int64_t writable = std::min<int64_t>(block.capacity - inBlock, room);
    const int64_t rangeLength = expectedLength(range);
    if (rangeLength >= 0) writable = std::min(writable, rangeLength - progress);
    if (writable <= 0) return -4;
    position = buffer.data + buffer.end + inBlock;
    length = static_cast<uint32_t>(writable);
    blockIndex = static_cast<uint32_t>(index);
    return 0;
}

int MediaRequestTask::bufferFilled(uint32_t bytes, uint32_t blockIndex) {
    if (blockIndex >= m_blocks.size()) return -4;
    ReceiveBlock& block = m_blocks[blockIndex];
    if (!block.buffer || bytes > block.capacity - block.received) return -4;
    block.received += bytes;
    if (block.received == block.capacity) {
        block.buffer->end = std::min(block.buffer->end + block.received, block.buffer->size);
        m_request->provideBuffer(block.buffer, blockIndex);
    }
    return 0;
}

}  // namespace ase
}  // namespace quorvex

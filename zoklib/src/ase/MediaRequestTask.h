#ifndef QUORVEX_ASE_MEDIAREQUESTTASK_H
#define QUORVEX_ASE_MEDIAREQUESTTASK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AseBuffer.h"
#include "ByteRange.h"
#include "IMediaRequest.h"

namespace quorvex {
namespace ase {

// The receiving side of one media request: its byte range cut into blocks
// of the request's buffer size, each block borrowing a pool buffer when its
// first byte arrives and handed back to the request once full. Download
// thread only.
class MediaRequestTask {
public:
    struct ReceiveBlock {
        std::shared_ptr<AseBuffer> buffer;
        uint32_t capacity = 0;
        uint32_t received = 0;
    };

    // A request without a known length (open or negative range) gets no
    // blocks: nothing can be stored for it.
    MediaRequestTask(int32_t taskId, const std::shared_ptr<IMediaRequest>& request);
    virtual ~MediaRequestTask() = default;

    int32_t getId() const { return m_taskId; }
    const std::shared_ptr<IMediaRequest>& getRequest() const { return m_request; }
    std::string getKey() const { return m_request->getStreamKey(); }
    // The manifest track type of the request's first URL; -1 when that URL,
    // its stream or its track is gone.
    int32_t getMediaType() const;
    uint32_t getBlockCount() const { return static_cast<uint32_t>(m_blocks.size()); }
    const ReceiveBlock& getBlock(uint32_t index) const { return m_blocks[index]; }

    // Where the next bytes of range go after progress bytes of it: 0 with
    // the write position, the bytes that may be written there (never beyond
    // the block or its buffer) and the block index; -4 when the position lies
    // outside the request's blocks; -10 with a null position when the pool
    // has no buffer now.
    int getBuffer(const ByteRange& range, int64_t progress, uint8_t*& position, uint32_t& length,
                  uint32_t& blockIndex);
    // Counts bytes written into a block and hands the block on when full.
    // -4 for an index outside the blocks or more bytes than the block has
    // room for (nothing counted); 0 otherwise.
    int bufferFilled(uint32_t bytes, uint32_t blockIndex);

private:
    int32_t m_taskId;
    std::shared_ptr<IMediaRequest> m_request;
    std::vector<ReceiveBlock> m_blocks;
    uint32_t m_blockSize;
    int64_t m_first;
};

}  // namespace ase
}  // namespace quorvex

#endif

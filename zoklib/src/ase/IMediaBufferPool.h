#ifndef QUORVEX_ASE_IMEDIABUFFERPOOL_H
#define QUORVEX_ASE_IMEDIABUFFERPOOL_H

#include <cstdint>
#include <memory>

#include "AseBuffer.h"

namespace quorvex {
namespace ase {

// Fixed-size receive blocks per media type, lent to the engine for arriving
// media. Callable from any thread; the pool takes its own lock.
class IMediaBufferPool {
public:
    virtual ~IMediaBufferPool() = default;
    // 0; -5 when already open; -1 without a device buffer manager; -2 when
    // the device refuses.
    virtual int32_t open(uint32_t blockSize, int32_t configuration) = 0;
    virtual int32_t close(int32_t configuration) = 0;
    // Non-zero and a divisor of 131072.
    virtual uint32_t getBlockSize() = 0;
    // Blocks of the video pool.
    virtual uint32_t getBlockCount() = 0;
    // Bytes of the pool of type 0 or 1; 0 for other types.
    virtual uint32_t getPoolBytes(int32_t mediaType, int32_t configuration) = 0;
    // 0 with an empty block of block-size capacity; -2 when that type's pool
    // is exhausted; -1 on any other failure.
    virtual int32_t allocateBuffer(int32_t mediaType, int32_t locationTag,
                                   std::shared_ptr<AseBuffer>& buffer) = 0;
    // Free blocks of the video pool for 1, of the audio pool otherwise.
    virtual uint32_t getFreeBlockCount(int32_t mediaType) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif

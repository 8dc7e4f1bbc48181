#ifndef QUORVEX_DEVICE_BUFFERMANAGERNATIVE_H
#define QUORVEX_DEVICE_BUFFERMANAGERNATIVE_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "IBufferManager.h"

namespace quorvex {
namespace device {

// Two fixed rings of bytes. One thread may allocate from a pool while
// another releases to it; no two threads allocate, or release, from one pool
// at once. At least one byte stays free so a full ring never looks empty.
class BufferManagerNative : public IBufferManager {
public:
    static constexpr uint32_t DEFAULT_AUDIO_POOL_SIZE = 2306048;
    static constexpr uint32_t DEFAULT_VIDEO_POOL_SIZE = 33554432;

    BufferManagerNative(uint32_t audioPoolSize, uint32_t videoPoolSize);
    ~BufferManagerNative() override;

    ZVErr open(uint32_t unused) override;
    void close() override;
    uint32_t setUnitSize(uint32_t pool, uint32_t unit) override;
    uint32_t getUsableSize(uint32_t pool) override { return m_pools[pool].usableSize; }
    uint32_t getFreeSpace(uint32_t pool) override;
    ZVErr allocate(uint32_t pool, uint32_t size, Block& block) override;
    ZVErr release(const Block& block) override;
    ZVErr freeBlock(Block& block) override;

private:
    struct Pool {
        uint32_t poolSize = 0;
        uint32_t usableSize = 0;
        uint32_t unitSize = 0;
        std::atomic<uint32_t> head{0};
        std::atomic<uint32_t> tail{0};
        std::unique_ptr<uint8_t[]> memory;
        uint32_t nextSequence = 0;
        uint32_t nextRelease = 0;
        std::list<Block> pendingReleases;
    };

    Pool m_pools[2];
};

}  // namespace device
}  // namespace quorvex

#endif

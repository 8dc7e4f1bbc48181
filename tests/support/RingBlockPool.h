#ifndef QUORVEX_TEST_RINGBLOCKPOOL_H
#define QUORVEX_TEST_RINGBLOCKPOOL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "AseBuffer.h"
#include "IMediaBufferPool.h"

namespace quorvex {
namespace test {

// The device's media buffers as the engine meets them: one ring of
// fixed-size blocks for video and one for audio (every type but video).
// Blocks are lent in ring order and come back when the last holder drops
// them; a ring frees its space only in order, so one block held back keeps
// every later one taken, as on the device. allocateBuffer answers -2 once a
// ring is full. Header only; callable from any thread.
class RingBlockPool : public ase::IMediaBufferPool {
public:
    RingBlockPool(uint32_t videoBlocks, uint32_t audioBlocks, uint32_t blockSize = 4096)
        : m_blockSize(blockSize),
          m_video(std::make_shared<Ring>(videoBlocks, blockSize)),
          m_audio(std::make_shared<Ring>(audioBlocks, blockSize)) {}

    int32_t open(uint32_t, int32_t) override { return 0; }
    int32_t close(int32_t) override { return 0; }
    uint32_t getBlockSize() override { return m_blockSize; }
    uint32_t getBlockCount() override { return m_video->blocks(); }
    uint32_t getPoolBytes(int32_t mediaType, int32_t) override {
        if (mediaType != 0 && mediaType != 1) return 0;
        return ring(mediaType).blocks() * m_blockSize;
    }
    int32_t allocateBuffer(int32_t mediaType, int32_t, std::shared_ptr<ase::AseBuffer>& buffer) override {
        const std::shared_ptr<Ring>& r = mediaType == 1 ? m_video : m_audio;
        uint32_t slot = 0;
        if (!r->take(slot)) return -2;
        buffer = std::make_shared<Block>(r, slot);
        return 0;
    }
    uint32_t getFreeBlockCount(int32_t mediaType) override { return ring(mediaType).freeBlocks(); }

private:
    // Slots [read, write) are lent; one slot stays empty so that read ==
    // write means an empty ring: free = read - write - 1 modulo the slots.
    class Ring {
    public:
        Ring(uint32_t blocks, uint32_t blockSize)
            : m_slots(blocks + 1),
              m_blockSize(blockSize),
              m_memory(size_t(m_slots) * blockSize),
              m_returned(m_slots, false) {}
        uint32_t blocks() const { return m_slots - 1; }
        uint32_t freeBlocks() {
            std::lock_guard<std::mutex> guard(m_lock);
            return (m_read + m_slots - m_write - 1) % m_slots;
        }
        bool take(uint32_t& slot) {
            std::lock_guard<std::mutex> guard(m_lock);
            if ((m_read + m_slots - m_write - 1) % m_slots == 0) return false;
            slot = m_write;
            m_write = (m_write + 1) % m_slots;
            return true;
        }
        void giveBack(uint32_t slot) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_returned[slot] = true;
            while (m_read != m_write && m_returned[m_read]) {
                m_returned[m_read] = false;
                m_read = (m_read + 1) % m_slots;
            }
        }
        uint8_t* memory(uint32_t slot) { return m_memory.data() + size_t(slot) * m_blockSize; }
        uint32_t blockSize() const { return m_blockSize; }

    private:
        const uint32_t m_slots;
        const uint32_t m_blockSize;
        std::vector<uint8_t> m_memory;
        std::vector<bool> m_returned;
        std::mutex m_lock;
        uint32_t m_read = 0;
        uint32_t m_write = 0;
    };

    class Block : public ase::AseBuffer {
    public:
        Block(const std::shared_ptr<Ring>& ring, uint32_t slot)
            : AseBuffer(ring->memory(slot), ring->blockSize()), m_ring(ring), m_slot(slot) {}
        ~Block() override { m_ring->giveBack(m_slot); }

    private:
        std::shared_ptr<Ring> m_ring;
        uint32_t m_slot;
    };

    Ring& ring(int32_t mediaType) { return mediaType == 1 ? *m_video : *m_audio; }

    uint32_t m_blockSize;
    std::shared_ptr<Ring> m_video;
    std::shared_ptr<Ring> m_audio;
};

}  // namespace test
}  // namespace quorvex

#endif

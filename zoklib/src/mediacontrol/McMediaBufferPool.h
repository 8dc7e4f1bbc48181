#ifndef QUORVEX_MEDIACONTROL_MCMEDIABUFFERPOOL_H
#define QUORVEX_MEDIACONTROL_MCMEDIABUFFERPOOL_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "AseBuffer.h"
#include "IBufferManager.h"
#include "IMediaBufferPool.h"

namespace quorvex {
namespace mediacontrol {

class McMediaBufferRegions;

// One block of device memory lent to the streaming engine: one unit of the
// buffer manager's audio (0) or video (1) region. Attribute words: the
// allocation sequence number, the caller's tag, the manager's reserved
// word. The marker is set while the playback device uses the block. When
// the last owner lets go the memory goes back to the manager, which takes
// blocks back in allocation order whatever the order of the frees.
class McMediaBuffer : public ase::AseBuffer {
public:
    // Made by the pool under its regions' lock.
    McMediaBuffer(const device::IBufferManager::Block& block, uint32_t tag,
                  std::shared_ptr<McMediaBufferRegions> regions);
    ~McMediaBuffer() override;

    // The memory is no longer returned when the block goes.
    void detach() override;
    uint32_t region() const { return m_region; }

private:
    const uint32_t m_region;
    // The descriptor as the manager gave it, for the free.
    const device::IBufferManager::Block m_block;
    const std::shared_ptr<McMediaBufferRegions> m_regions;
    // The open of the regions the block came from; a block of an earlier
    // open is not returned into the regions of a later one.
    const uint64_t m_generation;
    bool m_returnOnDestroy = true;
};

// The engine's buffer pool over the device's two-region buffer manager:
// media type 1 takes from the video region, any other from the audio region.
// The regions stay allocated until close and the last block are both gone,
// so a block that outlives close stays readable and its free changes
// nothing. Callable from any thread.
class McMediaBufferPool : public ase::IMediaBufferPool {
public:
    // The pool's unit of the player's sessions.
    static constexpr uint32_t UNIT_SIZE = 4096;

    explicit McMediaBufferPool(std::shared_ptr<device::IBufferManager> bufferManager);
    // Closes.
    ~McMediaBufferPool() override;

    // 0; -5 when already open; -1 without a buffer manager; -2 when the
    // manager cannot allocate its regions.
    int32_t open(uint32_t unitSize, int32_t configuration = 0) override;
    // Always 0.
    int32_t close(int32_t configuration = 0) override;
    // The unit size, 0 while closed.
    uint32_t getBlockSize() override;
    // Units of the video region.
    uint32_t getBlockCount() override;
    // Bytes of region 0 or 1; 0 for other media types.
    uint32_t getPoolBytes(int32_t mediaType, int32_t configuration = 0) override;
    // 0 with a new block in buffer; -2 when the region has no room now
    // (buffer untouched); -1 on any other failure.
    int32_t allocateBuffer(int32_t mediaType, int32_t tag, std::shared_ptr<ase::AseBuffer>& buffer) override;
    // Whole free units of the region.
    uint32_t getFreeBlockCount(int32_t mediaType) override;

private:
    const std::shared_ptr<McMediaBufferRegions> m_regions;
    std::atomic<uint32_t> m_unitSize{0};
    // The open of the regions this pool made; 0 while closed.
    uint64_t m_generation = 0;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif

#ifndef QUORVEX_DEVICE_IBUFFERMANAGER_H
#define QUORVEX_DEVICE_IBUFFERMANAGER_H

#include <cstdint>

#include "ZVErr.h"

namespace quorvex {
namespace device {

// The device's memory for received media: one pool per media type (0 audio,
// 1 video), each handing out blocks in order and taking them back in order.
class IBufferManager {
public:
    struct Block {
        uint32_t pool = 0;
        uint8_t* data = nullptr;
        uint32_t size = 0;
        uint32_t callerWords[3] = {0, 0, 0};  // the caller's; never touched
        uint32_t cleared = 0;                 // set to 0 by allocate
        uint32_t sequence = 0;                // allocation number within the pool
        uint32_t unused = 0;
    };

    virtual ~IBufferManager() = default;
    virtual ZVErr open(uint32_t unused) = 0;
    virtual void close() = 0;
    // Returns the new usable size: the pool size cut to a multiple of the unit.
    virtual uint32_t setUnitSize(uint32_t pool, uint32_t unit) = 0;
    virtual uint32_t getUsableSize(uint32_t pool) = 0;
    virtual uint32_t getFreeSpace(uint32_t pool) = 0;
    // ZVErr_Pending when the block does not fit now.
    virtual ZVErr allocate(uint32_t pool, uint32_t size, Block& block) = 0;
    // Blocks come back in allocation order whatever the order of the calls.
    virtual ZVErr release(const Block& block) = 0;
    virtual ZVErr freeBlock(Block& block) = 0;
};

}  // namespace device
}  // namespace quorvex

#endif

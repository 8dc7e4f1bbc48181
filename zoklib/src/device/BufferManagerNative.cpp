#include "BufferManagerNative.h"

#include <new>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace device {

BufferManagerNative::BufferManagerNative(uint32_t audioPoolSize, uint32_t videoPoolSize) {
    m_pools[0].poolSize = audioPoolSize;
    m_pools[1].poolSize = videoPoolSize;
}

BufferManagerNative::~BufferManagerNative() {
    close();
}

ZVErr BufferManagerNative::open(uint32_t) {
    // A second open would otherwise take new memory and lose the old.
    close();
    for (int index = 0; index < 2; ++index) {
        Pool& pool = m_pools[index];
        if (pool.poolSize == 0) continue;
        pool.memory.reset(new (std::nothrow) uint8_t[pool.poolSize]);
        if (!pool.memory) {
            base::Log::error(
                TRACE_BUFFERMANAGER,
                "BufferManagerNative::open() Error: allocation failure for BufferManagerNative buffer "
                "pool %d. Desired size: %d",
                index, static_cast<int>(pool.poolSize));
            close();
            return ZVErr_Bad;
        }
        pool.usableSize = pool.poolSize;
    }
    return ZVErr_OK;
}

void BufferManagerNative::close() {
    for (Pool& pool : m_pools) {
        pool.usableSize = 0;
        pool.unitSize = 0;
        pool.head = 0;
        pool.tail = 0;
        pool.nextSequence = 0;
        pool.nextRelease = 0;
        pool.pendingReleases.clear();
        pool.memory.reset();
    }
}

uint32_t BufferManagerNative::setUnitSize(uint32_t index, uint32_t unit) {
    Pool& pool = m_pools[index];
    pool.head = 0;
    pool.tail = 0;
    pool.unitSize = unit;
    pool.usableSize = unit == 0 ? pool.poolSize : (pool.poolSize / unit) * unit;
    return pool.usableSize;
}

uint32_t BufferManagerNative::getFreeSpace(uint32_t index) {
    const Pool& pool = m_pools[index];
    const uint32_t head = pool.head, tail = pool.tail;
    return tail > head ? tail - head - 1 : pool.usableSize - head + tail - 1;
}

ZVErr BufferManagerNative::allocate(uint32_t index, uint32_t size, Block& block) {
    Pool& pool = m_pools[index];
    block.pool = index;
    block.cleared = 0;
    const uint32_t tail = pool.tail;
    uint32_t head = pool.head;
    uint64_t end = uint64_t(head) + size;
    uint32_t start;
    if (head < tail) {
        if (end >= tail) return ZVErr_Pending;
        start = head;
        head = uint32_t(end);
    } else if (end < pool.usableSize) {
        start = head;
        head = uint32_t(end);
    } else if (tail == 0) {
        return ZVErr_Pending;
    } else if (end == pool.usableSize) {
        start = head;
        head = 0;
    } else {
        // Skip the rest of the ring; it comes back when the tail passes it.
        head = 0;
        pool.head = 0;
        if (size >= tail) return ZVErr_Pending;
        start = 0;
        head = size;
    }
    pool.head = head;
    block.data = pool.memory.get() + start;
    block.size = size;
    block.sequence = pool.nextSequence++;
    return ZVErr_OK;
}

ZVErr BufferManagerNative::freeBlock(Block& block) {
    Pool& pool = m_pools[block.pool];
    const uint64_t end = uint64_t(block.data - pool.memory.get()) + block.size;
    pool.tail = end == pool.usableSize ? 0 : uint32_t(end);
    block.data = nullptr;
    block.size = 0;
    return ZVErr_OK;
}

ZVErr BufferManagerNative::release(const Block& block) {
    Pool& pool = m_pools[block.pool];
    if (block.sequence != pool.nextRelease) {
        auto at = pool.pendingReleases.begin();
        while (at != pool.pendingReleases.end() && at->sequence < block.sequence) ++at;
        pool.pendingReleases.insert(at, block);
        return ZVErr_OK;
    }
    Block copy = block;
    freeBlock(copy);
    ++pool.nextRelease;
    while (!pool.pendingReleases.empty() && pool.pendingReleases.front().sequence == pool.nextRelease) {
        freeBlock(pool.pendingReleases.front());
        ++pool.nextRelease;
        pool.pendingReleases.pop_front();
    }
    return ZVErr_OK;
}

}  // namespace device
}  // namespace quorvex

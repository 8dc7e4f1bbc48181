#include "McMediaBufferPool.h"

#include <map>
#include <mutex>

#include "Mutex.h"

namespace quorvex {
namespace mediacontrol {

// What the pools and blocks over one buffer manager share: the manager, the
// lock that serialises every call into it (blocks are freed on any thread,
// and the manager takes one allocator and one releaser at a time), and the
// bookkeeping that keeps its regions allocated while any block lives.
class McMediaBufferRegions {
public:
    explicit McMediaBufferRegions(std::shared_ptr<device::IBufferManager> manager)
        : manager(std::move(manager)) {}

    // The one object of a manager, so that a pool made for a later session
    // over the same manager sees the blocks an earlier one left.
    static std::shared_ptr<McMediaBufferRegions> of(const std::shared_ptr<device::IBufferManager>& manager) {
        if (!manager) return std::make_shared<McMediaBufferRegions>(nullptr);
        static std::mutex registryMutex;
        static std::map<device::IBufferManager*, std::weak_ptr<McMediaBufferRegions>> registry;
        std::lock_guard<std::mutex> lock(registryMutex);
        for (auto entry = registry.begin(); entry != registry.end();)
            entry = entry->second.expired() ? registry.erase(entry) : std::next(entry);
        std::shared_ptr<McMediaBufferRegions> regions = registry[manager.get()].lock();
        if (!regions) {
            regions = std::make_shared<McMediaBufferRegions>(manager);
            registry[manager.get()] = regions;
        }
        return regions;
    }

    // With the lock held: releases the regions once no pool has them open
    // and the last block is gone.
    void closeWhenUnused() {
        if (isOpen || liveBlocks > 0 || !regionsAllocated) return;
        manager->close();
        regionsAllocated = false;
        for (auto& region : unreleased) region.clear();
    }

    // With the lock held, before regions that earlier blocks still hold are
    // reused: the manager counts its allocations and takes them back in
    // that order, so the blocks it still waits for are given back now; their
    // own frees later are no-ops.
    void settleUnreleased() {
        for (auto& region : unreleased) {
            for (const auto& entry : region) manager->release(entry.second);
            region.clear();
        }
    }

    // A leaf lock: blocks are dropped under the sink's lock.
    base::Mutex mutex{MutexRank_Default, "McMediaBufferPool"};
    const std::shared_ptr<device::IBufferManager> manager;
    // Counts the opens; blocks of an earlier one are never freed into the
    // rings of a later one.
    uint64_t generation = 0;
    bool isOpen = false;
    bool regionsAllocated = false;
    // Blocks of every open that still exist.
    uint64_t liveBlocks = 0;
    // Per region, by sequence number: blocks of the current open that the
    // manager has not taken back (alive, or detached).
    std::map<uint32_t, device::IBufferManager::Block> unreleased[2];
};

McMediaBuffer::McMediaBuffer(const device::IBufferManager::Block& block, uint32_t tag,
                             std::shared_ptr<McMediaBufferRegions> regions)
    : ase::AseBuffer(block.data, block.size),
      m_region(block.pool),
      m_block(block),
      m_regions(std::move(regions)),
      m_generation(m_regions->generation) {
    start = end = 0;
    attributes[0] = block.sequence;
    attributes[1] = tag;
    attributes[2] = block.cleared;
}

McMediaBuffer::~McMediaBuffer() {
    base::ScopedMutex lock(m_regions->mutex);
    --m_regions->liveBlocks;
    // After close the rings were reset or handed to a later open: a free
    // there would move another session's read position.
    if (m_returnOnDestroy && m_regions->isOpen && m_regions->generation == m_generation) {
        device::IBufferManager::Block block;
        block.pool = m_block.pool;
        block.data = m_block.data;
        block.size = m_block.size;
        block.cleared = m_block.cleared;
        block.sequence = m_block.sequence;
        m_regions->unreleased[m_region == 1 ? 1 : 0].erase(block.sequence);
        m_regions->manager->release(block);
    }
    m_regions->closeWhenUnused();
}

void McMediaBuffer::detach() {
    m_returnOnDestroy = false;
}

McMediaBufferPool::McMediaBufferPool(std::shared_ptr<device::IBufferManager> bufferManager)
    : m_regions(McMediaBufferRegions::of(bufferManager)) {}

McMediaBufferPool::~McMediaBufferPool() {
    close();
}

int32_t McMediaBufferPool::open(uint32_t unitSize, int32_t) {
    if (m_unitSize != 0) return -5;
    if (!m_regions->manager) return -1;
    // A unit of 0 would leave the pool closed and divide by zero later.
    if (unitSize == 0) return -1;
    base::ScopedMutex lock(m_regions->mutex);
    // Regions still held by blocks of an earlier open are reused as they
    // are: opening the manager again would release the memory under them.
    if (!m_regions->regionsAllocated) {
        if (!m_regions->manager->open(0).ok()) return -2;
        m_regions->regionsAllocated = true;
    } else {
        m_regions->settleUnreleased();
    }
    m_regions->manager->setUnitSize(1, unitSize);
    m_regions->manager->setUnitSize(0, unitSize);
    m_generation = ++m_regions->generation;
    m_regions->isOpen = true;
    m_unitSize = unitSize;
    return 0;
}

int32_t McMediaBufferPool::close(int32_t) {
    if (m_unitSize == 0) return 0;
    base::ScopedMutex lock(m_regions->mutex);
    m_unitSize = 0;
    // Another pool may have opened the regions since.
    if (m_regions->generation != m_generation) return 0;
    m_regions->isOpen = false;
    m_regions->closeWhenUnused();
    return 0;
}

uint32_t McMediaBufferPool::getBlockSize() {
    return m_unitSize;
}

uint32_t McMediaBufferPool::getBlockCount() {
    const uint32_t unit = m_unitSize;
    if (unit == 0) return 0;
    base::ScopedMutex lock(m_regions->mutex);
    return m_regions->manager->getUsableSize(1) / unit;
}

uint32_t McMediaBufferPool::getPoolBytes(int32_t mediaType, int32_t) {
    if ((mediaType != 0 && mediaType != 1) || !m_regions->manager) return 0;
    base::ScopedMutex lock(m_regions->mutex);
    return m_regions->manager->getUsableSize(static_cast<uint32_t>(mediaType));
}

int32_t McMediaBufferPool::allocateBuffer(int32_t mediaType, int32_t tag,
                                          std::shared_ptr<ase::AseBuffer>& buffer) {
    const uint32_t unit = m_unitSize;
    if (unit == 0) return -1;
    base::ScopedMutex lock(m_regions->mutex);
    if (!m_regions->isOpen || m_regions->generation != m_generation) return -1;
    device::IBufferManager::Block block;
    const ZVErr result = m_regions->manager->allocate(mediaType == 1 ? 1 : 0, unit, block);
    if (result.code() == ZVErr_Pending) return -2;
    if (!result.ok()) return -1;
    ++m_regions->liveBlocks;
    m_regions->unreleased[block.pool == 1 ? 1 : 0][block.sequence] = block;
    buffer = std::make_shared<McMediaBuffer>(block, static_cast<uint32_t>(tag), m_regions);
    return 0;
}

uint32_t McMediaBufferPool::getFreeBlockCount(int32_t mediaType) {
    const uint32_t unit = m_unitSize;
    if (unit == 0) return 0;
    base::ScopedMutex lock(m_regions->mutex);
    return m_regions->manager->getFreeSpace(mediaType == 1 ? 1 : 0) / unit;
}

}  // namespace mediacontrol
}  // namespace quorvex

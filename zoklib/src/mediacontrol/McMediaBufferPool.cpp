#include "McMediaBufferPool.h"

namespace quorvex {
namespace mediacontrol {

class McMediaBufferRegions {};

McMediaBuffer::McMediaBuffer(const device::IBufferManager::Block& block, uint32_t tag,
                             std::shared_ptr<McMediaBufferRegions> regions)
    : ase::AseBuffer(block.data, block.size),
      m_region(block.pool),
      m_regions(std::move(regions)),
      m_generation(0) {
    attributes[1] = tag;
}
McMediaBuffer::~McMediaBuffer() = default;
void McMediaBuffer::detach() {
    m_returnOnDestroy = false;
}

McMediaBufferPool::McMediaBufferPool(std::shared_ptr<device::IBufferManager>) {}
McMediaBufferPool::~McMediaBufferPool() = default;
int32_t McMediaBufferPool::open(uint32_t, int32_t) {
    return -1;
}
int32_t McMediaBufferPool::close(int32_t) {
    return 0;
}
uint32_t McMediaBufferPool::getBlockSize() {
    return m_unitSize;
}
uint32_t McMediaBufferPool::getBlockCount() {
    return 0;
}
uint32_t McMediaBufferPool::getPoolBytes(int32_t, int32_t) {
    return 0;
}
int32_t McMediaBufferPool::allocateBuffer(int32_t, int32_t, std::shared_ptr<ase::AseBuffer>&) {
    return -1;
}
uint32_t McMediaBufferPool::getFreeBlockCount(int32_t) {
    return 0;
}

}  // namespace mediacontrol
}  // namespace quorvex

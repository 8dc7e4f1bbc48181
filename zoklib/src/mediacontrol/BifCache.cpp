#include "BifCache.h"

#include <algorithm>

namespace quorvex {

void BifCache::resizeIndex(BifIndex::const_iterator first, BifIndex::const_iterator last, uint32_t count,
                           uint32_t dataSize, uint32_t interval) {
    m_index.assign(count, BifIndexEntry(0, 0));
    for (uint32_t i = 0; i < count && first != last; ++i, ++first) m_index[i] = *first;
    m_data.assign(dataSize, 0);
    m_interval = interval;
}

uint64_t BifCache::firstImageTime() const {
    return m_index.empty() ? 0 : static_cast<uint64_t>(m_interval) * m_index.front().first;
}

uint64_t BifCache::lastImageTime() const {
    return m_index.empty() ? 0 : static_cast<uint64_t>(m_interval) * m_index.back().first;
}

bool BifCache::findImage(uint64_t time, uint32_t& offset, uint32_t& size) const {
    if (m_index.empty() || m_interval == 0) return false;
    const uint64_t frame = time / m_interval;
    if (frame < m_index.front().first || frame > m_index.back().first) return false;
    const auto found = std::lower_bound(m_index.begin(), m_index.end(), frame,
                                        [](const BifIndexEntry& e, uint64_t f) { return e.first < f; });
    // Offsets come from the file: an image that would start before the block
    // or end beyond it is refused rather than read out of bounds.
    const uint64_t base = m_index.front().second;
    const uint64_t start = found->second;
    const uint64_t end = found + 1 == m_index.end() ? base + m_data.size() : (found + 1)->second;
    if (start < base || end < start || end - base > m_data.size()) return false;
    offset = static_cast<uint32_t>(start - base);
    size = static_cast<uint32_t>(end - start);
    return true;
}

bool BifCache::getImage(uint64_t time, base::DataBuffer& out) const {
    uint32_t offset = 0, size = 0;
    if (!findImage(time, offset, size)) return false;
    out = size ? base::DataBuffer(m_data.data() + offset, static_cast<int>(size)) : base::DataBuffer();
    return true;
}

}  // namespace quorvex

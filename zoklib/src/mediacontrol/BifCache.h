#ifndef QUORVEX_MEDIACONTROL_BIFCACHE_H
#define QUORVEX_MEDIACONTROL_BIFCACHE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "DataBuffer.h"

namespace quorvex {

// One index entry of a BIF file: frame number and absolute file offset of
// its image.
typedef std::pair<uint32_t, uint32_t> BifIndexEntry;
typedef std::vector<BifIndexEntry> BifIndex;

// One downloaded run of consecutive thumbnails: their index entries and
// their bytes in one block, exactly as they lie in the file. Filled once
// before it is published, then only read (from any thread, without a lock).
class BifCache {
public:
    BifCache() = default;
    virtual ~BifCache() = default;

    // Prepares the cache for the run [first, last) of the file's index
    // (at most count entries) whose images take dataSize bytes.
    void resizeIndex(BifIndex::const_iterator first, BifIndex::const_iterator last, uint32_t count,
                     uint32_t dataSize, uint32_t interval);

    uint8_t* data() { return m_data.data(); }
    uint32_t dataSize() const { return static_cast<uint32_t>(m_data.size()); }
    uint32_t interval() const { return m_interval; }
    const BifIndex& index() const { return m_index; }

    uint64_t firstImageTime() const;
    uint64_t lastImageTime() const;

    // The image serving the time (ms) as an offset into the data block and
    // its size; false when the cache does not cover the time, or when the
    // entries would place the image outside the block.
    bool findImage(uint64_t time, uint32_t& offset, uint32_t& size) const;
    // Replaces out by a copy of the image's bytes (empty for a 0-byte
    // image); out is untouched when the image is not found.
    bool getImage(uint64_t time, base::DataBuffer& out) const;

private:
    BifIndex m_index;
    std::vector<uint8_t> m_data;
    uint32_t m_interval = 0;
};

}  // namespace quorvex

#endif

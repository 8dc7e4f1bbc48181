#include "BifHeader.h"

namespace quorvex {
namespace {

uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool BifHeader::read(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 20) return false;
    for (size_t i = 12; i < 20; ++i) bytes[i] = data[i];
    return true;
}

uint32_t BifHeader::imageCount() const {
    return readLe32(bytes + 12);
}

uint32_t BifHeader::frameInterval() const {
    return readLe32(bytes + 16);
}

bool BifHeader::fitsFile(int64_t fileSize) const {
    const uint64_t indexBytes = 8 * (static_cast<uint64_t>(imageCount()) + 1);
    if (indexBytes > MAX_INDEX_BYTES) return false;
    return fileSize < 0 || SIZE + indexBytes <= static_cast<uint64_t>(fileSize);
}

bool readBifIndex(const uint8_t* bytes, size_t size, uint32_t count, int64_t fileSize, BifIndex& out) {
    const uint64_t entries = static_cast<uint64_t>(count) + 1;
    if (bytes == nullptr || size != entries * 8) return false;
    BifIndex index(entries);
    for (uint64_t i = 0; i < entries; ++i)
        index[i] = BifIndexEntry(readLe32(bytes + 8 * i), readLe32(bytes + 8 * i + 4));
    if (index[0].second < BifHeader::SIZE + entries * 8) return false;
    if (fileSize >= 0 && index.back().second > static_cast<uint64_t>(fileSize)) return false;
    for (uint64_t i = 1; i < entries; ++i) {
        if (index[i].second < index[i - 1].second) return false;
        // The terminating entry's frame is not used.
        if (i < count && index[i].first <= index[i - 1].first) return false;
    }
    out.swap(index);
    return true;
}

}  // namespace quorvex

#ifndef QUORVEX_MEDIACONTROL_BIFHEADER_H
#define QUORVEX_MEDIACONTROL_BIFHEADER_H

#include <cstddef>
#include <cstdint>

#include "BifCache.h"

namespace quorvex {

// The first 64 bytes of a BIF file. Only the image count (bytes 12-15) and
// the frame interval in ms (bytes 16-19), little-endian, are read.
class BifHeader {
public:
    static const uint32_t SIZE = 64;
    // The index is fetched in one response, which the HTTP service thread
    // caps; a count whose index would not fit is refused.
    static const uint32_t MAX_INDEX_BYTES = 64 << 20;

    BifHeader() = default;
    virtual ~BifHeader() = default;

    // Reads count and interval from the start of a file; false (nothing
    // changed) for fewer than 20 bytes.
    bool read(const uint8_t* bytes, size_t size);
    uint32_t imageCount() const;
    uint32_t frameInterval() const;
    // Count and interval both non-zero.
    bool isHeaderValid() const { return imageCount() != 0 && frameInterval() != 0; }
    // Whether the count's index (count + 1 entries) and at least its
    // terminating offset fit in a file of fileSize bytes (-1: unknown) and
    // in MAX_INDEX_BYTES.
    bool fitsFile(int64_t fileSize) const;

    uint8_t bytes[SIZE] = {};
};

// Reads the count + 1 entries of an index from bytes (exactly 8 × (count +
// 1) of them) and checks them against the file: frames ascend over the
// images, offsets ascend over all entries, the first image starts after the
// index and the terminating offset lies within the file (fileSize -1:
// unknown). out is filled only when the index is sound.
bool readBifIndex(const uint8_t* bytes, size_t size, uint32_t count, int64_t fileSize, BifIndex& out);

}  // namespace quorvex

#endif

// Reads the input as a whole BIF file: header, index, then runs of images
// cut into caches as the trick-play manager cuts them. An accepted index
// stays inside the file and every image served from a cache is exactly the
// file's bytes between its offsets. Caches over unchecked entries never read
// outside their block (the sanitizers watch that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BifCache.h"
#include "BifHeader.h"

using namespace quorvex;

namespace {

void probe(const BifCache& cache, uint64_t time) {
    uint32_t offset = 0, size = 0;
    if (!cache.findImage(time, offset, size)) return;
    if (static_cast<uint64_t>(offset) + size > cache.dataSize()) abort();
    base::DataBuffer out;
    if (!cache.getImage(time, out) || static_cast<uint32_t>(out.size()) != size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BifHeader header;
    if (!header.read(data, size)) return 0;
    const int64_t fileSize = static_cast<int64_t>(size);
    // Unchecked entries straight from the input, as a cache would hold them.
    if (size >= 64 + 16) {
        BifIndex raw;
        for (size_t at = 64; at + 8 <= size && raw.size() < 64; at += 8) {
            uint32_t frame = 0, offset = 0;
            std::memcpy(&frame, data + at, 4);
            std::memcpy(&offset, data + at + 4, 4);
            raw.emplace_back(frame, offset);
        }
        BifCache cache;
        cache.resizeIndex(raw.begin(), raw.end(), static_cast<uint32_t>(raw.size()),
                          static_cast<uint32_t>(size % 4096), header.frameInterval() | 1);
        for (const auto& entry : raw) {
            probe(cache, static_cast<uint64_t>(entry.first) * cache.interval());
            probe(cache, static_cast<uint64_t>(entry.first) * cache.interval() + 1);
        }
    }
    if (!header.isHeaderValid() || !header.fitsFile(fileSize)) return 0;
    const uint32_t count = header.imageCount();
    const size_t indexBytes = 8 * (static_cast<size_t>(count) + 1);
    BifIndex index;
    if (!readBifIndex(data + 64, indexBytes, count, fileSize, index)) return 0;
    if (index.size() != count + 1u || index.back().second > size || index[0].second < 64 + indexBytes)
        abort();
    const uint32_t interval = header.frameInterval();
    for (uint32_t first = 0; first < count; first += 20) {
        const uint32_t end = first + 20 < count ? first + 20 : count;
        BifCache cache;
        cache.resizeIndex(index.begin() + first, index.begin() + end, end - first,
                          index[end].second - index[first].second, interval);
        if (cache.dataSize()) std::memcpy(cache.data(), data + index[first].second, cache.dataSize());
        for (uint32_t k = first; k < end; ++k) {
            const uint64_t time = static_cast<uint64_t>(index[k].first) * interval;
            base::DataBuffer out;
            if (!cache.getImage(time, out)) abort();
            const uint32_t length = index[k + 1].second - index[k].second;
            if (static_cast<uint32_t>(out.size()) != length) abort();
            if (length && std::memcmp(out.data(), data + index[k].second, length) != 0) abort();
            probe(cache, time + interval - 1);
        }
    }
    return 0;
}

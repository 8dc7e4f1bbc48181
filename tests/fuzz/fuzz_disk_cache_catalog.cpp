// Feeds arbitrary bytes to the reader of the disk cache's catalog records.
// Records it accepts must encode back to the bytes they came from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DiskCache.h"

using quorvex::application::velmar::DiskCache;
using quorvex::base::DataBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    std::vector<DiskCache::Entry> records;
    int offset = 0;
    const bool complete = DiskCache::parseCatalog(data, int(size), records, offset);
    if (offset < 0 || size_t(offset) > size) __builtin_trap();
    if (complete != (size_t(offset) == size)) __builtin_trap();
    DiskCache::Encoder encoder(nullptr, 0);
    for (const DiskCache::Entry& entry : records) {
        encoder.writeDataBuffer(entry.key);
        encoder.writeInt(entry.fileNumber);
        encoder.writeInt(entry.fileSize);
        encoder.writeInt(entry.priority);
        encoder.writeInt(entry.currentPriority);
        encoder.writeInt(int32_t(uint32_t(entry.expiration / 1000)));
        encoder.writeInt(entry.insecure);
    }
    const DataBuffer again = encoder.finish();
    if (again.size() != offset || (offset && DataBuffer(data, offset) != again)) __builtin_trap();
    return 0;
}

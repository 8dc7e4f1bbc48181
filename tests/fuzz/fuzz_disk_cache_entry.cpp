// Feeds arbitrary bytes to the disk cache's entry payload decoder, which
// keeps whatever fields it could read. What it read must encode to bytes
// that read back field for field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DiskCache.h"

using quorvex::application::velmar::DiskCache;
using quorvex::base::DataBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const DataBuffer bytes(data, int(size));
    std::string url;
    int32_t status = 0;
    DiskCache::Headers headers;
    DataBuffer body;
    DiskCache::decodeEntryPayload(bytes, url, status, headers, body);
    // Every header takes at least eight bytes of the payload.
    if (headers.size() * 8 > size) __builtin_trap();
    DiskCache::Encoder encoder(nullptr, 0);
    encoder.writeString(url);
    encoder.writeInt(status);
    encoder.writeInt(int32_t(headers.size()));
    for (const auto& header : headers) {
        encoder.writeString(header.first);
        encoder.writeString(header.second);
    }
    encoder.writeDataBuffer(body);
    const DataBuffer again = encoder.finish();
    if (!encoder.isOk()) __builtin_trap();
    // Our own encoding reads back field for field.
    std::string url2;
    int32_t status2 = 0;
    DiskCache::Headers headers2;
    DataBuffer body2;
    DiskCache::decodeEntryPayload(again, url2, status2, headers2, body2);
    if (url2 != url || status2 != status || headers2 != headers || body2 != body) __builtin_trap();
    return 0;
}

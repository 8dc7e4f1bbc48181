#include "ByteRange.h"

#include <cinttypes>
#include <cstdio>

namespace quorvex {
namespace ase {

int64_t expectedLength(const ByteRange& range) {
    if (range.first < 0) return -2;
    if (range.last < 0) return -1;
    return range.last - range.first + 1;
}

std::pair<std::string, std::string> makeRangeHeader(const ByteRange& range) {
    char value[64];
    if (range.last == -1)
        snprintf(value, sizeof value, "bytes=%" PRId64 "-", range.first);
    else
        snprintf(value, sizeof value, "bytes=%" PRId64 "-%" PRId64, range.first, range.last);
    return {"Range", value};
}

const char* connectionCloseCauseName(int cause) {
    switch (cause) {
        case ByLocal:
            return "ByLocal";
        case ByRemoteWhileIdle:
            return "ByRemoteWhileIdle";
        case ByRemoteWhileSending:
            return "ByRemoteWhileSending";
        case ByRemoteWhileReceiving:
            return "ByRemoteWhileReceiving";
        default:
            return "Unknown";
    }
}

}  // namespace ase
}  // namespace quorvex

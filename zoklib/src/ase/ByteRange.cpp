#include "ByteRange.h"

#include <cinttypes>
#include <cstdio>

namespace quorvex {
namespace ase {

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

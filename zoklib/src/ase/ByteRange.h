#ifndef QUORVEX_ASE_BYTERANGE_H
#define QUORVEX_ASE_BYTERANGE_H

#include <cstdint>
#include <string>
#include <utility>

namespace quorvex {
namespace ase {

// A download's byte range: first and last offset, both inclusive; a last
// offset of -1 runs to the end of the resource.
struct ByteRange {
    int64_t first = 0;
    int64_t last = -1;
};

// Bytes a range stands for: -2 when first is negative, -1 when last is
// negative (open to the end), otherwise last - first + 1. The negative codes
// take part in the engine's byte counters unchanged.
int64_t expectedLength(const ByteRange& range);

// Both ends usable: first not negative, last open or not below first.
inline bool isValidRange(const ByteRange& range) {
    return range.first >= 0 && (range.last < 0 || range.last >= range.first);
}

inline bool operator==(const ByteRange& a, const ByteRange& b) {
    return a.first == b.first && a.last == b.last;
}

// ("Range", "bytes=<first>-<last>"), or "bytes=<first>-" when last is -1.
std::pair<std::string, std::string> makeRangeHeader(const ByteRange& range);

// Why one of the engine's HTTP connections closed.
enum ConnectionCloseCause {
    ByLocal = 1,
    ByRemoteWhileIdle = 2,
    ByRemoteWhileSending = 3,
    ByRemoteWhileReceiving = 4,
};

// The cause's name; "Unknown" for any other value.
const char* connectionCloseCauseName(int cause);

}  // namespace ase
}  // namespace quorvex

#endif

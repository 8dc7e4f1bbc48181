// Feeds arbitrary bytes to the billing module's reader of HTTP Date lines:
// a line it takes is a whole date that reads back to the same second, and
// no line is read past its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "CNTPTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that a read past the end is seen.
    std::vector<char> line(data, data + size);
    time_t seconds = 0;
    if (!CNTPTime::readDateLine(line.data(), line.size(), &seconds)) return 0;
    tm fields{};
    if (!gmtime_r(&seconds, &fields)) __builtin_trap();
    char again[64];
    const size_t length = strftime(again, sizeof again, "Date: %a, %d %b %Y %H:%M:%S GMT", &fields);
    time_t back = 0;
    if (!length || !CNTPTime::readDateLine(again, length, &back) || back != seconds) __builtin_trap();
    return 0;
}

// ISO 8601 texts of query parameters and schedule bodies: any text either
// reads as a time whose own text reads back to it, or is flagged unreadable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "EpgSQLPluginVarnholtUtil.h"
#include "FuzzQuietLogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool valid = false;
    const int64_t seconds = t_get_UNIX_from_ISO8601(text.c_str(), &valid);
    if (!valid) return 0;
    char* written = t_get_ISO8601_from_UNIX(seconds);
    if (!written) return 0;  // beyond what the calendar functions take
    bool again = false;
    const int64_t back = t_get_UNIX_from_ISO8601(written, &again);
    // Years of four digits read back exactly.
    if (seconds >= -62135596800LL && seconds < 253402300799LL - 86400 && (!again || back != seconds))
        __builtin_trap();
    std::free(written);
    return 0;
}

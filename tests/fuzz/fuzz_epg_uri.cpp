// Request paths and queries as the web server splits and decodes them for
// its plug-ins: any bytes, any length, within the part and pair limits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzQuietLogs.h"
#include "QuilbUri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // An odd first byte: the text up to its first zero byte; else every byte.
    const int length = size > 0 && data[0] % 2 ? -1 : static_cast<int>(size);
    QUILB_rstr_path* path = QUILB_rstr_uri_parse_path(text.c_str(), length);
    if (path) {
        if (path->count < 0 || path->count > 64) __builtin_trap();
        for (int i = 0; i < path->count; ++i)
            if (!path->parts[i] || std::strlen(path->parts[i]) > size) __builtin_trap();
    }
    QUILB_rstr_uri_delete_path(path);
    QUILB_rstr_query* query = QUILB_rstr_uri_parse_query(text.c_str(), -1);
    if (query) {
        if (query->count < 0 || query->count > 256) __builtin_trap();
        for (int i = 0; i < query->count; ++i) {
            if (!query->names[i]) __builtin_trap();
            if (query->values[i] && std::strlen(query->values[i]) > size) __builtin_trap();
        }
    }
    QUILB_rstr_uri_delete_query(query);
    return 0;
}

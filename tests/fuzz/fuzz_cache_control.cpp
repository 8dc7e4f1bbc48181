// Feeds arbitrary cache-control texts: the request's "X-Velmar-Cache-Control",
// the response's "Cache-Control" and "Expires", one per line. The flags stay
// within their bits, "no-cache" clears them all, and the cache key is the
// explicit key or a 32-byte digest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CacheControl.h"

using namespace quorvex::application::velmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 14)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string lines[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (start <= text.size()) lines[i] = text.substr(start, end - start);
        start = end + 1;
    }
    quorvex::net::HttpHeaderMap request;
    if (!lines[0].empty()) request[kCacheControlHeader] = lines[0];
    const quorvex::net::HttpHeaderList response = {{"Cache-Control", lines[1]}, {"Expires", lines[2]}};
    const CacheControl control = evaluateCacheControl(request, response);
    if (control.flags & ~0xFu) __builtin_trap();
    if (control.directives.count("no-cache") && control.flags) __builtin_trap();
    if ((control.flags & (CacheFresh | CacheOnlyIfCached)) == (CacheFresh | CacheOnlyIfCached))
        __builtin_trap();
    const quorvex::base::DataBuffer key =
        computeCacheKey("http://h/", request, 0, quorvex::base::DataBuffer(), "ua", "en", "");
    const std::string explicitKey = explicitCacheKey(lines[0]);
    if (explicitKey.empty() ? key.size() != 32 : key != quorvex::base::DataBuffer(explicitKey))
        __builtin_trap();
    return 0;
}

// Feeds arbitrary bytes to the proxy's request reading: the head found in
// a buffer that grows in pieces as the bytes arrive (the first byte chooses
// the piece sizes) must be the one found in the whole, and parsing it must
// end within its bounds.
#include <cstddef>
#include <cstdint>

#include "RequestHead.h"

using namespace quorvex::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 17;
    ++data;
    --size;
    const size_t whole = RequestHead::headLength(reinterpret_cast<const char*>(data), size);
    if (whole > size) __builtin_trap();

    const char* const text = reinterpret_cast<const char*>(data);
    const size_t capacity = size < 4096 ? size : 4096;
    size_t scanned = 0;
    size_t read = 0;
    for (size_t count = 0; !read && count < capacity;) {
        count = count + piece < capacity ? count + piece : capacity;
        read = RequestHead::headLength(text, count, scanned);
        if (scanned != count) __builtin_trap();
    }
    if (read != RequestHead::headLength(text, capacity)) __builtin_trap();

    RequestHead head;
    if (head.parse(reinterpret_cast<const char*>(data), whole ? whole : size)) {
        if (head.headers.size() > RequestHead::kMaxHeaders) __builtin_trap();
        if (head.method.empty() || head.uri.empty()) __builtin_trap();
        const BodyFraming framing = head.bodyFraming(1 << 20);
        if (framing.status ? framing.length != 0 || !*framing.reason : framing.length > (1 << 20))
            __builtin_trap();
    }
    return 0;
}

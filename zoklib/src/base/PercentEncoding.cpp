#include "PercentEncoding.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

namespace quorvex {
namespace base {
namespace {

// The bytes kept as they are: A-Z a-z 0-9 and !'()*-._~.
struct Unreserved {
    bool keep[256] = {};
    Unreserved() {
        for (int c = 0; c < 256; ++c)
            keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        for (const unsigned char c : std::string("!'()*-._~")) keep[c] = true;
    }
};

const bool* unreserved() {
    static const Unreserved table;
    return table.keep;
}

// The bytes to encode: up to length of them, ending at the first zero byte.
size_t textLength(const char* text, int length) {
    return strnlen(text, length == INT_MAX ? SIZE_MAX : static_cast<size_t>(length));
}

// Both encoders write into room made beforehand, not piece by piece: the
// texts are payloads (Base64 ciphertexts among them), and appending cost
// more than encrypting them. A DataBuffer is sized exactly, since it never
// shrinks.
size_t encodedSize(const unsigned char* text, size_t n) {
    const bool* keep = unreserved();
    size_t escapes = 0;
    for (size_t i = 0; i < n; ++i) escapes += !keep[text[i]];
    return n + 2 * escapes;
}

// Writes the encoding (at most 3n bytes) and returns its size; runs of
// kept bytes go in one copy each.
size_t encodeTo(char* out, const unsigned char* text, size_t n) {
    char* const start = out;
    static const char kHex[] = "0123456789ABCDEF";
    const bool* keep = unreserved();
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        while (end < n && keep[text[end]]) ++end;
        std::memcpy(out, text + i, end - i);
        out += end - i;
        if (end == n) break;
        const unsigned char c = text[end];
        out[0] = '%';
        out[1] = kHex[c >> 4];
        out[2] = kHex[c & 15];
        out += 3;
        i = end + 1;
    }
    return static_cast<size_t>(out - start);
}

}  // namespace

DataBuffer percentEncode(const char* text, int length) {
    DataBuffer out;
    if (!text || length <= 0) return out;
    const size_t n = textLength(text, length);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t size = encodedSize(bytes, n);
    if (size == 0 || size >= INT_MAX) return out;
    out.reserve(static_cast<int>(size));
    encodeTo(reinterpret_cast<char*>(out.data()), bytes, n);
    out.setSize(static_cast<int>(size));
    return out;
}

DataBuffer percentDecode(const char* text, int length) {
    DataBuffer out;
    if (!text || length <= 0) return out;
    if (length != INT_MAX) out.reserve(length);
    const char* p = text;
    int left = length;
    while (left > 0 && *p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '%') {
            // A truncated escape ends the text; the "%" and the rest are dropped.
            if (left < 3 || !p[1] || !p[2]) break;
            c = static_cast<unsigned char>((hexDigitValue(p[1]) << 4) + hexDigitValue(p[2]));
            p += 3;
            left -= 3;
        } else {
            if (c == '+') c = ' ';
            ++p;
            --left;
        }
        out.append(&c, 1);
    }
    return out;
}

}  // namespace base

namespace application {
namespace velmar {

std::string urlEncode(const char* text, int length) {
    std::string out;
    if (!text || length <= 0) return out;
    const size_t n = base::textLength(text, length);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    out.resize(3 * n);
    out.resize(base::encodeTo(&out[0], bytes, n));
    // Texts of few escapes give back the room they did not use.
    if (out.capacity() > 2 * out.size()) out.shrink_to_fit();
    return out;
}

}  // namespace velmar

namespace http {

std::string urlDecode(const char* text, int length) {
    std::string out;
    if (!text || length <= 0) return out;
    if (length != INT_MAX) out.reserve(static_cast<size_t>(length));
    const size_t bound = static_cast<size_t>(length);
    // p[1] is looked at only when it is not the end, so p[2] never lies
    // beyond the terminating zero byte.
    for (const char* p = text; *p && out.size() < bound; ++p) {
        if (*p == '%' && std::isxdigit(static_cast<unsigned char>(p[1])) &&
            std::isxdigit(static_cast<unsigned char>(p[2]))) {
            out += static_cast<char>((base::hexDigitValue(p[1]) << 4) | base::hexDigitValue(p[2]));
            p += 2;
        } else {
            out += *p == '+' ? ' ' : *p;
        }
    }
    return out;
}

}  // namespace http
}  // namespace application
}  // namespace quorvex

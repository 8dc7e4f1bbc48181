#include "PercentEncoding.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvex {
namespace base {
namespace {

// The bytes kept as they are: A-Z a-z 0-9 and !'()*-._~. Each byte's
// encoding is also laid out in three characters and a length, so that
// encoding writes without testing the byte.
struct Unreserved {
    bool keep[256] = {};
    char form[256][3] = {};
    unsigned char length[256] = {};
    Unreserved() {
        static const char kHex[] = "0123456789ABCDEF";
        for (int c = 0; c < 256; ++c)
            keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        for (const unsigned char c : std::string("!'()*-._~")) keep[c] = true;
        for (int c = 0; c < 256; ++c) {
            form[c][0] = keep[c] ? static_cast<char>(c) : '%';
            form[c][1] = kHex[c >> 4];
            form[c][2] = kHex[c & 15];
            length[c] = keep[c] ? 1 : 3;
        }
    }
};

const Unreserved& unreservedTable() {
    static const Unreserved table;
    return table;
}

const bool* unreserved() {
    return unreservedTable().keep;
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

#if defined(__SSE2__)
// Bit k set when byte k of the sixteen is kept: letters (either case folds
// onto the lower one), digits, the runs '()* and -., and ! _ ~.
unsigned keptMask(__m128i bytes) {
    const auto within = [](__m128i x, char low, char high) {
        const __m128i above = _mm_sub_epi8(x, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_subs_epu8(above, _mm_set1_epi8(static_cast<char>(high - low))),
                              _mm_setzero_si128());
    };
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    __m128i kept = _mm_or_si128(within(folded, 'a', 'z'), within(bytes, '0', '9'));
    kept = _mm_or_si128(kept, _mm_or_si128(within(bytes, '\'', '*'), within(bytes, '-', '.')));
    kept = _mm_or_si128(kept, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('!')));
    kept = _mm_or_si128(kept, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
    kept = _mm_or_si128(kept, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('~')));
    return static_cast<unsigned>(_mm_movemask_epi8(kept));
}
#endif

}  // namespace

// Sixteen bytes at a time where the processor has the vector unit: they go
// out in one store; each byte to escape then gets its three characters in
// place, and the sixteen bytes behind it are stored again after them. A
// Base64 text escapes one byte in 32 or so. While 32 bytes are left no read
// passes the text, and no store passes the end of the encoding: a store
// copies bytes whose encodings take at least as many characters. The rest
// goes three characters at a time, of which the length of their encoding
// stays; that write reaches two characters beyond the encoding of its byte,
// so the last two bytes are written exactly. Nothing is written past the
// encoding, so an exact room serves too.
size_t percentEncodeInto(char* out, const unsigned char* text, size_t n) {
    const Unreserved& table = unreservedTable();
    char* const start = out;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 32 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        unsigned escapes = ~keptMask(bytes) & 0xFFFFu;
        size_t grown = 0;
        while (escapes) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(escapes));
            escapes &= escapes - 1;
            char* const place = out + at + grown;
            std::memcpy(place, table.form[text[i + at]], 3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(place + 3),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + at + 1)));
            grown += 2;
        }
        out += 16 + grown;
    }
#endif
    for (; i + 2 < n; ++i) {
        std::memcpy(out, table.form[text[i]], 3);
        out += table.length[text[i]];
    }
    for (; i < n; ++i) {
        std::memcpy(out, table.form[text[i]], table.length[text[i]]);
        out += table.length[text[i]];
    }
    return static_cast<size_t>(out - start);
}

DataBuffer percentEncode(const char* text, int length) {
    DataBuffer out;
    if (!text || length <= 0) return out;
    const size_t n = textLength(text, length);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t size = encodedSize(bytes, n);
    if (size == 0 || size >= INT_MAX) return out;
    out.reserve(static_cast<int>(size));
    percentEncodeInto(reinterpret_cast<char*>(out.data()), bytes, n);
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
    out.resize(base::percentEncodeInto(&out[0], bytes, n));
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

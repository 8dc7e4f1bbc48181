#include "PercentEncoding.h"

#include <cctype>
#include <climits>

namespace quorvex {
namespace base {
namespace {

bool isUnreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '-':
        case '.':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

// Both encoders share one walk; Out is std::string or DataBuffer.
void appendTo(std::string& out, const char* bytes, int n) {
    out.append(bytes, static_cast<size_t>(n));
}
void appendTo(DataBuffer& out, const char* bytes, int n) {
    out.append(bytes, n);
}

template <typename Out>
void encodeInto(Out& out, const char* text, int length) {
    static const char kHex[] = "0123456789ABCDEF";
    // Runs of bytes that need no escape are appended in one piece.
    const char* run = text;
    auto flushRun = [&](const char* end) {
        if (end > run) appendTo(out, run, static_cast<int>(end - run));
    };
    const char* p = text;
    for (int i = 0; i < length && *p; ++i, ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (isUnreserved(c)) continue;
        flushRun(p);
        const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
        appendTo(out, escape, 3);
        run = p + 1;
    }
    flushRun(p);
}

}  // namespace

DataBuffer percentEncode(const char* text, int length) {
    DataBuffer out;
    if (!text || length <= 0) return out;
    if (length != INT_MAX) out.reserve(length);
    encodeInto(out, text, length);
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
    if (length != INT_MAX) out.reserve(static_cast<size_t>(length));
    base::encodeInto(out, text, length);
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

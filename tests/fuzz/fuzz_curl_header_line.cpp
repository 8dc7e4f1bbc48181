// Feeds arbitrary bytes, cut into lines as curl hands them to a header
// callback, to the header-line reader of the curl transfers. A split must
// stay inside the line, find the name before the first ':' and trim only
// blanks; a Content-Length value is read only when it is all digits, and
// then as its decimal value (saturating). A status line gives three digits
// that stand in it after "HTTP/" and the version.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CurlHeaderLine.h"

using quorvex::net::CurlHeaderLine;

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkLine(const char* data, size_t length) {
    int status = -1;
    if (CurlHeaderLine::parseStatus(data, length, status)) {
        check(status >= 0 && status <= 999 && length >= 9);
        const std::string text(data, length);
        check(text.find(std::to_string(status / 100)) != std::string::npos);
    }
    for (bool trimName : {true, false}) {
        std::string name, value;
        if (!CurlHeaderLine::split(data, length, trimName, name, value)) continue;
        check(length > 0 && data[0] != '\0');
        check(name.size() + value.size() < length);
        check(name.find(':') == std::string::npos);
        if (!value.empty()) check(!blank(value.front()) && !blank(value.back()));
        if (trimName && !name.empty()) check(!blank(name.front()) && !blank(name.back()));
        if (!trimName) check(std::string(data, name.size()) == name && data[name.size()] == ':');

        uint64_t parsed = 0;
        if (!CurlHeaderLine::parseLength(value, parsed)) continue;
        // Independently: the digits' value, or UINT64_MAX once it overflows.
        uint64_t expected = 0;
        bool overflow = false;
        for (char c : value) {
            check(c >= '0' && c <= '9');
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (__builtin_mul_overflow(expected, 10, &expected) ||
                __builtin_add_overflow(expected, digit, &expected))
                overflow = true;
        }
        check(parsed == (overflow ? UINT64_MAX : expected));
        if (CurlHeaderLine::isContentLength(name)) check(name.size() == 14);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* data = reinterpret_cast<const char*>(bytes);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') continue;
        checkLine(data + start, i + 1 - start);
        start = i + 1;
    }
    if (start < size) checkLine(data + start, size - start);
    return 0;
}

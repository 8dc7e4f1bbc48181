#include "Utf8Text.h"

#include <string.h>

namespace eurofront {

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// The length of the well-formed sequence at s, or 0.
int sequence_length(const unsigned char* s) {
    unsigned char c = s[0];
    if (c < 0x80) return 1;
    int length = in(c, 0xC2, 0xDF) ? 2 : in(c, 0xE0, 0xEF) ? 3 : in(c, 0xF0, 0xF4) ? 4 : 0;
    if (!length) return 0;
    // The second byte's range depends on the first.
    unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (!in(s[1], low, high)) return 0;
    for (int i = 2; i < length; ++i)
        if (!in(s[i], 0x80, 0xBF)) return 0;
    return length;
}

// The ASCII character of the full-width form at s (EF BC 81 - EF BD 9E),
// or 0.
char ascii_of_full_width(const unsigned char* s) {
    if (s[0] != 0xEF || (s[1] != 0xBC && s[1] != 0xBD) || !in(s[2], 0x80, 0xBF)) return 0;
    const unsigned code = 0xF000 | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return code >= 0xFF01 && code <= 0xFF5E ? static_cast<char>(code - 0xFF01 + 0x21) : 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void fold_full_width(char* text) {
    const unsigned char* in_at = reinterpret_cast<const unsigned char*>(text);
    char* out = text;
    auto digit_at = [](const unsigned char* s) {
        return is_digit(static_cast<char>(*s)) || is_digit(ascii_of_full_width(s));
    };
    while (*in_at) {
        const char c = ascii_of_full_width(in_at);
        const bool between_digits = out > text && is_digit(out[-1]) && c != 0 && digit_at(in_at + 3);
        if (c != 0 && (is_alnum(c) || (between_digits && strchr(",.:/-~", c) != nullptr))) {
            *out++ = c;
            in_at += 3;
        } else {
            *out++ = static_cast<char>(*in_at++);
        }
    }
    *out = 0;
}

void replace_false_utf8(char* text) {
    unsigned char* s = reinterpret_cast<unsigned char*>(text);
    while (*s) {
        int length = sequence_length(s);
        if (length) {
            s += length;
        } else {
            *s++ = '?';
        }
    }
}

}  // namespace eurofront

#include "Utf8Text.h"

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

}  // namespace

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

#include "Utf8.h"

namespace quorvex {
namespace base {

bool decodeUtf8Sequence(const char* text, size_t available, uint32_t& codePoint, size_t& length) {
    const uint8_t lead = static_cast<uint8_t>(text[0]);
    length = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return true;
    }
    size_t extra;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return false;  // a continuation byte, or a byte that never starts a sequence
    }
    for (; length <= extra; ++length) {
        if (length >= available) return false;
        const uint8_t next = static_cast<uint8_t>(text[length]);
        if (next < low || next > high) return false;
        low = 0x80;
        high = 0xBF;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    return true;
}

}  // namespace base
}  // namespace quorvex

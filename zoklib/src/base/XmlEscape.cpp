#include "XmlEscape.h"

#include <cstdint>

namespace quorvex {
namespace archiving {
namespace xml {
namespace {

const char kReplacement[] = "&#65533;";

// Characters that XML 1.0 can carry, as text or as a reference.
bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes the UTF-8 sequence that starts at text[i] (a byte of 0x80 or
// above). A well-formed sequence gives its code point and length; otherwise
// the result is false and length covers the maximal ill-formed part: the
// lead byte and the continuation bytes that were valid so far (at least one
// byte), as Unicode recommends for replacement.
bool decode(const std::string& text, size_t i, uint32_t& codePoint, size_t& length) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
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
        length = 1;  // a continuation byte, or a byte that never starts a sequence
        return false;
    }
    for (length = 1; length <= extra; ++length) {
        if (i + length >= text.size()) return false;
        const uint8_t next = static_cast<uint8_t>(text[i + length]);
        if (next < low || next > high) return false;
        low = 0x80;
        high = 0xBF;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    return true;
}

}  // namespace

std::string escapeXmlText(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '"':
                    result += "&quot;";
                    break;
                case '&':
                    result += "&amp;";
                    break;
                case '\'':
                    result += "&apos;";
                    break;
                case '<':
                    result += "&lt;";
                    break;
                case '>':
                    result += "&gt;";
                    break;
                default:
                    if (isXmlChar(byte))
                        result += static_cast<char>(byte);
                    else
                        result += kReplacement;
                    break;
            }
            ++i;
            continue;
        }
        uint32_t codePoint;
        size_t length;
        if (decode(text, i, codePoint, length) && isXmlChar(codePoint)) {
            result += "&#";
            result += std::to_string(codePoint);
            result += ';';
        } else {
            result += kReplacement;
        }
        i += length;
    }
    return result;
}

bool isXmlText(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        uint32_t codePoint = byte;
        size_t length = 1;
        if (byte >= 0x80 && !decode(text, i, codePoint, length)) return false;
        if (!isXmlChar(codePoint)) return false;
        i += length;
    }
    return true;
}

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex

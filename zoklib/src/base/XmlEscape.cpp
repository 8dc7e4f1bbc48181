#include "XmlEscape.h"

#include <cstdint>

namespace quorvex {
namespace archiving {
namespace xml {

std::string escapeXmlText(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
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
                    result += static_cast<char>(byte);
                    break;
            }
            ++i;
            continue;
        }
        // The lead byte says how many bytes follow; they are taken as they
        // come, without checking that they are continuation bytes.
        size_t extra;
        uint32_t codePoint;
        if ((byte & 0xF0) == 0xF0) {
            extra = 3;
            codePoint = byte & 0x07;
        } else if ((byte & 0xE0) == 0xE0) {
            extra = 2;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xC0) == 0xC0) {
            extra = 1;
            codePoint = byte & 0x1F;
        } else {
            ++i;  // a continuation byte where a character should start
            continue;
        }
        if (size - i <= extra) break;
        for (size_t k = 1; k <= extra; ++k)
            codePoint = (codePoint << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        result += "&#";
        result += std::to_string(codePoint);
        result += ';';
        i += extra + 1;
    }
    return result;
}

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex

#include "XmlEscape.h"

#include <cstdint>

#include "Utf8.h"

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
        if (base::decodeUtf8Sequence(text.data() + i, text.size() - i, codePoint, length) &&
            isXmlChar(codePoint)) {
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
        uint32_t codePoint;
        size_t length;
        if (!base::decodeUtf8Sequence(text.data() + i, text.size() - i, codePoint, length) ||
            !isXmlChar(codePoint))
            return false;
        i += length;
    }
    return true;
}

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex

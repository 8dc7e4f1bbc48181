#include "ScriptArguments.h"

#include <cstdint>
#include <cstdio>

namespace OipfJavaScript {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// count hex digits at text[at]; -1 when they are not all there.
long readHex(const std::string& text, size_t at, size_t count) {
    if (at + count > text.size()) return -1;
    long value = 0;
    for (size_t i = 0; i < count; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads the literal that opens at text[at] into out; at ends after its
// closing quote. False when it is not closed.
bool readLiteral(const std::string& text, size_t& at, std::string& out) {
    const char quote = text[at++];
    uint32_t pendingHigh = 0;
    auto flushHigh = [&] {
        if (pendingHigh) appendUtf8(out, 0xFFFD);
        pendingHigh = 0;
    };
    while (at < text.size()) {
        const char c = text[at++];
        if (c == quote) {
            flushHigh();
            return true;
        }
        if (c != '\\') {
            flushHigh();
            out += c;
            continue;
        }
        if (at >= text.size()) return false;
        const char escaped = text[at++];
        long code = -1;
        switch (escaped) {
            case 'n':
                code = '\n';
                break;
            case 't':
                code = '\t';
                break;
            case 'r':
                code = '\r';
                break;
            case 'b':
                code = '\b';
                break;
            case 'f':
                code = '\f';
                break;
            case 'v':
                code = '\v';
                break;
            case '0':
                code = 0;
                break;
            case 'x':
                code = readHex(text, at, 2);
                if (code >= 0) at += 2;
                break;
            case 'u':
                code = readHex(text, at, 4);
                if (code >= 0) at += 4;
                break;
            case '\n':
                continue;  // a line continuation adds nothing
            default:
                code = static_cast<unsigned char>(escaped);
                break;
        }
        if (code < 0) return false;
        if (code >= 0xD800 && code < 0xDC00) {
            flushHigh();
            pendingHigh = static_cast<uint32_t>(code);
            continue;
        }
        if (code >= 0xDC00 && code < 0xE000) {
            if (pendingHigh) {
                appendUtf8(out,
                           0x10000 + ((pendingHigh - 0xD800) << 10) + (static_cast<uint32_t>(code) - 0xDC00));
                pendingHigh = 0;
            } else {
                appendUtf8(out, 0xFFFD);
            }
            continue;
        }
        flushHigh();
        // \x and other single-byte escapes name code points, not bytes.
        appendUtf8(out, static_cast<uint32_t>(code));
    }
    return false;
}

// The length of the valid UTF-8 sequence at text[at], 0 when none starts there.
size_t utf8Length(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length;
    uint32_t code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code < 0xE000;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

}  // namespace

bool parseArgumentList(const std::string& text, std::vector<std::string>& values) {
    values.clear();
    if (text.size() > kMaxArgumentListBytes) return false;
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && isBlank(text[at])) ++at;
    };
    skipBlanks();
    if (at == text.size()) return true;
    for (;;) {
        if (values.size() == kMaxArgumentListItems) {
            values.clear();
            return false;
        }
        skipBlanks();
        std::string item;
        if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
            if (!readLiteral(text, at, item)) {
                values.clear();
                return false;
            }
            skipBlanks();
        } else {
            const size_t start = at;
            while (at < text.size() && text[at] != ',') ++at;
            size_t end = at;
            while (end > start && isBlank(text[end - 1])) --end;
            item = text.substr(start, end - start);
            if (item.empty()) {
                values.clear();
                return false;
            }
        }
        values.push_back(item);
        if (at == text.size()) return true;
        if (text[at] != ',') {
            values.clear();
            return false;
        }
        ++at;
    }
}

std::string scriptStringLiteral(const std::string& text) {
    std::string out = "\"";
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8Length(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

bool isScriptIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

}  // namespace OipfJavaScript

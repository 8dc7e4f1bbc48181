#include "JsonLexer.h"

#include "Variant.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace quorvex {
namespace base {

namespace {

int hexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Number-state transitions of the JSON number grammar; -1 where the
// character does not continue the number.
int nextNumberState(int state, int c) {
    const bool digit = c >= '0' && c <= '9';
    const bool exponent = c == 'e' || c == 'E';
    switch (state) {
        case 0:
            if (c == '-') return 1;
            [[fallthrough]];
        case 1:
            if (c == '0') return 2;
            return digit ? 3 : -1;
        case 2:
            return c == '.' ? 4 : exponent ? 6 : -1;
        case 3:
            return c == '.' ? 4 : digit ? 3 : exponent ? 6 : -1;
        case 4:
            return digit ? 5 : -1;
        case 5:
            return digit ? 5 : exponent ? 6 : -1;
        case 6:
            return c == '+' || c == '-' ? 7 : digit ? 8 : -1;
        case 7:
        case 8:
            return digit ? 8 : -1;
    }
    return -1;
}

bool isNumberEndState(int state) {
    return state == 2 || state == 3 || state == 5 || state == 8;
}

// A signed 64-bit decimal integer (optional sign, digits) from [p, end);
// fails on no digits or overflow. `p` moves past what was read.
bool readInt64(const char*& p, const char* end, int64_t& value) {
    const char* start = p;
    if (p < end && *p == '+') {
        ++start;
        if (start < end && *start == '-') return false;
    }
    const auto result = std::from_chars(start, end, value);
    if (result.ec != std::errc()) return false;
    p = result.ptr;
    return true;
}

// The exponent form of an exact integer: after the integer m, zeros of a
// fraction may follow, then an exponent that must use up the text.
bool readExactExponentForm(const char* p, const char* end, int64_t& m) {
    if (p == end) return false;
    char c = *p++;
    if (c == '.') {
        do {
            // Running off the end while taking the fraction fails the reading.
            if (p == end) return false;
            c = *p++;
        } while (c == '0');
    }
    if (c != 'e' && c != 'E') return false;
    int64_t exponent;
    if (!readInt64(p, end, exponent) || p != end) return false;
    // Zero stays zero whatever the exponent; this also keeps huge exponents
    // from looping.
    if (m == 0) return true;
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10;
    for (; exponent > 0; --exponent) {
        if (m > kLimit || m < -kLimit) return false;
        m *= 10;
    }
    for (; exponent < 0; ++exponent) {
        if (m % 10 != 0) return false;
        m /= 10;
    }
    return true;
}

}  // namespace

bool JsonLexer::readLiteral(const char* word) {
    for (; *word; ++word) {
        if (take() != *word) return false;
    }
    return true;
}

bool JsonLexer::readNumber(std::string& text) {
    int state = 0;
    for (;;) {
        const int c = peek();
        const int next = c == EOF ? -1 : nextNumberState(state, c);
        if (next < 0) return isNumberEndState(state);
        text += static_cast<char>(c);
        m_buffer.sbumpc();
        state = next;
    }
}

bool JsonLexer::readHexUnit(uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(take());
        if (digit < 0) return false;
        unit = unit << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// After "\u": one code unit, or a surrogate pair, appended as UTF-8.
bool JsonLexer::readUnicodeEscape(std::string& out) {
    uint32_t unit;
    if (!readHexUnit(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t low;
        if (take() != '\\' || take() != 'u' || !readHexUnit(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit == 0xFFFE) {
        // The byte-order mark of the other byte order is dropped.
        return true;
    }
    appendUtf8(out, unit);
    return true;
}

bool JsonLexer::readString(std::string& out) {
    // Plain bytes gather in a run on the stack: stores into it cannot
    // alias the stream buffer's pointers, which then stay in registers.
    char run[128];
    size_t length = 0;
    for (;;) {
        int c = take();
        if (c != '"' && c != '\\' && c != EOF) {
            run[length++] = static_cast<char>(c);
            if (length == sizeof run) {
                out.append(run, length);
                length = 0;
            }
            continue;
        }
        out.append(run, length);
        length = 0;
        if (c == '"') return true;
        if (c == EOF) return false;
        c = take();
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += static_cast<char>(c);
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                if (!readUnicodeEscape(out)) return false;
                break;
            default:
                return false;
        }
    }
}

void JsonLexer::numberToVariant(const std::string& text, Variant& result) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin;
    int64_t integer;
    if (readInt64(p, end, integer)) {
        if (p == end || readExactExponentForm(p, end, integer)) {
            result = Variant(integer);
            return;
        }
    }
    double value;
    const char* stop;
    if (readCDouble(text.c_str(), value, &stop) && stop == end) result = Variant(value);
}

}  // namespace base
}  // namespace quorvex

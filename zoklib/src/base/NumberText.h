#ifndef QUORVEX_BASE_NUMBERTEXT_H
#define QUORVEX_BASE_NUMBERTEXT_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace base {

// Decimal digits, no sign, separators or fill ("0" for zero), whatever the
// process locale.
std::string toString(uint32_t value);
std::string toString(uint64_t value);

// The unsigned number at the start of the text, after blanks, with the base
// taken from its prefix ("0x" hexadecimal, "0" octal, else decimal); what
// follows it is ignored. 0 when the text starts with no number or with a
// minus sign; numbers beyond 32 bits give 4294967295.
uint32_t fromString(const std::string& text);

// The blanks of the classic "C" locale: space, tab, line feed, vertical tab,
// form feed and carriage return.
inline bool isCBlank(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// strtod in the "C" locale: reads a double from the start of `text` and
// fails when no number is there or its magnitude exceeds the double range.
// Tiny magnitudes read as 0 or subnormals. On success *end (if given)
// points after the number.
bool readCDouble(const char* text, double& result, const char** end = nullptr);

}  // namespace base
}  // namespace quorvex

#endif

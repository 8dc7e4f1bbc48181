#ifndef QUORVEX_BASE_STRINGFORMATTER_H
#define QUORVEX_BASE_STRINGFORMATTER_H

#include <cstdarg>
#include <string>

namespace quorvex {
namespace base {

// printf-style formatting into strings, and the indentation of multi-line
// log text for the console.
class StringFormatter {
public:
    // Formats into a stack buffer; only texts longer than 255 characters
    // take a heap buffer and a second pass. The result ends at the first zero
    // byte of the formatted text; an output error gives the empty string.
    static std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Every line after the first is indented by one tab, and the result ends
    // with exactly one newline.
    static std::string indentLines(const std::string& text);
};

}  // namespace base
}  // namespace quorvex

#endif

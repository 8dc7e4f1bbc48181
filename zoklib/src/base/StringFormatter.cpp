#include "StringFormatter.h"

#include <cstdio>
#include <vector>

namespace quorvex {
namespace base {

std::string StringFormatter::vformat(const char* format, va_list args) {
    char stackBuffer[256];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (n < static_cast<int>(sizeof stackBuffer)) return std::string(stackBuffer);

    std::vector<char> heapBuffer(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    n = std::vsnprintf(heapBuffer.data(), heapBuffer.size(), format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    return std::string(heapBuffer.data());
}

std::string StringFormatter::format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = vformat(format, args);
    va_end(args);
    return result;
}

std::string StringFormatter::indentLines(const std::string& text) {
    std::string result;
    result.reserve(text.size() + 1);
    // Walked as zero-terminated text, as the console receives it.
    for (const char* p = text.c_str(); *p; ++p) {
        if (*p == '\n') {
            if (p[1] == '\0') break;
            result += "\n\t";
        } else {
            result += *p;
        }
    }
    result += '\n';
    return result;
}

}  // namespace base
}  // namespace quorvex

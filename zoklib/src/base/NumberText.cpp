#include "NumberText.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorvex {
namespace base {

namespace {

template <typename T>
std::string unsignedText(T value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

locale_t classicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string toString(uint32_t value) {
    return unsignedText(value);
}
std::string toString(uint64_t value) {
    return unsignedText(value);
}

uint32_t fromString(const std::string& text) {
    const char* p = text.c_str();
    while (isCBlank(static_cast<unsigned char>(*p))) ++p;
    if (*p == '-') return 0;
    const unsigned long long value = strtoull_l(p, nullptr, 0, classicLocale());
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

bool readCDouble(const char* text, double& result, const char** end) {
    char* stop = nullptr;
    const double value = strtod_l(text, &stop, classicLocale());
    if (stop == text || std::isinf(value)) return false;
    result = value;
    if (end) *end = stop;
    return true;
}

}  // namespace base
}  // namespace quorvex

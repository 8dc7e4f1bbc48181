#include "ConfigText.h"

#include <charconv>
#include <locale>
#include <sstream>

#include "NumberText.h"

namespace quorvex {
namespace config {

uint64_t parseUInt64(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && base::isCBlank(static_cast<unsigned char>(*p))) ++p;
    uint64_t value = 0;
    const auto result = std::from_chars(p, end, value);
    return result.ec == std::errc() ? value : 0;
}

bool parseBool(const std::string& text) {
    std::istringstream alphabetic(text);
    alphabetic.imbue(std::locale::classic());
    bool word = false;
    alphabetic >> std::boolalpha >> word;

    std::istringstream numeric(text);
    numeric.imbue(std::locale::classic());
    bool number = false;
    numeric >> number;
    return word || number;
}

}  // namespace config
}  // namespace quorvex

#include "CacheKey.h"

#include <cctype>
#include <climits>

namespace quorvex {
namespace application {
namespace velmar {

CacheKey CacheKey::parse(const std::string& text) {
    CacheKey key;
    if (text.size() > 2 && text.front() == '"' && text.back() == '"') {
        key.text = text.substr(1, text.size() - 2);
    } else if (text.compare(0, 2, "0x") == 0) {
        for (size_t i = 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
            const unsigned digit =
                std::isdigit(static_cast<unsigned char>(text[i]))
                    ? unsigned(text[i] - '0')
                    : unsigned(std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10);
            if (key.address > (UINTPTR_MAX >> 4)) {
                key.address = UINTPTR_MAX;
                break;
            }
            key.address = (key.address << 4) | digit;
        }
    } else if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        long long position = 0;
        for (size_t i = 0; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            position = position * 10 + (text[i] - '0');
            if (position > INT_MAX) {
                position = INT_MAX;
                break;
            }
        }
        key.position = static_cast<int>(position);
    } else {
        key.text = text;
    }
    return key;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#include "StringTokenizer.h"

namespace quorvex {
namespace base {

std::string StringTokenizer::trim(const std::string& text, const std::string& characters) {
    const size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

void StringTokenizer::tokenize(const std::string& text, std::vector<std::string>& tokens,
                               const std::string& delimiters) {
    size_t start = text.find_first_not_of(delimiters);
    size_t end = text.find_first_of(delimiters, start);
    while (start != std::string::npos) {
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = text.find_first_not_of(delimiters, end);
        end = text.find_first_of(delimiters, start);
    }
}

}  // namespace base
}  // namespace quorvex

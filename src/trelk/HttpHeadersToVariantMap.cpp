#include "HttpHeadersToVariantMap.h"

namespace quorvex {
namespace trelk {
namespace {

const char kSpace[] = " \t\r\n";

}  // namespace

std::vector<std::string> splitHeaderLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = text.find_first_not_of(kSpace);
    while (start != std::string::npos) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(kSpace, end);
    }
    return lines;
}

std::string trimWhitespace(const std::string& text) {
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

base::Variant::StringMap HttpHeadersToVariantMap::parse(const std::string& text) {
    base::Variant::StringMap headers;
    for (const std::string& line : splitHeaderLines(text)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        headers[trimWhitespace(line.substr(0, colon))] =
            base::Variant(trimWhitespace(line.substr(colon + 1)));
    }
    return headers;
}

}  // namespace trelk
}  // namespace quorvex

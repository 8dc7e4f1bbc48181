// Feeds arbitrary header text to the response-header map of peer answers:
// every line ends before a CR LF and starts with no blank, every name and
// value is trimmed, and there are no more entries than lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HttpHeadersToVariantMap.h"

namespace {

bool trimmed(const std::string& text) {
    static const char kSpace[] = " \t\r\n";
    return text.empty() || (text.find_first_of(kSpace) != 0 && text.find_last_of(kSpace) != text.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvex::trelk;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = splitHeaderLines(text);
    for (const std::string& line : lines)
        if (line.find("\r\n") != std::string::npos || line.empty() || !trimmed(line.substr(0, 1))) abort();
    const quorvex::base::Variant::StringMap headers = HttpHeadersToVariantMap().parse(text);
    if (headers.size() > lines.size()) abort();
    for (const auto& header : headers) {
        if (!trimmed(header.first) || header.second.type() != quorvex::base::Variant::Type::String ||
            !trimmed(header.second.string()))
            abort();
    }
    return 0;
}

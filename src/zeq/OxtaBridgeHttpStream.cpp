#include "OxtaBridgeHttpStream.h"

namespace quorvex {
namespace zeq {

OxtaBridgeHttpStream::OxtaBridgeHttpStream(const std::string& text) {
    size_t position = 0;
    while (position < text.size()) {
        const size_t colon = text.find(':', position);
        if (colon == std::string::npos) break;
        const std::string name = text.substr(position, colon - position);
        size_t valueStart = colon + 1;
        while (valueStart < text.size() && text[valueStart] == ' ') ++valueStart;
        const size_t end = text.find('\r', valueStart);
        m_headers[name].push_back(text.substr(valueStart, end == std::string::npos ? end : end - valueStart));
        if (end == std::string::npos) break;
        // The character after the carriage return goes whatever it is.
        position = end + 2;
    }
}

std::vector<std::string> OxtaBridgeHttpStream::getResponseHeader(const std::string& name) {
    const auto found = m_headers.find(name);
    return found == m_headers.end() ? std::vector<std::string>() : found->second;
}

ZVErr OxtaBridgeHttpStream::getError() {
    return ZVErr();
}

}  // namespace zeq
}  // namespace quorvex

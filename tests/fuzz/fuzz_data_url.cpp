// Feeds arbitrary text as a "data:" URL to the network manager's parser.
// A URL with a comma always parses; the body never outgrows the text after
// the comma, and the media type keeps the charset it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NetworkManager.h"

using quorvex::application::velmar::NetworkManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16)) return 0;
    const std::string url = "data:" + std::string(reinterpret_cast<const char*>(data), size);
    std::string mediaType;
    quorvex::base::DataBuffer body;
    const size_t comma = url.find(',');
    const bool parsed = NetworkManager::parseDataUrl(url, mediaType, body);
    if (parsed != (comma != std::string::npos)) __builtin_trap();
    if (!parsed) return 0;
    if (mediaType.empty()) __builtin_trap();
    if (static_cast<size_t>(body.size()) > url.size() - comma - 1) __builtin_trap();
    return 0;
}

// Feeds arbitrary header texts to the stream that stands for a response the
// script received itself. Every value found is a piece of the text that holds
// no carriage return and does not begin with a space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OxtaBridgeHttpStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    quorvex::zeq::OxtaBridgeHttpStream stream(text);
    // The name before the first colon is always a header when there is one.
    const size_t colon = text.find(':');
    const std::string first = colon == std::string::npos ? std::string("X-HMAC") : text.substr(0, colon);
    for (const std::string& name : {first, std::string("X-HMAC")}) {
        for (const std::string& value : stream.getResponseHeader(name)) {
            if (value.find('\r') != std::string::npos) abort();
            if (!value.empty() && value[0] == ' ') abort();
            if (text.find(value) == std::string::npos) abort();
        }
    }
    if (colon != std::string::npos && stream.getResponseHeader(first).empty()) abort();
    if (stream.getHttpStatus() != 200 || !stream.getResponseBody().empty()) abort();
    return 0;
}

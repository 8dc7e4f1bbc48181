// Follows arbitrary "Location" texts: the first line is the request URL,
// the rest the Location. A target that is accepted is always a plain http
// URL whose host decodes to a usable name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HttpResponseChecks.h"

using namespace quorvex::ase;
using quorvex::net::AseUrl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const AseUrl base(input.substr(0, newline));
    const std::string location = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    std::string host;
    if (decodeUrlHost(location, host)) {
        if (host.empty()) abort();
        for (unsigned char c : host)
            if (c <= 0x20 || c == 0x7F) abort();
    }
    AseUrl target;
    if (resolveRedirectLocation(base, location, target)) {
        if (!target.isValid() || target.getScheme() != "http") abort();
        if (!decodeUrlHost(target.getHost(), host)) abort();
        for (unsigned char c : target.str())
            if (c < 0x20 || c == 0x7F) abort();
    }
    return 0;
}

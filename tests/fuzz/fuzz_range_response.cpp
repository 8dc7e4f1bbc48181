// Checks a server's Content-Range and X-TCP-Info texts: the first line is
// the Content-Range, the rest the X-TCP-Info. Whatever the texts, an
// accepted 206 names exactly the requested bytes, and the kept X-TCP-Info is
// short and free of control bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HttpAttemptRecord.h"
#include "HttpResponseChecks.h"

using namespace quorvex::ase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string contentRange = input.substr(0, newline);
    const std::string tcpInfo = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    int64_t first = 0, last = 0, total = 0;
    if (parseContentRange(contentRange, first, last, total)) {
        if (first < 0 || last < first || (total != -1 && total <= last)) abort();
        const ByteRange closed{first, last};
        if (!acceptsRangeResponse(206, closed, contentRange, last - first + 1)) abort();
        if (acceptsRangeResponse(206, ByteRange{first + 1, last + 1}, contentRange, -1)) abort();
        if (!acceptsRangeResponse(206, ByteRange{first, -1}, contentRange, -1)) abort();
        if (last > first && acceptsRangeResponse(206, ByteRange{first, last - 1}, contentRange, -1)) abort();
    } else if (acceptsRangeResponse(206, ByteRange{0, 9}, contentRange, 10)) {
        abort();
    }

    const std::string kept = sanitizeTcpInfo(tcpInfo);
    if (kept.size() > 1024 || kept.size() > tcpInfo.size()) abort();
    for (unsigned char c : kept)
        if (c < 0x20 || c == 0x7F) abort();
    return 0;
}

// Feeds arbitrary bytes to the download report's readers of outside text:
// the configured list of server TCP value names and the servers' own
// "name=number;" texts. The input is split at its first NUL byte into the
// name list and the server text.
#include "DownloadReporter.h"

#include <cstddef>
#include <cstdint>
#include <string>

using quorvex::zoklog::DownloadReporter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string fields = input.substr(0, split);
    const std::string text = split == std::string::npos ? input : input.substr(split + 1);

    DownloadReporter reporter(nullptr, 0);
    reporter.setParameters(false, 250, 500, fields);
    const std::vector<int64_t> values = reporter.parseServerTcpInfo(text);
    // One value per configured name, or none at all.
    size_t names = 0;
    for (size_t at = 0; at <= fields.size();) {
        size_t end = fields.find(',', at);
        if (end == std::string::npos) end = fields.size();
        if (fields.find_first_not_of(" \t\r\n", at) < end) ++names;
        at = end + 1;
    }
    if (!values.empty() && values.size() != names) __builtin_trap();
    if (names == 0 && !values.empty()) __builtin_trap();
    return 0;
}

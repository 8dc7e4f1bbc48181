// Feeds arbitrary texts to the UPnP core's URI functions: splitting (the
// parts lie inside the text), unescaping, dot removal, and resolution of
// the second line against the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Uri.h"

using namespace quorvex::upnp;

namespace {

bool inside(const token& t, const char* text, size_t size) {
    return t.size == 0 || (t.buff >= text && t.buff + t.size <= text + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Not zero-terminated: every scan must keep to the length.
    std::vector<char> bytes(text.begin(), text.end());
    uri_type out;
    if (parse_uri(bytes.data(), bytes.size(), &out) == 1) {
        if (!inside(out.scheme, bytes.data(), bytes.size()) ||
            !inside(out.pathquery, bytes.data(), bytes.size()) ||
            !inside(out.fragment, bytes.data(), bytes.size()) ||
            !inside(out.hostport.text, bytes.data(), bytes.size()))
            __builtin_trap();
    }
    std::string copy = text + '\0';
    parse_uri_and_unescape(&copy[0], text.size(), &out);
    std::string dots = text + '\0';
    remove_dots(&dots[0], text.size());
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) {
        const std::string base = text.substr(0, newline);
        const std::string rel = text.substr(newline + 1);
        free(resolve_rel_url(base.c_str(), rel.c_str()));
    }
    return 0;
}

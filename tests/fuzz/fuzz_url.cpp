// Parses arbitrary text as URLs: the first line is the base, the rest the
// reference. Exercises every reader, resolution, comparison and editing.
#include "AseUrl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using quorvex::net::AseUrl;

namespace {

void readAll(const AseUrl& url) {
    url.getScheme();
    url.getAuthority();
    url.getUserInfo();
    url.getHost();
    url.getPortString();
    url.getPath();
    url.getQuery();
    url.getFragment();
    url.getHierPart();
    url.isHttps();
    url.sameHostAndPort("h", 80);
    if (!url.isValid() && !url.str().empty()) abort();
    // Every component lies inside the text.
    if (url.getPath().size() > url.str().size() || url.getHost().size() > url.str().size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const AseUrl base(text.substr(0, newline));
    AseUrl reference(newline == std::string::npos ? std::string() : text.substr(newline + 1));
    readAll(base);
    readAll(reference);

    if (base < base || reference < reference) abort();
    if (base < reference && reference < base) abort();
    (void)(base == reference);
    (void)(base != reference.str());
    (void)base.sameOrigin(reference);

    AseUrl resolved = reference;
    resolved.resolve(base);
    readAll(resolved);

    AseUrl edited = base;
    edited.setPath(reference.getPath());
    readAll(edited);
    edited.setScheme(reference.getScheme());
    edited.normalizePath();
    readAll(edited);

    AseUrl::removeDotSegments(text);
    AseUrl::mergePaths(base.getPath(), reference.getPath());
    return 0;
}

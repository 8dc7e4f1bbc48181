// Feeds arbitrary text to the UI engine's location handling: normalising a
// location, resolving it against another and parsing an inspection key.
// None may fail, loop or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CacheKey.h"
#include "VelmarApplication.h"

using quorvex::application::velmar::CacheKey;
using quorvex::application::velmar::VelmarApplication;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string normal = VelmarApplication::normalizeUrl(text);
    // Normalising never grows a location by more than its delimiters.
    if (normal.size() > text.size() + 4) __builtin_trap();
    VelmarApplication::normalizeUrl(normal);
    const size_t split = text.find('\n');
    if (split != std::string::npos)
        VelmarApplication::resolveUrl(text.substr(split + 1), text.substr(0, split));
    const CacheKey key = CacheKey::parse(text);
    if (key.text.size() > text.size()) __builtin_trap();
    const std::string literal = VelmarApplication::scriptStringLiteral(text);
    if (literal.find("</") != std::string::npos) __builtin_trap();
    return 0;
}

// Feeds arbitrary bytes to the query-string reader, and its keys and values
// to the text conversions of Variant.
#include "Variant.h"

#include <cstddef>
#include <cstdint>
#include <string>

using quorvex::base::Variant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool decode : {false, true}) {
        const Variant::StringMap pairs = Variant::fromQueryString(text, decode);
        size_t pieces = 1;
        for (char c : text) {
            if (c == '\0') break;
            pieces += c == '&';
        }
        if (pairs.size() > pieces) __builtin_trap();
        for (const auto& pair : pairs) {
            if (pair.second.type() != Variant::Type::String) __builtin_trap();
            // Splitting and decoding never make a text longer.
            if (pair.first.size() + pair.second.string().size() > text.size()) __builtin_trap();
        }
    }
    const Variant value(text);
    for (Variant::Type type : {Variant::Type::Integer, Variant::Type::Double, Variant::Type::Boolean}) {
        const Variant converted = value.convert(type);
        if (!converted.isNull() && converted.type() != type) __builtin_trap();
    }
    return 0;
}

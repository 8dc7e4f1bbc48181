// Feeds arbitrary documents to the XML-to-Variant converter of peer bodies.
// A parse yields nothing or one entry; every value in it is a map or a
// string, nested no deeper than the converter's limit; and the same bytes
// parsed again on the same converter give the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "XmlToVariantMap.h"

namespace {

using quorvex::base::Variant;
using quorvex::trelk::XmlToVariantMap;

void check(const Variant::StringMap& map, size_t depth) {
    if (depth > XmlToVariantMap::kMaxDepth) abort();
    for (const auto& entry : map) {
        if (entry.first == "_value") {
            if (entry.second.type() == Variant::Type::String) {
                if (entry.second.string().empty()) abort();
                continue;
            }
        }
        if (entry.second.type() != Variant::Type::StringMap) abort();
        check(entry.second.map(), depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static XmlToVariantMap converter;
    const std::string document(reinterpret_cast<const char*>(data), size);
    const Variant::StringMap first = converter.parse(document);
    if (first.size() > 1) abort();
    check(first, 0);
    if (!(Variant(converter.parse(document)) == Variant(first))) abort();
    return 0;
}

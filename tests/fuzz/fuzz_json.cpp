// Feeds arbitrary bytes to both JSON readers and checks that they agree
// and that what they accept survives the writers: JsonValue's printed text
// reads back to an equal tree, and JSONFormatter's text of the Variant is
// valid JSON.
#include "JSONFormatter.h"
#include "JsonValue.h"
#include "Variant.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using quorvex::base::JSONFormatter;
using quorvex::base::JsonValue;
using quorvex::base::Variant;

namespace {

JsonValue parseWhole(const std::string& text) {
    std::istringstream in(text);
    JsonValue value(JsonValue::JsonNull);
    value.parse(in);
    // The writers' texts hold one value and nothing after it.
    if (in.peek() != std::char_traits<char>::eof()) __builtin_trap();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    JsonValue json(JsonValue::JsonNull);
    json.parse(text);
    if (json.isValid() && json.type() != JsonValue::JsonNull) {
        if (!(parseWhole(json.toString()) == json)) __builtin_trap();
        if (!(json.clone() == json)) __builtin_trap();
    }

    std::istringstream in(text);
    const Variant value = Variant::fromJSON(in);
    // fromJSON reads in one pass of its own and must give what converting
    // the tree gives.
    Variant converted;
    json.toVariant(converted);
    if (!(converted == value)) __builtin_trap();
    const Variant copy = value;
    for (uint32_t flags : {0u, 2u}) {
        if (!parseWhole(JSONFormatter(flags).format(copy)).isValid()) __builtin_trap();
    }
    return 0;
}

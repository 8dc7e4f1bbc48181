// Feeds arbitrary text to the colour parser that scripts and the console
// reach: it must neither fail nor read past the text, and the same text
// always gives the same colour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Rect.h"

using quorvex::application::velmar::Color;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Color first = Color::fromString(text);
    if (!(Color::fromString(text) == first)) __builtin_trap();
    // A name is looked up whole: text after a NUL never matches one.
    Color::fromString("#" + text);
    return 0;
}

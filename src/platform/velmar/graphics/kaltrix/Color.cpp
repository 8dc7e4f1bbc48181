#include <cstdio>
#include <cstring>

#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {
struct NamedColor {
    const char* name;
    const char* hex;
};
// Looked up in this order.
const NamedColor kNamedColors[] = {
    {"maroon", "#800000"}, {"red", "#ff0000"},    {"orange", "#ffa500"},  {"yellow", "#ffff00"},
    {"olive", "#808000"},  {"purple", "#800080"}, {"fuchsia", "#ff00ff"}, {"white", "#ffffff"},
    {"lime", "#00ff00"},   {"green", "#008000"},  {"navy", "#000080"},    {"blue", "#0000ff"},
    {"aqua", "#00ffff"},   {"teal", "#008080"},   {"black", "#000000"},   {"silver", "#c0c0c0"},
    {"gray", "#808080"},
};
// The debug outline cycle: the first nine names.
constexpr int kDebugCycle = 9;
}  // namespace

Color Color::nextDebugColor(int& index) {
    index = (index + 1) % kDebugCycle;
    return fromString(kNamedColors[index].name);
}

Color Color::fromString(const std::string& text) {
    std::string hex = text;
    if (hex.compare(0, 1, "#") != 0) {
        hex = "#ffffffff";
        for (const NamedColor& named : kNamedColors)
            if (text == named.name) {
                hex = named.hex;
                break;
            }
    }
    const char* digits = hex.c_str() + 1;
    unsigned r = 0, g = 0, b = 0, a = 255;
    int read = std::sscanf(digits, "%02x%02x%02x%02x", &r, &g, &b, &a);
    if (read > 2) return Color{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    read = std::sscanf(digits, "%01x%01x%01x%01x", &r, &g, &b, &a);
    if (read > 2)
        return Color{uint8_t(r * 17), uint8_t(g * 17), uint8_t(b * 17), uint8_t(read == 4 ? a * 17 : a)};
    return Color{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

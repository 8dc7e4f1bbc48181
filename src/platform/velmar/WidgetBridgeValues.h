#ifndef QUORVEX_VELMAR_WIDGETBRIDGEVALUES_H
#define QUORVEX_VELMAR_WIDGETBRIDGEVALUES_H

#include <cstdint>
#include <memory>
#include <string>

#include "Rect.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class Style;

// The script forms of the widget object's shared vocabularies: colours,
// alignment and layout words, padding and the text style map. Values that
// do not convert never fail: each falls back to its stated default.
class WidgetBridgeValues {
public:
    struct Padding {
        int16_t top = 0;
        int16_t left = 0;
        int16_t bottom = 0;
        int16_t right = 0;
        int16_t wrap = 0;
    };

    // Null: transparent black. A map: "r", "g", "b" (default 0) and "a"
    // (default 255), low 8 bits each. Anything else as text: a colour name
    // or "#rgb", "#rgba", "#rrggbb", "#rrggbbaa".
    static Color color(const base::Variant& value);
    // {"r", "g", "b", "a"}.
    static base::Variant colorValue(const Color& color);

    // An array of alignment words; anything else, or no known word, is
    // left (2).
    static uint8_t alignment(const base::Variant& value);
    // The words of the set bits: right, left, top, bottom,
    // center-horizontal, center-vertical.
    static base::Variant alignmentWords(uint8_t bits);

    // "horizontal"/"h" 1, "wrapping" 2, "vertical"/"v" 3, else 0.
    static uint8_t layoutKind(const std::string& word);
    // The word of 1 to 3; empty for 0.
    static std::string layoutWord(uint8_t kind);

    // A number for all five, a text of up to five integers (top, left,
    // bottom, right, wrap), a map by side; anything else all 0.
    static Padding padding(const base::Variant& value);

    // A new style from a fresh style's defaults with every key of the map
    // applied, present or not.
    static std::shared_ptr<Style> textStyle(const base::Variant& value);
    static base::Variant textStyleValue(const Style& style);

    // A string as it is; anything else in its text form.
    static std::string text(const base::Variant& value);
    // The member of a map; null when the value is no map or has no such
    // member, *present (when given) telling the two apart.
    static const base::Variant& member(const base::Variant& map, const char* key, bool* present = nullptr);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif

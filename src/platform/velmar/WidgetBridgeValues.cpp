#include "WidgetBridgeValues.h"

#include <cstdlib>
#include <sstream>

#include "Style.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

namespace {

struct Word {
    const char* word;
    int32_t value;
};

// Writing: each word adds its bits.
const Word kAlignmentInput[] = {
    {"right", 0x04},           {"top", 0x10},    {"bottom", 0x20},      {"center-horizontal", 0x08},
    {"center-vertical", 0x40}, {"center", 0x48}, {"center-both", 0x48},
};
// Reading: the words of the set bits, in this order.
const Word kAlignmentOutput[] = {
    {"right", 0x04},           {"left", 0x02}, {"top", 0x10}, {"bottom", 0x20}, {"center-horizontal", 0x08},
    {"center-vertical", 0x40},
};
const char* const kTruncationWords[] = {"none", "start", "middle", "end"};
const char* const kEdgeEffectWords[] = {"none", "depressed", "raised", "outline"};

int32_t lookup(const Word* table, size_t count, const std::string& word, int32_t otherwise) {
    for (size_t i = 0; i < count; ++i)
        if (word == table[i].word) return table[i].value;
    return otherwise;
}

// A text taken as it is, anything else converted; empty without a text form.
int32_t integer(const Variant& value, int32_t otherwise) {
    return value.integerValue(nullptr, otherwise);
}
bool flag(const Variant& value, bool otherwise = false) {
    return value.boolValue(nullptr, otherwise);
}

int32_t truncationPosition(const std::string& word) {
    static const Word words[] = {{"", 0},       {"none", 0},   {"left", 1},  {"start", 1},
                                 {"center", 2}, {"middle", 2}, {"right", 3}, {"end", 3}};
    return lookup(words, sizeof words / sizeof *words, word, 0);
}
int32_t edgeEffectType(const std::string& word) {
    static const Word words[] = {{"", 0},          {"none", 0},   {"normal", 0},
                                 {"depressed", 1}, {"raised", 2}, {"outline", 3}};
    return lookup(words, sizeof words / sizeof *words, word, 0);
}

const char* word(const char* const* words, int32_t index) {
    return index >= 0 && index < 4 ? words[index] : words[0];
}

}  // namespace

std::string WidgetBridgeValues::text(const Variant& value) {
    return value.type() == Variant::Type::String ? value.string() : value.stringValue();
}

const Variant& WidgetBridgeValues::member(const Variant& map, const char* key, bool* present) {
    if (map.type() == Variant::Type::StringMap) {
        const auto found = map.map().find(key);
        if (found != map.map().end()) {
            if (present) *present = true;
            return found->second;
        }
    }
    if (present) *present = false;
    return Variant::sharedNull();
}

Color WidgetBridgeValues::color(const Variant& value) {
    if (value.isNull()) return Color{0, 0, 0, 0};
    if (value.type() == Variant::Type::StringMap) {
        auto channel = [&value](const char* key, int32_t otherwise) {
            const Variant& entry = WidgetBridgeValues::member(value, key);
            return static_cast<uint8_t>(entry.isNull() ? otherwise : integer(entry, otherwise));
        };
        return Color{channel("r", 0), channel("g", 0), channel("b", 0), channel("a", 255)};
    }
    return Color::fromString(WidgetBridgeValues::text(value));
}

Variant WidgetBridgeValues::colorValue(const Color& color) {
    Variant map;
    map["r"] = static_cast<int>(color.r);
    map["g"] = static_cast<int>(color.g);
    map["b"] = static_cast<int>(color.b);
    map["a"] = static_cast<int>(color.a);
    return map;
}

uint8_t WidgetBridgeValues::alignment(const Variant& value) {
    int32_t bits = 0;
    if (value.type() == Variant::Type::Array)
        for (const Variant& element : value.array())
            bits |= lookup(kAlignmentInput, sizeof kAlignmentInput / sizeof *kAlignmentInput,
                           WidgetBridgeValues::text(element), 0);
    return static_cast<uint8_t>(bits ? bits : 0x02);
}

Variant WidgetBridgeValues::alignmentWords(uint8_t bits) {
    Variant::Array words;
    for (const Word& entry : kAlignmentOutput)
        if (bits & entry.value) words.emplace_back(entry.word);
    return Variant(std::move(words));
}

uint8_t WidgetBridgeValues::layoutKind(const std::string& word) {
    static const Word words[] = {{"horizontal", 1}, {"h", 1}, {"wrapping", 2}, {"vertical", 3}, {"v", 3}};
    return static_cast<uint8_t>(lookup(words, sizeof words / sizeof *words, word, 0));
}

std::string WidgetBridgeValues::layoutWord(uint8_t kind) {
    switch (kind) {
        case 1:
            return "horizontal";
        case 2:
            return "wrapping";
        case 3:
            return "vertical";
        default:
            return std::string();
    }
}

WidgetBridgeValues::Padding WidgetBridgeValues::padding(const Variant& value) {
    int32_t sides[5] = {0, 0, 0, 0, 0};
    switch (value.type()) {
        case Variant::Type::Integer:
        case Variant::Type::Double: {
            const int32_t all = value.integerValue();
            for (int32_t& side : sides) side = all;
            break;
        }
        case Variant::Type::String: {
            // Up to five decimal integers between blanks; a word without
            // leading digits counts 0.
            std::istringstream in(value.string());
            std::string item;
            for (int32_t& side : sides) {
                if (!(in >> item)) break;
                side = static_cast<int32_t>(std::strtol(item.c_str(), nullptr, 10));
            }
            break;
        }
        case Variant::Type::StringMap: {
            const char* const keys[] = {"top", "left", "bottom", "right", "wrap"};
            for (int i = 0; i < 5; ++i) sides[i] = integer(WidgetBridgeValues::member(value, keys[i]), 0);
            break;
        }
        default:
            break;
    }
    return Padding{int16_t(sides[0]), int16_t(sides[1]), int16_t(sides[2]), int16_t(sides[3]),
                   int16_t(sides[4])};
}

std::shared_ptr<Style> WidgetBridgeValues::textStyle(const Variant& value) {
    auto style = std::make_shared<Style>();
    const std::string family = WidgetBridgeValues::text(WidgetBridgeValues::member(value, "family"));
    style->setFamily(family.empty() ? "Arial_for_Quorvex" : family);
    style->setLineHeight(integer(WidgetBridgeValues::member(value, "lineHeight"), 0));
    const int32_t size = integer(WidgetBridgeValues::member(value, "size"), 0);
    if (size != 0) style->setSize(Style::clampSize(size));
    const std::string weight = WidgetBridgeValues::text(WidgetBridgeValues::member(value, "weight"));
    style->setWeight(weight == "normal" || weight == "plain" ? 0 : 1);
    const std::string variant = WidgetBridgeValues::text(WidgetBridgeValues::member(value, "variant"));
    style->setVariant(variant == "italic" || variant == "oblique" ? 1 : 0);

    style->align = alignment(WidgetBridgeValues::member(value, "align"));
    style->color = color(WidgetBridgeValues::member(value, "color"));
    const Variant& shadow = WidgetBridgeValues::member(value, "shadow");
    style->shadow.offsetX = integer(WidgetBridgeValues::member(shadow, "offsetX"), 0);
    style->shadow.offsetY = integer(WidgetBridgeValues::member(shadow, "offsetY"), 0);
    style->shadow.color = color(WidgetBridgeValues::member(shadow, "color"));
    const Variant& typography = WidgetBridgeValues::member(value, "typography");
    style->typography.tracking = WidgetBridgeValues::member(typography, "tracking").doubleValue(nullptr, 0.0);
    style->typography.kerning = flag(WidgetBridgeValues::member(typography, "kerning"), true);
    const Variant& truncation = WidgetBridgeValues::member(value, "truncation");
    style->truncation.position =
        truncationPosition(WidgetBridgeValues::text(WidgetBridgeValues::member(truncation, "position")));
    const Variant& ellipsis = WidgetBridgeValues::member(truncation, "ellipsis");
    style->truncation.ellipsis = ellipsis.isNull() ? std::string("...") : WidgetBridgeValues::text(ellipsis);
    const Variant& cursor = WidgetBridgeValues::member(value, "cursor");
    const std::string cursorStyle = WidgetBridgeValues::text(WidgetBridgeValues::member(cursor, "style"));
    style->cursor.style = cursorStyle.empty() || cursorStyle == "none" ? 0 : 1;
    style->cursor.interval = integer(WidgetBridgeValues::member(cursor, "interval"), 500);
    style->cursor.visible = flag(WidgetBridgeValues::member(cursor, "visible"));
    style->cursor.color = color(WidgetBridgeValues::member(cursor, "color"));
    style->cursor.width = integer(WidgetBridgeValues::member(cursor, "width"), 1);
    style->wrap = flag(WidgetBridgeValues::member(value, "wrap"));
    style->maxLines = integer(WidgetBridgeValues::member(value, "maxLines"), 0);
    const Variant& edge = WidgetBridgeValues::member(value, "edgeEffect");
    style->edgeEffect.type =
        edgeEffectType(WidgetBridgeValues::text(WidgetBridgeValues::member(edge, "type")));
    style->edgeEffect.width = integer(WidgetBridgeValues::member(edge, "width"), 1);
    style->edgeEffect.color1 = color(WidgetBridgeValues::member(edge, "color1"));
    style->edgeEffect.color2 = color(WidgetBridgeValues::member(edge, "color2"));
    style->underline = flag(WidgetBridgeValues::member(value, "underline"));
    style->strikethrough = flag(WidgetBridgeValues::member(value, "strikethrough"));
    style->richText = flag(WidgetBridgeValues::member(value, "richText"));
    style->styleKey.clear();

    const std::string locale = WidgetBridgeValues::text(WidgetBridgeValues::member(value, "locale"));
    if (!locale.empty()) style->setLocale(locale);
    return style;
}

Variant WidgetBridgeValues::textStyleValue(const Style& style) {
    Variant map;
    map["family"] = style.family;
    map["size"] = static_cast<int>(style.size);
    map["lineHeight"] = style.lineHeight == Style::kUnset ? Variant() : Variant(style.lineHeight);
    map["weight"] = style.weight == 0 ? "normal" : "bold";
    map["variant"] = style.variant == 1 ? "italic" : "normal";
    map["align"] = alignmentWords(style.align);
    map["color"] = colorValue(style.color);
    Variant shadow;
    shadow["offsetX"] = style.shadow.offsetX;
    shadow["offsetY"] = style.shadow.offsetY;
    shadow["color"] = colorValue(style.shadow.color);
    map["shadow"] = shadow;
    Variant typography;
    typography["tracking"] = style.typography.tracking;
    typography["kerning"] = style.typography.kerning;
    map["typography"] = typography;
    map["wrap"] = style.wrap;
    Variant truncation;
    truncation["position"] = word(kTruncationWords, style.truncation.position);
    truncation["ellipsis"] = style.truncation.ellipsis;
    map["truncation"] = truncation;
    Variant cursor;
    cursor["style"] = style.cursor.style == 0 ? "none" : "line";
    cursor["interval"] = style.cursor.interval;
    cursor["color"] = colorValue(style.cursor.color);
    cursor["visible"] = style.cursor.visible;
    cursor["width"] = style.cursor.width;
    map["cursor"] = cursor;
    map["maxLines"] = style.maxLines;
    Variant edge;
    edge["type"] = word(kEdgeEffectWords, style.edgeEffect.type);
    edge["width"] = style.edgeEffect.width;
    edge["color1"] = colorValue(style.edgeEffect.color1);
    edge["color2"] = colorValue(style.edgeEffect.color2);
    map["edgeEffect"] = edge;
    map["underline"] = style.underline;
    map["richText"] = style.richText;
    map["locale"] = style.locale;
    return map;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

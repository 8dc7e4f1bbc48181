// The script forms of colours, alignment and layout words, padding and the
// text style map, as tables of what the script writes and reads back.
#include "WidgetBridgeValues.h"

#include <gtest/gtest.h>

#include "ScriptValues.h"
#include "Style.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;

using test::members;
using test::words;

TEST(WidgetBridgeValuesTest, Colours) {
    struct Case {
        Variant value;
        Color color;
    } cases[] = {
        {Variant("#abc"), {170, 187, 204, 255}},
        {Variant("#abcd"), {170, 187, 204, 221}},
        {Variant("#f80"), {255, 136, 0, 255}},
        {Variant("#f808"), {255, 136, 0, 136}},
        {Variant("#102030"), {16, 32, 48, 255}},
        {Variant("#10203040"), {16, 32, 48, 64}},
        {Variant("purple"), {128, 0, 128, 255}},
        {Variant("navy"), {0, 0, 128, 255}},
        {Variant("Purple"), {255, 255, 255, 255}},
        {Variant("no such colour"), {255, 255, 255, 255}},
        {Variant(), {0, 0, 0, 0}},
        {members({{"r", 300}}), {44, 0, 0, 255}},
        {members({{"r", -1}, {"g", "16"}, {"b", 2.9}, {"a", 0}}), {255, 16, 2, 0}},
        {members({}), {0, 0, 0, 255}},
        {Variant(5), {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        const Color color = WidgetBridgeValues::color(c.value);
        EXPECT_EQ(c.color.r, color.r);
        EXPECT_EQ(c.color.g, color.g);
        EXPECT_EQ(c.color.b, color.b);
        EXPECT_EQ(c.color.a, color.a);
    }
    EXPECT_EQ(members({{"r", 1}, {"g", 2}, {"b", 3}, {"a", 4}}),
              WidgetBridgeValues::colorValue(Color{1, 2, 3, 4}));
}

TEST(WidgetBridgeValuesTest, AlignmentAndLayoutWords) {
    struct Case {
        Variant value;
        uint8_t bits;
    } cases[] = {
        {words({"right", "bottom"}), 0x24},
        {words({"center"}), 0x48},
        {words({"center-both", "top"}), 0x58},
        {words({"center-horizontal", "center-vertical"}), 0x48},
        {words({"left"}), 0x02},
        {words({"sideways"}), 0x02},
        {words({}), 0x02},
        {Variant("center"), 0x02},
        {Variant(), 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        EXPECT_EQ(c.bits, WidgetBridgeValues::alignment(c.value));
    }
    EXPECT_EQ(words({"right", "left", "top", "bottom", "center-horizontal", "center-vertical"}),
              WidgetBridgeValues::alignmentWords(0x7e));
    EXPECT_EQ(words({"left", "center-vertical"}), WidgetBridgeValues::alignmentWords(0x42));

    for (auto c : {std::make_pair("horizontal", 1), std::make_pair("h", 1), std::make_pair("wrapping", 2),
                   std::make_pair("vertical", 3), std::make_pair("v", 3), std::make_pair("grid", 0),
                   std::make_pair("", 0)})
        EXPECT_EQ(c.second, WidgetBridgeValues::layoutKind(c.first)) << c.first;
    EXPECT_EQ("horizontal", WidgetBridgeValues::layoutWord(1));
    EXPECT_EQ("wrapping", WidgetBridgeValues::layoutWord(2));
    EXPECT_EQ("vertical", WidgetBridgeValues::layoutWord(3));
}

TEST(WidgetBridgeValuesTest, Padding) {
    struct Case {
        Variant value;
        int16_t sides[5];  // top, left, bottom, right, wrap
    } cases[] = {
        {Variant(4), {4, 4, 4, 4, 4}},
        {Variant(2.9), {2, 2, 2, 2, 2}},
        {Variant("5"), {5, 0, 0, 0, 0}},
        {Variant(""), {0, 0, 0, 0, 0}},
        {Variant("1 2  3 4 5 6"), {1, 2, 3, 4, 5}},
        {Variant("-7 x 8px"), {-7, 0, 8, 0, 0}},
        {members({{"left", 3}, {"wrap", "9"}, {"top", "no"}}), {0, 3, 0, 0, 9}},
        {Variant(), {0, 0, 0, 0, 0}},
        {Variant(true), {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        const WidgetBridgeValues::Padding p = WidgetBridgeValues::padding(c.value);
        EXPECT_EQ(c.sides[0], p.top);
        EXPECT_EQ(c.sides[1], p.left);
        EXPECT_EQ(c.sides[2], p.bottom);
        EXPECT_EQ(c.sides[3], p.right);
        EXPECT_EQ(c.sides[4], p.wrap);
    }
}

TEST(WidgetBridgeValuesTest, AWrittenStyleStartsFromTheWrittenDefaults) {
    const Variant transparent = members({{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}});
    const Variant empty = WidgetBridgeValues::textStyleValue(*WidgetBridgeValues::textStyle(Variant()));
    const Variant expected = members({
        {"family", "Arial_for_Quorvex"},
        {"size", 30},
        {"lineHeight", Variant()},
        {"weight", "bold"},
        {"variant", "normal"},
        {"align", words({"left"})},
        {"color", transparent},
        {"shadow", members({{"offsetX", 0}, {"offsetY", 0}, {"color", transparent}})},
        {"typography", members({{"tracking", 0.0}, {"kerning", true}})},
        {"wrap", false},
        {"truncation", members({{"position", "none"}, {"ellipsis", "..."}})},
        {"cursor", members({{"style", "none"},
                            {"interval", 500},
                            {"color", transparent},
                            {"visible", false},
                            {"width", 1}})},
        {"maxLines", 0},
        {"edgeEffect",
         members({{"type", "none"}, {"width", 1}, {"color1", transparent}, {"color2", transparent}})},
        {"underline", false},
        {"richText", false},
        {"locale", "en_US"},
    });
    EXPECT_EQ(expected.toString(true), empty.toString(true));

    // Each key on its own, and what it reads back as.
    struct Case {
        Variant style;
        const char* key;
        Variant read;
    } cases[] = {
        {members({{"weight", "normal"}}), "weight", Variant("normal")},
        {members({{"weight", "plain"}}), "weight", Variant("normal")},
        {members({{"weight", "heavy"}}), "weight", Variant("bold")},
        {members({{"variant", "oblique"}}), "variant", Variant("italic")},
        {members({{"size", 0}}), "size", Variant(30)},
        {members({{"size", "24"}}), "size", Variant(24)},
        {members({{"size", "big"}}), "size", Variant(30)},
        {members({{"lineHeight", 0}}), "lineHeight", Variant()},
        {members({{"lineHeight", 40}}), "lineHeight", Variant(40)},
        {members({{"family", ""}}), "family", Variant("Arial_for_Quorvex")},
        {members({{"family", "Serif"}}), "family", Variant("Serif")},
        {members({{"align", words({"center"})}}), "align", words({"center-horizontal", "center-vertical"})},
        {members({{"color", "#f80"}}), "color", members({{"r", 255}, {"g", 136}, {"b", 0}, {"a", 255}})},
        {members({{"wrap", "true"}}), "wrap", Variant(true)},
        {members({{"wrap", "maybe"}}), "wrap", Variant(false)},
        {members({{"maxLines", 3}}), "maxLines", Variant(3)},
        {members({{"truncation", members({{"position", "start"}})}}), "truncation",
         members({{"position", "start"}, {"ellipsis", "..."}})},
        {members({{"truncation", members({{"position", "middle"}, {"ellipsis", "~"}})}}), "truncation",
         members({{"position", "middle"}, {"ellipsis", "~"}})},
        {members({{"truncation", members({{"position", "right"}})}}), "truncation",
         members({{"position", "end"}, {"ellipsis", "..."}})},
        {members({{"truncation", members({{"position", "diagonal"}})}}), "truncation",
         members({{"position", "none"}, {"ellipsis", "..."}})},
        {members({{"cursor", members({{"style", "block"}, {"visible", true}, {"width", 3}})}}), "cursor",
         members({{"style", "line"},
                  {"interval", 500},
                  {"color", transparent},
                  {"visible", true},
                  {"width", 3}})},
        {members({{"edgeEffect", members({{"type", "raised"}, {"color1", "white"}})}}), "edgeEffect",
         members({{"type", "raised"},
                  {"width", 1},
                  {"color1", members({{"r", 255}, {"g", 255}, {"b", 255}, {"a", 255}})},
                  {"color2", transparent}})},
        {members({{"edgeEffect", members({{"type", "normal"}})}}), "edgeEffect",
         members({{"type", "none"}, {"width", 1}, {"color1", transparent}, {"color2", transparent}})},
        {members({{"typography", members({{"tracking", 1.5}, {"kerning", false}})}}), "typography",
         members({{"tracking", 1.5}, {"kerning", false}})},
        {members({{"locale", ""}}), "locale", Variant("en_US")},
        {members({{"locale", "de_DE"}}), "locale", Variant("de_DE")},
        {members({{"richText", true}, {"underline", 1}}), "richText", Variant(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style.toString());
        const Variant read = WidgetBridgeValues::textStyleValue(*WidgetBridgeValues::textStyle(c.style));
        EXPECT_EQ(c.read.toString(), read[c.key].toString());
    }
    EXPECT_TRUE(WidgetBridgeValues::textStyle(members({{"strikethrough", true}}))->strikethrough);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#include <gtest/gtest.h>

#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(ColorTest, FromStringReadsHexFormsAndNames) {
    struct Case {
        const char* text;
        Color expected;
    };
    const Case cases[] = {
        {"#800080", {128, 0, 128, 255}},
        {"#ffffffff", {255, 255, 255, 255}},
        {"#11223344", {0x11, 0x22, 0x33, 0x44}},
        {"#abc", {170, 187, 204, 255}},   // one digit each, times 17
        {"#abcd", {170, 187, 204, 221}},  // a fourth digit is alpha
        {"navy", {0, 0, 128, 255}},
        {"gray", {128, 128, 128, 255}},  // the last name of the table
        {"Navy", {255, 255, 255, 255}},  // names are exact: unknown is white
        {"", {255, 255, 255, 255}},
        {"#12", {1, 2, 0, 255}},  // fewer than three values: as read
        {"#", {0, 0, 0, 255}},
        {"#zz0000", {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        const Color got = Color::fromString(c.text);
        EXPECT_EQ(c.expected.r, got.r) << c.text;
        EXPECT_EQ(c.expected.g, got.g) << c.text;
        EXPECT_EQ(c.expected.b, got.b) << c.text;
        EXPECT_EQ(c.expected.a, got.a) << c.text;
    }
}

TEST(ColorTest, DebugColoursCycleFromRedBackToMaroon) {
    const char* const expected[] = {"#ff0000", "#ffa500", "#ffff00", "#808000", "#800080",
                                    "#ff00ff", "#ffffff", "#00ff00", "#800000", "#ff0000"};
    int index = 0;
    for (const char* hex : expected) EXPECT_EQ(Color::fromString(hex), Color::nextDebugColor(index)) << hex;
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

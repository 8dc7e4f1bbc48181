#include "NumberText.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace base {
namespace {

TEST(NumberTextTest, ToString) {
    EXPECT_EQ("0", toString(uint32_t{0}));
    EXPECT_EQ("4294967295", toString(uint32_t{4294967295u}));
    EXPECT_EQ("18446744073709551615", toString(uint64_t{18446744073709551615ull}));
    EXPECT_EQ("1000000", toString(uint64_t{1000000}));
}

TEST(NumberTextTest, FromString) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"10", 10},
        {"0x1f", 31},
        {"0X1F", 31},
        {"017", 15},
        {"abc", 0},
        {"7 and more", 7},
        {"12abc", 12},
        {" \t\n42", 42},
        {"", 0},
        {"0", 0},
        {"0x", 0},
        {"089", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999999", 4294967295u},
        {"-1", 0},
        {"+5", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, fromString(c.text)) << c.text;
}

TEST(NumberTextTest, ReadCDouble) {
    double value = -1;
    const char* end = nullptr;
    const char* text = "2.5e3x";
    ASSERT_TRUE(readCDouble(text, value, &end));
    EXPECT_EQ(2500.0, value);
    EXPECT_EQ(text + 5, end);
    EXPECT_FALSE(readCDouble("1e400", value));
    EXPECT_FALSE(readCDouble("-1e400", value));
    EXPECT_FALSE(readCDouble("x", value));
    ASSERT_TRUE(readCDouble("1e-400", value));
    EXPECT_EQ(0.0, value);
}

}  // namespace
}  // namespace base
}  // namespace quorvex

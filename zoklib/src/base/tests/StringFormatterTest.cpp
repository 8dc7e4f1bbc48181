#include "StringFormatter.h"
#include "StringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace base {
namespace {

TEST(StringFormatterTest, FormatsAcrossTheStackBufferBoundary) {
    for (int length : {0, 1, 254, 255, 256, 257, 5000}) {
        const std::string expected(static_cast<size_t>(length), 'x');
        EXPECT_EQ(expected, StringFormatter::format("%s", expected.c_str())) << length;
        EXPECT_EQ("<" + expected + ">", StringFormatter::format("<%s>", expected.c_str())) << length;
    }
    EXPECT_EQ("a=1 b=-2 c=ff", StringFormatter::format("a=%d b=%lld c=%x", 1, -2LL, 255));
}

TEST(StringFormatterTest, ResultEndsAtAZeroCharacter) {
    EXPECT_EQ("ab", StringFormatter::format("ab%ccd", 0));
    const std::string longPrefix(300, 'y');
    EXPECT_EQ(longPrefix, StringFormatter::format("%s%cz", longPrefix.c_str(), 0));
}

TEST(StringFormatterTest, IndentLines) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a\nb", "a\n\tb\n"}, {"a\n", "a\n"}, {"", "\n"}, {"a\n\nb", "a\n\t\n\tb\n"}, {"a\n\n", "a\n\t\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, StringFormatter::indentLines(c.text)) << c.text;
}

TEST(StringTokenizerTest, Trim) {
    EXPECT_EQ("x y", StringTokenizer::trim("  x y  ", " "));
    EXPECT_EQ("", StringTokenizer::trim("    ", " "));
    EXPECT_EQ("", StringTokenizer::trim("", " "));
    EXPECT_EQ("a", StringTokenizer::trim("\t a\t", " \t"));
    EXPECT_EQ(" a ", StringTokenizer::trim(" a ", ""));
}

TEST(StringTokenizerTest, Tokenize) {
    struct Case {
        std::string text;
        std::string delimiters;
        std::vector<std::string> expected;
    } cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {"abc", "", {"abc"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a b|c", " |", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tokens;
        StringTokenizer::tokenize(c.text, tokens, c.delimiters);
        EXPECT_EQ(c.expected, tokens) << c.text;
    }
    std::vector<std::string> tokens{"kept"};
    StringTokenizer::tokenize("x", tokens, ",");
    EXPECT_EQ((std::vector<std::string>{"kept", "x"}), tokens);
}

}  // namespace
}  // namespace base
}  // namespace quorvex

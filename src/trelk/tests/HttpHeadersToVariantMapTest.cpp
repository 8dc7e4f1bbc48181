// Response header lines as a map: lines end only at CR LF, the first colon
// splits name and value, both trimmed, the later of one name wins.
#include "HttpHeadersToVariantMap.h"

#include <gtest/gtest.h>

#include "JSONFormatter.h"

namespace quorvex {
namespace trelk {
namespace {

TEST(HttpHeadersToVariantMapTest, LinesBecomeNamesAndValues) {
    const std::pair<std::string, std::string> cases[] = {
        {"A: 1\r\nB: 2\r\n", R"({"A":"1","B":"2"})"},
        {"Application-URL: http://10.0.0.5:8008/apps/\r\n",
         R"({"Application-URL":"http://10.0.0.5:8008/apps/"})"},
        {"X: 1\r\nX: 2\r\n", R"({"X":"2"})"},
        {"x: 1\r\nX: 2\r\n", R"({"X":"2","x":"1"})"},
        {"  Name \t:  v a l  \r\n", R"({"Name":"v a l"})"},
        {": value\r\n", R"({"":"value"})"},
        {"Empty:\r\n", R"({"Empty":""})"},
        {"A: 1\r\nB: 2", R"({"A":"1"})"},
        {"A: 1\nB: 2\r\n", R"({"A":"1\nB: 2"})"},
        {"no colon\r\nA: 1\r\n\r\n\r\n", R"({"A":"1"})"},
        {"\r\n \r\n", "{}"},
        {"", "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second,
                  base::JSONFormatter().format(base::Variant(HttpHeadersToVariantMap().parse(c.first))))
            << c.first;
    }
}

TEST(HttpHeadersToVariantMapTest, SplitAndTrim) {
    EXPECT_EQ((std::vector<std::string>{"a", "b c"}), splitHeaderLines("  a\r\n\r\n\t b c\r\nrest"));
    EXPECT_TRUE(splitHeaderLines(" \t\r\n").empty());
    EXPECT_EQ("a b", trimWhitespace("\r\n\t a b \t\r\n"));
    EXPECT_EQ("", trimWhitespace(" \t\r\n"));
    EXPECT_EQ("\va\f", trimWhitespace("\va\f"));
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex

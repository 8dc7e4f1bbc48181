#include "PercentEncoding.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "ProcessRunner.h"

namespace quorvex {
namespace base {
namespace {

using application::velmar::urlEncode;

TEST(PercentEncodingTest, EncodesAllButTheUnreservedSet) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b&c", "a%20b%26c"},       {"/", "%2F"}, {"\xe9", "%E9"}, {"AZaz09!'()*-._~", "AZaz09!'()*-._~"},
        {"+=%?#", "%2B%3D%25%3F%23"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, urlEncode(c.first.c_str(), INT_MAX)) << c.first;
        EXPECT_EQ(c.second, percentEncode(c.first.data(), static_cast<int>(c.first.size())).toString());
    }
    EXPECT_EQ("a%20b", urlEncode("a b&c", 3));
    EXPECT_EQ("", urlEncode(nullptr, 5));
    EXPECT_EQ(nullptr, percentEncode("", 0).data());
    EXPECT_EQ("ab", percentEncode("ab\0cd", 5).toString());  // a zero byte ends the text
}

TEST(PercentEncodingTest, Decodes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%41+b", "aA b"},     {"50%", "50"}, {"%4", ""},
        {"%e9%C3", "\xe9\xc3"}, {"a%2", "a"},  {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, percentDecode(c.first.data(), static_cast<int>(c.first.size())).toString())
            << c.first;
        EXPECT_EQ(c.second, percentDecode(c.first.c_str(), INT_MAX).toString()) << c.first;
    }
    EXPECT_EQ("a", percentDecode("a%41", 3).toString());  // the escape is cut by the length
    EXPECT_EQ(nullptr, percentDecode("", 0).data());
    EXPECT_EQ(nullptr, percentDecode(nullptr, 3).data());
}

// Python's urllib.parse is the independent codec: our encoding of every byte
// but zero must equal its quote with the same safe set, and decode with its
// unquote.
TEST(PercentEncodingTest, AgreesWithPythonUrllib) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    const std::string ours = urlEncode(all.c_str(), INT_MAX);
    const char* script = R"(
import sys, urllib.parse
ours = sys.stdin.buffer.read()
data = bytes(range(1, 256))
assert urllib.parse.quote(data, safe="!'()*") == ours.decode(), "quote differs"
assert urllib.parse.unquote_to_bytes(ours) == data, "unquote differs"
sys.stdout.write(urllib.parse.quote(data, safe=""))
)";
    const test::CommandResult result = test::runPython(script, ours);
    ASSERT_EQ(0, result.exitCode);
    EXPECT_EQ(all, percentDecode(result.output.data(), static_cast<int>(result.output.size())).toString());
}

}  // namespace
}  // namespace base
}  // namespace quorvex

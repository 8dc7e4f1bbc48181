#include "PercentEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
        std::string into(3 * c.first.size(), '#');
        into.resize(percentEncodeInto(&into[0], reinterpret_cast<const unsigned char*>(c.first.data()),
                                      c.first.size()));
        EXPECT_EQ(c.second, into) << c.first;
    }
    // The range form counts bytes: a zero byte is encoded, not an end.
    char zero[9];
    EXPECT_EQ(std::string("a%00b"),
              std::string(zero, percentEncodeInto(zero, reinterpret_cast<const unsigned char*>("a\0b"), 3)));
    EXPECT_EQ("a%20b", urlEncode("a b&c", 3));
    EXPECT_EQ("", urlEncode(nullptr, 5));
    EXPECT_EQ(nullptr, percentEncode("", 0).data());
    EXPECT_EQ("ab", percentEncode("ab\0cd", 5).toString());  // a zero byte ends the text
}

// Long texts go through in blocks: every byte value at every place of a
// block, runs of escapes and of kept bytes, and every length around the
// block sizes give the encoding byte by byte, written into room of exactly
// its size (as percentEncode gives it), so that a write past it is caught.
TEST(PercentEncodingTest, BlocksOfAnyContentEncodeAsSingleBytes) {
    const auto single = [](const std::string& text) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c) || std::string("!'()*-._~").find(static_cast<char>(c)) != std::string::npos)
                out += static_cast<char>(c);
            else
                out += std::string{'%', kHex[c >> 4], kHex[c & 15]};
        }
        return out;
    };
    std::mt19937 random(7);
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
    const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    std::vector<std::string> texts = {everyByte, std::string(100, '/'), std::string(100, 'x'),
                                      std::string(40, 'x') + std::string(40, '\xff') + "~"};
    for (size_t length = 0; length <= 70; ++length) {
        std::string bytes, letters;
        for (size_t i = 0; i < length; ++i) {
            bytes += static_cast<char>(random());
            letters += base64[random() % base64.size()];
        }
        texts.push_back(bytes);
        texts.push_back(letters);
    }
    for (size_t shift = 1; shift < 48; ++shift) texts.push_back(everyByte.substr(shift) + everyByte);
    for (const std::string& text : texts) {
        const std::string expected = single(text);
        std::unique_ptr<char[]> room(new char[std::max<size_t>(1, expected.size())]);
        const size_t written =
            percentEncodeInto(room.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
        ASSERT_EQ(expected, std::string(room.get(), written)) << text.size() << " bytes";
        // The text form ends at a zero byte.
        const std::string untilZero = text.substr(0, text.find('\0'));
        EXPECT_EQ(single(untilZero), percentEncode(text.data(), static_cast<int>(text.size())).toString());
    }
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

// Invalid escapes stay as written; the length bounds what is produced.
TEST(PercentEncodingTest, UrlDecodeKeepsInvalidEscapes) {
    using application::http::urlDecode;
    const struct {
        const char* text;
        int length;
        std::string decoded;
    } cases[] = {
        {"a%41+b", 6, "aA b"},
        {"%4", 2, "%4"},
        {"ab%", 3, "ab%"},
        {"%zz", 3, "%zz"},
        {"%4z%41", INT_MAX, "%4zA"},
        {"%%41", 4, "%A"},
        {"%e9%C3", 6, "\xe9\xc3"},
        {"abcdef", 3, "abc"},
        {"%41%42", 1, "A"},
        {"+%2B", 4, " +"},
        {"a", 0, ""},
        {"a", -1, ""},
        {"%00x", INT_MAX, std::string("\0x", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decoded, urlDecode(c.text, c.length)) << c.text;
    EXPECT_EQ("a", urlDecode("a\0b", 3));  // a zero byte ends the text
    EXPECT_EQ("", urlDecode(nullptr, 5));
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

// Python's unquote_plus leaves invalid escapes as they are too: both agree
// on texts of every escape form, valid, invalid and cut.
TEST(PercentEncodingTest, UrlDecodeAgreesWithPythonUnquotePlus) {
    std::string texts;
    const char* pieces[] = {"%", "%4", "%41", "%zz", "%g1", "%1g", "+", "a", "%e9", "%FF", "%%", " "};
    for (const char* a : pieces)
        for (const char* b : pieces)
            for (const char* c : pieces) texts += std::string(a) + b + c + "\n";
    const char* script = R"(
import sys, urllib.parse
for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(line.replace(b"+", b" ")) + b"\n")
)";
    const test::CommandResult result = test::runPython(script, texts);
    ASSERT_EQ(0, result.exitCode);
    std::string ours;
    size_t start = 0;
    for (size_t end; (end = texts.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string text = texts.substr(start, end - start);
        ours += application::http::urlDecode(text.c_str(), INT_MAX) + "\n";
    }
    EXPECT_EQ(result.output, ours);
}

}  // namespace
}  // namespace base
}  // namespace quorvex

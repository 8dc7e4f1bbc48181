#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IteratorsCache.h"

using namespace quorvex::application::velmar;

namespace {

std::vector<int32_t> breaks(const std::string& text) {
    IteratorsCache::Iterator iterator;
    iterator.setText(text.data(), text.size());
    std::vector<int32_t> found;
    for (int32_t at = iterator.next(); at != -1; at = iterator.next()) found.push_back(at);
    // Once at the end it stays there.
    EXPECT_EQ(iterator.next(), -1);
    return found;
}

TEST(LineBreakTest, BreakOpportunities) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int32_t> expected;
    } cases[] = {
        {"words keep their trailing blank", "hello world", {6, 11}},
        {"after a hyphen", "well-known", {5, 10}},
        {"blank before a hyphen breaks before and after it", "well -known", {5, 6, 11}},
        {"newline after blanks", "ab  \ncd", {5, 7}},
        {"empty text", "", {}},
        {"trailing blanks end at the length", "ab   ", {5}},
        {"tab is a break space", "a\tb", {2, 3}},
        {"ideographic space", "\xea\xb0\x80\xe3\x80\x80\xeb\x82\x98", {6, 9}},
        {"no-break space is ordinary",
         "a\xc2\xa0"
         "b",
         {4}},
        {"non-breaking hyphen is ordinary",
         "a\xe2\x80\x91"
         "b",
         {5}},
        {"line separator is mandatory",
         "a\xe2\x80\xa8"
         "b",
         {4, 5}},
        {"carriage return and form feed", "a\rb\fc", {2, 4, 5}},
        {"em dash",
         "a\xe2\x80\x94"
         "b",
         {4, 5}},
        {"two newlines", "\n\n", {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(breaks(c.text), c.expected) << c.name;
}

TEST(LineBreakTest, FirstAndLastMoveThePosition) {
    const std::string text = "one two";
    IteratorsCache::Iterator iterator;
    EXPECT_EQ(iterator.begin, nullptr);
    iterator.setText(text.data(), text.size());
    EXPECT_EQ(iterator.last(), 7);
    EXPECT_EQ(iterator.next(), -1);
    EXPECT_EQ(iterator.first(), 0);
    EXPECT_EQ(iterator.next(), 4);
}

TEST(LineBreakTest, CutSequenceAtTheEndStaysInside) {
    // A lead byte promising three more bytes at the very end of the text.
    const std::string text = std::string("ab \xf0", 4);
    IteratorsCache::Iterator iterator;
    iterator.setText(text.data(), 4);
    EXPECT_EQ(iterator.next(), 3);
    EXPECT_EQ(iterator.next(), 4);
    EXPECT_EQ(iterator.position, iterator.limit);
}

TEST(Utf8Test, DecodeAndEncode) {
    struct Case {
        std::string bytes;
        uint32_t codePoint;
        size_t consumed;
    } cases[] = {
        {"A", 0x41, 1},
        {"\xc3\xa9", 0xE9, 2},
        {"\xe2\x80\xa8", 0x2028, 3},
        {"\xed\x95\x9c", 0xD55C, 3},
        {"\xf0\x9f\x98\x80", 0x1F600, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
    };
    for (const Case& c : cases) {
        const char* cursor = c.bytes.c_str();
        EXPECT_EQ(decodeUtf8(cursor), c.codePoint) << c.bytes;
        EXPECT_EQ(size_t(cursor - c.bytes.c_str()), c.consumed) << c.bytes;
        char out[4];
        EXPECT_EQ(std::string(out, encodeUtf8(c.codePoint, out)), c.bytes);
    }
    EXPECT_EQ(utf8Length("a\xc3\xa9\xed\x95\x9c\xf0\x9f\x98\x80", 10), 4u);
}

// Every character of the text as decodeUtf8 reads it, with the offset it
// starts at.
std::vector<std::pair<size_t, uint32_t>> characters(const std::string& text) {
    std::vector<std::pair<size_t, uint32_t>> found;
    for (const char* cursor = text.data(); cursor < text.data() + text.size();) {
        const size_t at = size_t(cursor - text.data());
        found.emplace_back(at, decodeUtf8(cursor, text.data() + text.size()));
    }
    return found;
}

TEST(Utf8Test, EachMalformedSequenceIsOneReplacementAndTheByteThatBrokeItStartsTheNext) {
    constexpr uint32_t R = 0xFFFD;
    const struct {
        const char* what;
        std::string bytes;
        std::vector<uint32_t> codePoints;
    } cases[] = {
        {"a lead byte before an ASCII byte", "\xc3(", {R, '('}},
        {"a three-byte sequence cut short",
         "A\xe2\x82"
         "BC",
         {'A', R, 'B', 'C'}},
        {"stray continuation bytes", "\x80\xbf", {R, R}},
        {"bytes that never start a sequence", "\xc0\xc1\xf5\xff", {R, R, R, R}},
        {"an encoded surrogate", "\xed\xa0\x80", {R, R, R}},
        {"an overlong slash", "\xc0\xaf", {R, R}},
        {"an overlong three-byte form", "\xe0\x80\xaf", {R, R, R}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", {R, R, R, R}},
        {"a four-byte sequence cut by a lead byte", "\xf0\x9f\x98\xc3\xa9", {R, 0xE9}},
        {"a cut sequence at the end", "ab\xf0\x9f", {'a', 'b', R}},
        {"a character after strays", "\x80\xc3\xa9\x80", {R, 0xE9, R}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> read;
        for (const auto& character : characters(c.bytes)) read.push_back(character.second);
        EXPECT_EQ(read, c.codePoints);
        // Positions count the characters decodeUtf8 reads, from either end.
        EXPECT_EQ(utf8Length(c.bytes.data(), c.bytes.size()), c.codePoints.size());
        EXPECT_EQ(utf8LastStart(c.bytes.data(), c.bytes.size()), characters(c.bytes).back().first);
    }
    // A sequence cut by the terminating NUL stops there.
    const char* cut = "\xe2\x80";
    EXPECT_EQ(decodeUtf8(cut), R);
    EXPECT_EQ(*cut, '\0');
    EXPECT_EQ(utf8LastStart("", 0), 0u);
}

TEST(IteratorsCacheTest, PoolsPerLocale) {
    IteratorsCache cache;
    IteratorsCache::Iterator* a = cache.acquire("ko_KR");
    IteratorsCache::Iterator* b = cache.acquire("ko_KR");
    EXPECT_NE(a, b);
    cache.release("ko_KR", a);
    cache.release("ko_KR", b);
    EXPECT_EQ(cache.idle("ko_KR"), 2u);
    // Another locale's pool does not hand these out.
    IteratorsCache::Iterator* other = cache.acquire("en_US");
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    cache.release("en_US", other);
    EXPECT_EQ(cache.acquire("ko_KR"), a);
    EXPECT_EQ(cache.acquire("ko_KR"), b);
    EXPECT_EQ(cache.idle("ko_KR"), 0u);
    cache.release("ko_KR", a);
    cache.release("ko_KR", b);
    cache.clear();
    EXPECT_EQ(cache.idle("ko_KR"), 0u);
    EXPECT_EQ(cache.idle("en_US"), 0u);
}

}  // namespace

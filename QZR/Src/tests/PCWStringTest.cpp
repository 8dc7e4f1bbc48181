#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCMem.h"
#include "PCString.h"
#include "PCWString.h"

namespace {

typedef std::vector<unsigned short> Units;

struct ToUnitsCase {
    const char* name;
    std::string bytes;  // the source, its terminating 0 added
    int capacity;
    PCWString::PTCharacterScheme scheme;
    Units expected;  // what was written, the terminator included when written
};

TEST(PCWString, EightBitToSixteenBitTable) {
    const ToUnitsCase cases[] = {
        {"utf8 three bytes", "\xE4\xB8\x80", 4, PCWString::SCHEME_UTF8, {0x4E00, 0}},
        {"utf8 no room for the terminator", "\xE4\xB8\x80", 1, PCWString::SCHEME_UTF8, {0x4E00}},
        {"utf8 two bytes", "\xC3\xA9x", 8, PCWString::SCHEME_UTF8, {0xE9, 'x', 0}},
        {"utf8 overlong two bytes", "a\xC0\x80z", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"utf8 overlong C1", "a\xC1\xBFz", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"utf8 overlong three bytes", "a\xE0\x80\xAFz", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"utf8 surrogate", "a\xED\xA0\x80z", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"utf8 highest before surrogates", "\xED\x9F\xBF", 8, PCWString::SCHEME_UTF8, {0xD7FF, 0}},
        {"utf8 truncated at the end", "a\xE4\xB8", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"utf8 bad continuation", "a\xE4\x41\x80z", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"utf8 stray continuation", "a\x80z", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"utf8 four bytes end the text", "a\xF0\x9F\x98\x80z", 8, PCWString::SCHEME_UTF8, {'a', 0}},
        {"ksc hangul and ascii", "\xB0\xA1\x41", 8, PCWString::SCHEME_KSC5601, {0xAC00, 0x41, 0}},
        {"ksc ideographic space", "\xA1\xA1", 8, PCWString::SCHEME_KSC5601, {0x3000, 0}},
        {"ksc empty cell", "\xA2\xE9x", 8, PCWString::SCHEME_KSC5601, {0, 'x', 0}},
        {"ksc cell filled late", "\xA2\xE8\xA4\xD4", 8, PCWString::SCHEME_KSC5601, {0x327E, 0x3164, 0}},
        {"ksc trail byte outside the rows", "\xB0\x41x", 8, PCWString::SCHEME_KSC5601, {0, 'x', 0}},
        {"ksc truncated", "x\xB0", 8, PCWString::SCHEME_KSC5601, {'x', 0}},
        {"ksc C1 control", "\x85x", 8, PCWString::SCHEME_KSC5601, {0x85, 'x', 0}},
        {"default bytes as units", "\xE9\x41", 8, PCWString::SCHEME_DEFAULT, {0xE9, 0x41, 0}},
        {"latin1 bytes as units", "\xFF", 8, PCWString::SCHEME_LATIN1, {0xFF, 0}},
    };
    for (const ToUnitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Units out(16, 0xBEEF);
        int count = -1;
        ASSERT_EQ(PCWString::Convert(out.data(), c.bytes.c_str(), c.capacity, c.scheme, &count), 1);
        ASSERT_EQ(count, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Units(out.begin(), out.begin() + count), c.expected);
        EXPECT_EQ(out[count], 0xBEEF);  // nothing beyond
    }
}

struct ToBytesCase {
    const char* name;
    Units units;  // the terminating 0 added
    int capacity;
    PCWString::PTCharacterScheme scheme;
    std::string expected;  // the bytes written, a written terminator included
    int count;
};

TEST(PCWString, SixteenBitToEightBitTable) {
    const ToBytesCase cases[] = {
        {"ksc hangul", {0xAC00}, 8, PCWString::SCHEME_KSC5601, std::string("\xB0\xA1\0", 3), 3},
        {"ksc outside the table", {0x00E9}, 8, PCWString::SCHEME_KSC5601, std::string("\xA1\xA1\0", 3), 3},
        {"ksc won sign", {0x20A9}, 8, PCWString::SCHEME_KSC5601, std::string("\xA3\xDC\0", 3), 3},
        {"ksc C1 control", {0x85}, 8, PCWString::SCHEME_KSC5601, std::string("\x85\0", 2), 2},
        {"ksc hangul filler", {0x3164}, 8, PCWString::SCHEME_KSC5601, std::string("\xA4\xD4\0", 3), 3},
        {"ksc one byte left", {'a', 0xAC00}, 2, PCWString::SCHEME_KSC5601, "a", 1},
        {"utf8 euro without room", {0x20AC}, 2, PCWString::SCHEME_UTF8, std::string("\0", 1), 0},
        {"utf8 euro", {0x20AC}, 4, PCWString::SCHEME_UTF8, std::string("\xE2\x82\xAC\0", 4), 3},
        {"default two bytes", {0xE9, 'z'}, 8, PCWString::SCHEME_DEFAULT, std::string("\xC3\xA9z\0", 4), 3},
        {"utf8 lone surrogate ends the text",
         {'a', 0xD83D, 0xDE00},
         8,
         PCWString::SCHEME_UTF8,
         std::string("a\0", 2),
         1},
        {"latin1 low bytes",
         {0x1E9, 'b'},
         8,
         PCWString::SCHEME_LATIN1,
         std::string("\xE9"
                     "b\0",
                     3),
         3},
        {"latin1 without room for the terminator", {'a', 'b'}, 2, PCWString::SCHEME_LATIN1, "ab", 2},
    };
    for (const ToBytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Units source = c.units;
        source.push_back(0);
        std::string out(16, '\x7F');
        int count = -1;
        ASSERT_EQ(PCWString::Convert(&out[0], source.data(), c.capacity, c.scheme, &count), 1);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], '\x7F');
    }
}

TEST(PCWString, ConvertRefusesUnknownSchemesAndEmptyInput) {
    Units out(4, 0xBEEF);
    for (int scheme : {4, -1}) {
        PCError::Set(0, 0);
        int count = 77;
        EXPECT_EQ(PCWString::Convert(out.data(), "abc", 4, scheme, &count), 0);
        EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID_ARG);
        EXPECT_EQ(count, 77);
        EXPECT_EQ(out[0], 0xBEEF);
    }
    int count = 77;
    EXPECT_EQ(PCWString::Convert(out.data(), nullptr, 4, PCWString::SCHEME_UTF8, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(PCWString::Convert(out.data(), "abc", 0, PCWString::SCHEME_UTF8, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out[0], 0xBEEF);
}

// glibc's EUC-KR converter: one character (or a pair of bytes) through
// iconv(3), its output or empty when it has none.
std::string ThroughIconv(const char* to, const char* from, const std::string& in) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::string();
    char out[16];
    char* source = const_cast<char*>(in.data());
    char* target = out;
    size_t left = in.size(), room = sizeof out;
    const bool converted = iconv(converter, &source, &left, &target, &room) != static_cast<size_t>(-1) &&
                           left == 0 && iconv(converter, nullptr, nullptr, &target, &room) == 0;
    iconv_close(converter);
    return converted ? std::string(out, target) : std::string();
}

// EUC-KR against glibc's converter, both ways: every 16-bit value glibc
// encodes becomes the bytes it gives (the C1 controls single bytes, the won
// sign U+20A9 the cell of the fullwidth one) and every other value A1 A1;
// every byte and pair glibc decodes gives its unit, every other pair of
// the cells' rows the unit 0.
TEST(PCWString, EucKrMatchesGlibcBothWays) {
    int encoded = 0;
    for (unsigned value = 0x80; value <= 0xFFFF; ++value) {
        const unsigned short source[2] = {static_cast<unsigned short>(value), 0};
        char bytes[4] = {0x7F, 0x7F, 0x7F, 0x7F};
        int count = 0;
        PCWString::Convert(bytes, source, 3, PCWString::SCHEME_KSC5601, &count);
        const char le[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
        const std::string glibc = ThroughIconv("EUC-KR", "UCS-2LE", std::string(le, 2));
        ASSERT_EQ(std::string(bytes, count - 1), glibc.empty() ? std::string("\xA1\xA1") : glibc)
            << "U+" << std::hex << value;
        if (!glibc.empty()) ++encoded;
    }
    // The table's characters (515 empty cells and the last one hold none),
    // the C1 controls and the won sign.
    EXPECT_EQ(encoded, 8743 - 516 + 32 + 1);
    auto decoded = [](const std::string& bytes) {
        unsigned short units[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
        int count = 0;
        PCWString::Convert(units, bytes.c_str(), 4, PCWString::SCHEME_KSC5601, &count);
        std::string le;
        for (int i = 0; i + 1 < count; ++i)
            le += {static_cast<char>(units[i] & 0xFF), static_cast<char>(units[i] >> 8)};
        return le;
    };
    int characters = 0;
    for (unsigned first = 0x80; first <= 0xFF; ++first) {
        const std::string single{static_cast<char>(first), 'x'};
        const std::string glibc = ThroughIconv("UCS-2LE", "EUC-KR", single);
        if (!glibc.empty()) {
            ASSERT_EQ(decoded(single), glibc) << "byte " << std::hex << first;
        }
        for (unsigned second = 0xA1; first >= 0xA1 && second <= 0xFE; ++second) {
            const std::string pair{static_cast<char>(first), static_cast<char>(second)};
            const std::string unit = ThroughIconv("UCS-2LE", "EUC-KR", pair);
            ASSERT_EQ(decoded(pair), unit.empty() ? std::string(2, '\0') : unit)
                << "cell " << std::hex << (first << 8 | second);
            if (!unit.empty()) ++characters;
        }
    }
    EXPECT_EQ(characters, 8743 - 516);
}

TEST(PCWString, SixteenBitTextOperations) {
    const unsigned short abc[] = {'a', 'b', 'c', 0};
    const unsigned short abd[] = {'a', 'b', 0xFFFF, 0};
    const unsigned short empty[] = {0};
    EXPECT_EQ(PCWString::Length(abc), 3u);
    EXPECT_EQ(PCWString::Length(empty), 0u);
    EXPECT_EQ(PCWString::Char(abc, 'b'), abc + 1);
    EXPECT_EQ(PCWString::Char(abc, 0), nullptr);
    EXPECT_EQ(PCWString::Diff(abc, abd), -1);  // compared unsigned
    EXPECT_EQ(PCWString::Diff(abd, abc), 1);
    EXPECT_EQ(PCWString::Diff(abc, abc), 0);
    EXPECT_EQ(PCWString::Diff(abc, abd, 2), 0);
    EXPECT_EQ(PCWString::Diff(abc, abd, 0), 0);

    unsigned short buffer[8];
    EXPECT_EQ(PCWString::Copy(buffer, abc), buffer + 4);
    EXPECT_EQ(PCWString::Diff(buffer, abc), 0);
    std::fill(buffer, buffer + 8, 0xBEEF);
    EXPECT_EQ(PCWString::Copy(buffer, abc, 6), buffer + 4);  // the rest of the 6 units zero-filled
    EXPECT_EQ(buffer[5], 0);
    EXPECT_EQ(buffer[6], 0xBEEF);
    EXPECT_EQ(PCWString::Copy(buffer, abc, 2), buffer + 2);  // no terminator
    EXPECT_EQ(buffer[2], 'c');

    PCWString::Copy(buffer, abc);
    EXPECT_EQ(PCWString::Concate(buffer, abc, 2), buffer + 5);  // the terminator written after the 2 units
    EXPECT_EQ(buffer[5], 0);
    PCWString::Copy(buffer, abc);
    EXPECT_EQ(PCWString::Concate(buffer, abc + 2, 4), buffer + 5);  // after the copied terminator
    PCWString::Copy(buffer, abc);
    EXPECT_EQ(PCWString::Concate(buffer, abc), buffer + 7);
    const unsigned short abcabc[] = {'a', 'b', 'c', 'a', 'b', 'c', 0};
    EXPECT_EQ(PCWString::Diff(buffer, abcabc), 0);
}

TEST(PCWString, EightBitSourcesActOnlyForLatin1) {
    unsigned short buffer[8] = {0xBEEF};
    EXPECT_EQ(PCWString::Copy(buffer, "\xE9z", PCWString::SCHEME_UTF8), buffer);
    EXPECT_EQ(buffer[0], 0xBEEF);
    EXPECT_EQ(PCWString::Copy(buffer, "\xE9z", PCWString::SCHEME_LATIN1), buffer + 3);
    EXPECT_EQ(buffer[0], 0xE9);
    EXPECT_EQ(PCWString::Diff(buffer, "\xE9z", PCWString::SCHEME_LATIN1), 0);
    EXPECT_EQ(PCWString::Diff(buffer, "\xE9z", PCWString::SCHEME_KSC5601), 1);
    EXPECT_EQ(PCWString::Diff(buffer, "\xE9y", 1, PCWString::SCHEME_LATIN1), 0);
    EXPECT_EQ(PCWString::Length("abc", PCWString::SCHEME_LATIN1), 3u);
    EXPECT_EQ(PCWString::Length("abc", PCWString::SCHEME_DEFAULT), 0u);
    EXPECT_EQ(PCWString::Concate(buffer, "ab", PCWString::SCHEME_UTF8), buffer);
    EXPECT_EQ(PCWString::Concate(buffer, "ab", 1, PCWString::SCHEME_LATIN1), buffer + 3);
    EXPECT_EQ(buffer[2], 'a');
    EXPECT_EQ(buffer[3], 0);
}

TEST(PCString, LongReportsRangeAndBadBase) {
    PCError::Set(0, 0);
    char* end = nullptr;
    EXPECT_EQ(PCString::Long("99999999999999999999999", &end, 10), LONG_MAX);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_OVERFLOW);
    PCError::Set(0, 0);
    PCString::Long("12", &end, 99);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID_ARG);
    PCError::Set(0, 0);
    EXPECT_EQ(PCString::Long(" -42z", &end, 10), -42);
    EXPECT_STREQ(end, "z");
    EXPECT_EQ(PCError::Num(), 0);
    EXPECT_EQ(PCString::Integer("17 apples"), 17);
}

TEST(PCString, ThinWrappersBehaveAsTheSystemLibrary) {
    char buffer[16];
    PCString::Copy(buffer, "ab");
    PCString::Concate(buffer, "cdef", 2);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(PCString::Length(buffer), 4u);
    EXPECT_EQ(PCString::Char(buffer, 'c'), buffer + 2);
    EXPECT_EQ(PCString::StrStr(buffer, "cd"), buffer + 2);
    EXPECT_LT(PCString::Diff("ab", "ac"), 0);
    EXPECT_EQ(PCString::Diff("abx", "aby", 2), 0);
    std::memset(buffer, 'x', sizeof buffer);
    PCString::Copy(buffer, "abc", 2);  // strncpy: no terminator
    EXPECT_EQ(buffer[2], 'x');
    EXPECT_EQ(PCString::Print(buffer, 5, "%d-%s", 12, "long text"), 12);
    EXPECT_STREQ(buffer, "12-l");
    PCMem::Set(buffer, 'a', 4);
    PCMem::Move(buffer + 1, buffer, 3);
    EXPECT_EQ(PCMem::Diff(buffer, "aaaa", 4), 0);
}

}  // namespace

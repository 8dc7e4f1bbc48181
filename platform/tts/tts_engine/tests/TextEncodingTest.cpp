#include <gtest/gtest.h>

#include <string>

#include "TextEncoding.h"

namespace {

TEST(TextEncodingTest, Utf8ToEucKr) {
    const std::pair<std::string, std::string> cases[] = {
        {"가나 abc", "\xb0\xa1\xb3\xaa abc"},
        {"家", "\xca\xab"},
        {"ㄱ", "\xa4\xa1"},
        {"가😀나", "\xb0\xa1 \xb3\xaa"},     // no EUC-KR character: a blank
        {"가\xff나", "\xb0\xa1 \xb3\xaa"},  // no UTF-8: a blank
        {"가\xea\xb0", "\xb0\xa1 "},        // cut off at the end
        {"똠", " "},                        // a syllable outside KS X 1001
        // Decomposed (NFD): the syllable, 가 and 한.
        {"\xe1\x84\x80\xe1\x85\xa1 \xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", "\xb0\xa1 \xc7\xd1"},
        // 하 and a trailing ㄴ: 한; a letter alone stays a letter (no EUC-KR).
        {"\xed\x95\x98\xe1\x86\xab", "\xc7\xd1"},
        {"\xe1\x84\x92 \xe1\x86\xab", "   "},
        // A Latin letter with marks that EUC-KR lacks is its base letter, or
        // its usual Latin letters; a mark by itself (NFD) is a blank.
        {"café", "cafe"},
        {"cafe\xcc\x81", "cafe "},
        {"naïve Señor", "naive Senor"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, tts::utf8ToEucKr(c.first)) << c.first;
}

TEST(TextEncodingTest, LongTextConvertsWhole) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "가";
    EXPECT_EQ(20000u, tts::utf8ToEucKr(text).size());
}

}  // namespace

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

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JohabTables.h"
#include "KoreanText.h"
#include "MyCode.h"

namespace {

using kofront_test::euc;
using kofront_test::utf8;

std::string toLetters(const std::string& eucKr) {
    std::vector<char> out(2 * eucKr.size() + 4);
    KS2MYCODE_kr(eucKr.c_str(), out.data());
    return out.data();
}

std::string toHangul(const std::string& letters) {
    std::vector<char> out(2 * letters.size() + 4);
    MYCODE2KS_kr(letters.c_str(), out.data());
    return out.data();
}

std::string graphForm(const std::string& letters) {
    std::vector<char> out(3 * letters.size() + 4);
    MakeCanonicalGraphForm_kr(letters.c_str(), out.data());
    return out.data();
}

std::string phoneForm(const std::string& letters) {
    std::vector<char> out(3 * letters.size() + 4);
    MakeCanonicalPhoneForm_kr(letters.c_str(), out.data());
    return out.data();
}

TEST(MyCodeTest, LetterIndexesAreThoseOfJohab) {
    // byte, initial index, final index (0: none)
    struct Consonant {
        char letter;
        int initial, final;
    };
    const Consonant consonants[] = {
        {'1', 2, 2},  {'2', 3, 3},   {'3', 0, 4},   {'4', 4, 5},   {'5', 0, 6},   {'6', 0, 7},
        {'7', 5, 8},  {'8', 6, 0},   {'9', 7, 9},   {'A', 0, 10},  {'B', 0, 11},  {'C', 0, 12},
        {'D', 0, 13}, {'E', 0, 14},  {'F', 0, 15},  {'G', 0, 16},  {'H', 8, 17},  {'I', 9, 19},
        {'J', 10, 0}, {'K', 0, 20},  {'L', 11, 21}, {'M', 12, 22}, {'N', 13, 23}, {'O', 14, 24},
        {'P', 15, 0}, {'Q', 16, 25}, {'R', 17, 26}, {'S', 18, 27}, {'T', 19, 28}, {'U', 20, 29},
    };
    for (const Consonant& c : consonants) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(c.initial, initial_index_kr[static_cast<unsigned char>(c.letter)]);
        EXPECT_EQ(c.final, final_index_kr[static_cast<unsigned char>(c.letter)]);
        if (c.initial != 0) {
            EXPECT_EQ(c.letter, mycode_initial_kr[c.initial]);
        }
        if (c.final != 0) {
            EXPECT_EQ(c.letter, mycode_final_kr[c.final]);
        }
    }
    const int medials[] = {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 26, 27, 28, 29};
    for (int v = 0; v < 21; ++v) EXPECT_EQ(medials[v], medial_index_kr['a' + v]);
    EXPECT_EQ('0', mycode_initial_kr[1]);
    EXPECT_EQ('0', mycode_medial_kr[2]);
    EXPECT_EQ('0', mycode_final_kr[1]);
    EXPECT_EQ(0xFF, mycode_final_kr[0]);
    EXPECT_EQ(0x8861u, johab_syllables_kr[0]);
    EXPECT_EQ(0x8841u, johab_jamo_kr[0]);
    EXPECT_EQ(0x8444u, johab_jamo_kr[2]);
    EXPECT_EQ(0x8461u, johab_jamo_kr[30]);
}

TEST(MyCodeTest, EucKrToLetters) {
    const std::pair<std::string, std::string> cases[] = {
        {euc("가"), "1a"},
        {euc("닭"), "7aA"},
        {euc("아"), "Na"},
        {euc("ㄳ"), "3"},
        {euc("ㅏ"), "a"},
        {"\xa1\xa2", "\xff\xff\xff"},
        {"abc 12", "abc 12"},
        {euc("가") + "\xb0", "1a\xff\xff\xff"},  // a lead byte without its second
        {"\x0c" + euc("가") + "\x0c" + euc("가"), "\x0c" + euc("가") +
                                                      "\x0c"
                                                      "1a"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, toLetters(c.first)) << utf8(c.first);
}

TEST(MyCodeTest, LettersBackToEveryKsSyllable) {
    std::string all;
    for (int k = 0; k < 2350; ++k) {
        all.push_back(static_cast<char>(0xB0 + k / 94));
        all.push_back(static_cast<char>(0xA1 + k % 94));
    }
    EXPECT_EQ(all, toHangul(toLetters(all)));
}

TEST(MyCodeTest, LettersToEucKr) {
    const std::pair<std::string, std::string> cases[] = {
        {"1a4", "간"},      {"1a1a", "가가"},        {"11a", "ㄱ가"}, {"1a8", "가"},
        {"1a_4a", "가_나"}, {"1_a_1_", "ㄱ_ㅏ_ㄱ_"}, {"a1", "ㅏㄱ"},  {"1ab", "가ㅐ"},
        {"3", "ㄳ"},        {"8iH", "또ㅁ"},         {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(euc(c.second), toHangul(c.first)) << c.first;
    // A conversion mark ends a pending syllable and is copied with its stretch.
    EXPECT_EQ(euc("가") +
                  "\x0c"
                  "1a\x0c",
              toHangul("1a\x0c"
                       "1a\x0c"));
}

TEST(MyCodeTest, CanonicalGraphForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"7aA1a", "7aA1a_"}, {"Na", "Na_"}, {"1", "1__"}, {"2aHa1q", "2a_Ha_1q_"}, {"", ""}, {"ab", "_a__b_"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, graphForm(c.first)) << c.first;
}

TEST(MyCodeTest, CanonicalGraphFormReportsABlankAfterAnInitial) {
    testing::internal::CaptureStderr();
    EXPECT_EQ("1__4a_", graphForm("1 4a"));
    EXPECT_EQ("Unexpected state: 1 4a\n", testing::internal::GetCapturedStderr());
}

TEST(MyCodeTest, CanonicalPhoneForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"Na", "_a_"},      {"NaNu", "_aN_u_"}, {"7aA", "7a_As_"}, {"1", "1s_"}, {"Ua41n1Ne", "Ua41n1_e_"},
        {"1 a", "1s_ _a_"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, phoneForm(c.first)) << c.first;
}

TEST(MyCodeTest, SearchFindsTheFirstEqualEntry) {
    const uint32_t table[] = {3, 5, 5};
    const uint32_t key = 5;
    EXPECT_EQ(table + 1, SearchMyCode_kr(&key, table, 3));
    EXPECT_EQ(nullptr, SearchMyCode_kr(&key, table, 1));
    EXPECT_EQ(nullptr, SearchMyCode_kr(&key, nullptr, 0));
}

}  // namespace

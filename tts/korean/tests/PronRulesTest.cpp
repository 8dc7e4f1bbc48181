#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MyCode.h"
#include "PronRules.h"

namespace {

// The pronounced letters of a letter text whose letters all carry one tag
// (the blank between eojeols carries "S").
std::string pronounce(const std::string& letters, const std::string& tag = "NN") {
    std::string tags;
    for (char c : letters) tags += (tags.empty() ? "" : " ") + (c == ' ' ? std::string("S") : tag);
    std::vector<char> out(letters.size() + 1, 'x');
    _conv2phoneme_kr(tags.c_str(), letters.c_str(), out.data());
    return out.data();
}

std::string pronounceTagged(const std::string& letters, const std::string& tags) {
    std::vector<char> out(letters.size() + 1, 'x');
    _conv2phoneme_kr(tags.c_str(), letters.c_str(), out.data());
    return out.data();
}

TEST(PronRulesTest, TheWalkOverTheLetters) {
    const std::pair<std::string, std::string> cases[] = {
        {"OiUNa", "Oia"},         // 좋아: ㅎ+ㅇ is silent
        {"1aK", "1aI"},           // 값: a text-final ㅄ reads ㅂ
        {"1aR 1a", "1a1 1a"},     // ㅋ before a blank and ㄱ: no CSC rule, the coda reading
        {"1a 4a", "1a 4a"},       // a blank after an open syllable stays
        {"1a Na", "1a Na"},       // after a blank the consonant and vowel stand as written
        {"NaNu", "au"},           // word-initial ㅇ+ㅏ reads ㅏ (weight 1.0)
        {"RRR", ""},              // consonants without a vowel give nothing
        {"a1a", "1a"},            // a vowel at the start of the text is dropped
        {"1n1Hn9", "1nNHn9"},     // 국물: ㄱ before ㅁ reads ㅇ
        {"Ua41n1Ne", "Ua41n1e"},  // 한국어: liaison
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, pronounce(c.first)) << c.first;
}

TEST(PronRulesTest, KeepsEveryBlankOfTheLetterText) {
    // Letters that fit no pattern go; their eojeol's blank stays, so the
    // eojeols after them keep their own pronunciations.
    const std::pair<std::string, std::string> cases[] = {
        {"1a RRR 4a", "1a  4a"},  // ㅋㅋㅋ between two words
        {"R 4a", " 4a"},          // a lone consonant first
        {"1a1 ", "1a1 "},         // 각 before an eojeol without letters keeps its final
        {"1a1  4a", "1a1  4a"},   // ... and before two blanks
        {"1a11 4a", "1a 4a"},     // vowel, two consonants, blank
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, pronounce(c.first)) << c.first;
}

TEST(PronRulesTest, AfterTwoConsonantsTheVowelUiAsksCcv) {
    // CC ㄱ+ㅇ settles with weight 1.0, but ㅢ still asks CCV, where the
    // genitive 의 reads 에.
    EXPECT_EQ("1n1f", pronounceTagged("1n1Nt", "NN NN NN JKG JKG"));
    EXPECT_EQ("1n1t", pronounceTagged("1n1Nt", "NN NN NN NN NN"));
}

TEST(PronRulesTest, RulesThatAskTheTags) {
    // A verb stem's ㄴ or ㅁ makes its ending's onset tense (안고 안꼬, 감다
    // 감따); the same letters as a noun stay (안고 안고). Which one the
    // tagger sees decides, so this is the rules' own table, tags given.
    const struct {
        const char* letters;
        const char* tags;
        const char* heard;
    } cases[] = {
        {"Na41i", "VV VV VV EC EC", "a42i"},
        {"Na41i", "NN NN NN NN NN", "a41i"},
        {"1aH7a", "VV VV VV EF EF", "1aH8a"},
        {"Ua9 Nu9", "NN NN NN S JN NN NN", "Ua9 9u9"},  // the lexicon's phrase 할 일: 할 릴
        {"Ua9 Nu9", "NN NN NN S NN NN NN", "Ua9 u9"},   // any other 할 일
    };
    for (const auto& c : cases) EXPECT_EQ(c.heard, pronounceTagged(c.letters, c.tags)) << c.letters;
}

TEST(PronRulesTest, TheFirstMatchingRuleWinsWhateverItsWeight) {
    char result[32] = "";
    EXPECT_FLOAT_EQ(0.958437f, CC_conversion("*", "*", '1', '1', result));
    EXPECT_STREQ("12", result);
}

TEST(PronRulesTest, TheFixedRows) {
    struct Row {
        const char* table;
        std::vector<std::string> tags;
        std::string letters;
        const char* replacement;
        float weight;
    };
    const Row rows[] = {
        {"CV", {"*", "*"}, "Na", "a", 1.0f},
        {"CC", {"*", "*"}, "UN", "", 1.0f},
        {"CC", {"*", "*"}, "11", "12", 0.958437f},
        {"CC", {"VV", "EC"}, "21", "12", 1.0f},
        {"CC", {"NN", "NN"}, "21", "11", 1.0f},
        {"CC", {"JK", "JK"}, "21", "12", 1.0f},
        {"CCV", {"NN", "NN", "NN"}, "11a", "12a", 0.969388f},
        {"CSC", {"NN", "S", "NN"}, "2 N", "1 ", 1.0f},
        {"CSC", {"VX+ETM", "S", "NN"}, "9 1", "9 2", 0.774648f},
        {"VCV", {"NN", "NN", "NN"}, "a1e", "2e", 0.961637f},
        {"VCCV", {"NN", "NN", "NN", "NN"}, "fLNe", "7e", 0.333333f},
        {"CVCV", {"NN", "NN", "JKG", "JKG"}, "8bNt", "t", 0.625f},
        {"CVCCV", {"NN", "NN", "NN", "JKG", "JKG"}, "9a4Nt", "4f", 0.545455f},
        {"CVCCVC", {"NN", "NN", "NN", "VV+ETM", "VV+ETM", "VV+ETM"}, "1a1Ua4", "Ra", 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.table) + " " + row.letters);
        char result[32] = "unchanged";
        const auto& t = row.tags;
        const std::string& l = row.letters;
        float weight = 0;
        const std::string table = row.table;
        if (table == "CV") weight = CV_conversion(t[0].c_str(), t[1].c_str(), l[0], l[1], result);
        if (table == "CC") weight = CC_conversion(t[0].c_str(), t[1].c_str(), l[0], l[1], result);
        if (table == "CCV")
            weight = CCV_conversion(t[0].c_str(), t[1].c_str(), t[2].c_str(), l[0], l[1], l[2], result);
        if (table == "CSC")
            weight = CSC_conversion(t[0].c_str(), t[1].c_str(), t[2].c_str(), l[0], l[1], l[2], result);
        if (table == "VCV")
            weight = VCV_conversion(t[0].c_str(), t[1].c_str(), t[2].c_str(), l[0], l[1], l[2], result);
        if (table == "VCCV")
            weight = VCCV_conversion(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), l[0], l[1], l[2],
                                     l[3], result);
        if (table == "CVCV")
            weight = CVCV_conversion(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), l[0], l[1], l[2],
                                     l[3], result);
        if (table == "CVCCV")
            weight = CVCCV_conversion(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                      l[0], l[1], l[2], l[3], l[4], result);
        if (table == "CVCCVC")
            weight = CVCCVC_conversion(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                       t[5].c_str(), l[0], l[1], l[2], l[3], l[4], l[5], result);
        EXPECT_FLOAT_EQ(row.weight, weight);
        EXPECT_STREQ(row.replacement, result);
    }
}

TEST(PronRulesTest, EveryLetterPairBetweenTwoSyllablesHasACcRule) {
    const std::string finals = "12345679ABCDEFGHIKLMNOQRSTU";
    const std::string onsets = "124789HIJLMNOPQRSTU";
    ASSERT_EQ(27u, finals.size());
    ASSERT_EQ(19u, onsets.size());
    for (char c1 : finals)
        for (char c2 : onsets) {
            char result[32] = "";
            // "" is no tag, so only rules whose first tag is "*" can match.
            EXPECT_GT(CC_conversion("", "", c1, c2, result), 0.0f) << c1 << c2;
            for (const char* p = result; *p != 0; ++p)
                EXPECT_FALSE(IsMycodeCluster(*p)) << c1 << c2 << result;
        }
}

TEST(PronRulesTest, ALookupOnANonLetterFindsNoRule) {
    char result[32] = "unchanged";
    for (char bad : {' ', '_', ':', '@', '\xff', '\0', 'a'}) {
        EXPECT_EQ(0.0f, CC_conversion("*", "*", bad, '1', result)) << int(bad);
        EXPECT_EQ(0.0f, CSC_conversion("*", "S", "*", bad, ' ', '1', result)) << int(bad);
    }
    for (char bad : {' ', '1', '\xff', '\0'})
        EXPECT_EQ(0.0f, VCV_conversion("*", "*", "*", bad, '1', 'a', result));
    EXPECT_STREQ("unchanged", result);
}

TEST(PronRulesTest, ACodaWithoutAnEntryStandsForItself) {
    // ㄸ never ends a syllable of Hangul text; at the end of a text it stays.
    EXPECT_EQ("1a8", pronounce("1a8"));
    EXPECT_EQ(0xFF, coda_neutral_kr['8' - '0']);
}

TEST(PronRulesTest, ClusterCodasAtTheEndReadAsTheirStop) {
    // 닭 읊 삶 (ㄺ ㄿ ㄻ read ㄱ ㅂ ㅁ), 여덟 (ㄼ reads ㄹ), 넋 (ㄳ reads ㄱ).
    const std::pair<std::string, std::string> cases[] = {
        {"7aA", "7a1"}, {"NsF", "sI"}, {"LaB", "LaH"}, {"Ng7eC", "g7e9"}, {"4e3", "4e1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, pronounce(c.first)) << c.first;
}

}  // namespace

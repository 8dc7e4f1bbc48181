#include <gtest/gtest.h>

#include <string>

#include "G2P.h"
#include "KoreanSentence.h"

namespace {

using kofront_test::EojeolFields;
using kofront_test::euc;
using kofront_test::SentenceState;

EojeolFields eojeol(const std::string& pron, const std::string& posTag) {
    EojeolFields f;
    f.pron = pron;
    f.posTag = posTag;
    return f;
}

TEST(G2PTest, SpellingTagsAndPronunciationOfASentence) {
    // 티비를: a converted stretch 티비 between two marks; its tagger line has
    // "TV", whose letters do not occur.
    SentenceState sentence({eojeol("\x0c"
                                   "티비"
                                   "\x0c"
                                   "를",
                                   "TV/NN 를/JK "),
                            eojeol("국물을", "국물/NN 을/JK ")});
    ASSERT_EQ(0, Conv2Phoneme_kr(sentence.state()));
    EXPECT_EQ(euc("티비를"), sentence.eojeol(0)->graph);
    EXPECT_EQ(euc("국물을"), sentence.eojeol(1)->graph);
    EXPECT_STREQ("SW0 SW0 SW0 SW0 JK1 JK1 JK1", sentence.eojeol(0)->g2pTags);
    EXPECT_STREQ("NN0 NN0 NN0 NN0 NN0 NN0 JK1 JK1 JK1", sentence.eojeol(1)->g2pTags);
    EXPECT_STREQ("SuIu9s9", sentence.eojeol(0)->pron);
    EXPECT_STREQ("1nNHn9s9", sentence.eojeol(1)->pron);  // 국물을: ㄱ before ㅁ, liaison of ㄹ
}

TEST(G2PTest, MorphemeNumbers) {
    struct Case {
        const char* pron;
        std::string posTag;
        const char* tags;
    };
    std::string eleven, elevenTags;
    for (int i = 0; i < 11; ++i) {
        eleven += "가/NN ";
        elevenTags +=
            std::string(i ? " " : "") + "NN" + std::to_string(i % 10) + " NN" + std::to_string(i % 10);
    }
    const Case cases[] = {
        {"가난", "가/NN ", "NN0 NN0 NN1 NN2 NN3"},    // letters no morpheme claims count on
        {"가나", "x 가/NN ", "NN0 NN0 NN1 NN2"},      // a token without "/" spends no number
        {"가나", "가/NN 다/JK ", "NN0 NN0 NN1 NN2"},  // 다 is not there; the bracket rule finds no stretch
        {"가가가가가가가가가가가", eleven, elevenTags.c_str()},  // numbers run modulo 10
        {"학교에", "학교/NN 에/JK ", "NN0 NN0 NN0 NN0 NN0 JK1 JK1"},
    };
    for (const Case& c : cases) {
        SentenceState sentence({eojeol(c.pron, c.posTag)});
        ASSERT_EQ(0, Conv2Phoneme_kr(sentence.state()));
        EXPECT_STREQ(c.tags, sentence.eojeol(0)->g2pTags) << c.pron << " " << c.posTag;
    }
}

TEST(G2PTest, AnEojeolWithoutTokensKeepsItsTagsUnwritten) {
    SentenceState sentence({eojeol("가", ""), eojeol("나", "나/NN ")});
    ASSERT_EQ(0, Conv2Phoneme_kr(sentence.state()));
    EXPECT_STREQ("", sentence.eojeol(0)->g2pTags);
    EXPECT_STREQ("NN0 NN0", sentence.eojeol(1)->g2pTags);
    EXPECT_STREQ("1a", sentence.eojeol(0)->pron);
    EXPECT_STREQ("4a", sentence.eojeol(1)->pron);
}

TEST(G2PTest, TheWholePassesGiveJamoAndUnits) {
    SentenceState sentence({eojeol("학교에", "학교/NN 에/JK "), eojeol("좋아", "좋/VV 아/EC ")});
    ASSERT_EQ(0, ConversionG2P_kr(sentence.state()));
    EXPECT_EQ(euc("ㅎㅏㄱㄲㅛㅔ"), sentence.eojeol(0)->pron);
    EXPECT_STREQ("hh aa kq kk jo ey", sentence.eojeol(0)->plu);
    EXPECT_EQ(euc("ㅈㅗㅏ"), sentence.eojeol(1)->pron);
    EXPECT_STREQ("z ow aa", sentence.eojeol(1)->plu);
}

TEST(G2PTest, AnEojeolWithoutHangulKeepsTheOthersInPlace) {
    SentenceState sentence({eojeol("각", "각/NN "), eojeol("", "123/SN "), eojeol("나", "나/NN ")});
    ASSERT_EQ(0, ConversionG2P_kr(sentence.state()));
    EXPECT_STREQ("k aa kq", sentence.eojeol(0)->plu);
    EXPECT_STREQ("", sentence.eojeol(1)->plu);
    EXPECT_STREQ("n aa", sentence.eojeol(2)->plu);
}

}  // namespace

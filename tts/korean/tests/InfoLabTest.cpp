#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "G2P.h"
#include "InfoLab.h"
#include "KoreanSentence.h"

namespace {

using kofront_test::EojeolFields;
using kofront_test::SentenceState;

EojeolFields eojeol(const std::string& word, const std::string& posTag, int breakLevel) {
    EojeolFields f;
    f.word = word;
    f.pron = word;
    f.posTag = posTag;
    f.breakLevel = breakLevel;
    return f;
}

// The items and label lines of a sentence whose eojeols are pronounced as
// the front end does.
struct Labelled {
    Labelled(const std::vector<EojeolFields>& eojeols, int mode, char type = 'A') : sentence(eojeols) {
        InitInfoLab_kr(&list);
        EXPECT_EQ(0, ConversionG2P_kr(sentence.state()));
        for (size_t i = 0; i < eojeols.size(); ++i)
            sentence.eojeol(static_cast<int>(i))->breakLevel = eojeols[i].breakLevel;
        EXPECT_EQ(0, StoreResult_kr(sentence.state(), &list, mode));
        for (int i = 0; i < list.count + 2; ++i) {
            char line[40];
            FormatLabelLine(&list, i, mode, type, line, sizeof line);
            lines.push_back(line);
        }
    }
    ~Labelled() { ClearInfoLab_kr(&list); }
    const InfoLabItem& item(int i) const { return list.items[i]; }

    SentenceState sentence;
    InfoLab list;
    std::vector<std::string> lines;
};

TEST(InfoLabTest, OneSyllable) {
    Labelled l({eojeol("가", "가/NN ", 0)}, 1);
    ASSERT_EQ(2, l.list.count);
    const std::vector<std::string> expected = {"x^x-#+k=aa:/S:x@x_x/U:x_x|x", "x^#-k+aa:=#e/S:1@1_1/U:1_1|1",
                                               "#^k-aa:+#e=x/S:1@1_1/U:1_1|1",
                                               "k^aa:-#e+x=x/S:x@x_x/U:x_x|x"};
    EXPECT_EQ(expected, l.lines);
}

TEST(InfoLabTest, PausesAfterBrokenEojeols) {
    Labelled l({eojeol("가", "가/NN ", 1), eojeol("나", "나/NN ", 2), eojeol("다", "다/NN ", 2)}, 1);
    ASSERT_EQ(8, l.list.count);  // six phones, "#s" and "#l"; none after the last phone
    EXPECT_STREQ("#s", l.item(2).phone);
    EXPECT_STREQ("#l", l.item(5).phone);
    EXPECT_EQ(0, l.item(2).sentenceEojeolCount);
    EXPECT_EQ("k^aa:-#s+n=aa:/S:x@x_x/U:x_x|x", l.lines[3]);
    EXPECT_STREQ("#s", l.item(3).prevPhone);
    EXPECT_STREQ("#s", l.item(1).nextPhone);
    EXPECT_STREQ("aa:", l.item(7).phone);
}

TEST(InfoLabTest, ModeTwoMarksNoLastPhoneAndCarriesTheSentenceType) {
    Labelled l({eojeol("가", "가/NN ", 1), eojeol("나", "나/NN ", 0)}, 2, 'B');
    ASSERT_EQ(5, l.list.count);
    EXPECT_EQ("x^x-#+k=aa/S:x@x_x/U:x_x|x-x", l.lines[0]);
    EXPECT_EQ("x^#-k+aa=#s/S:1@1_1/U:1_2|0-1", l.lines[1]);
    EXPECT_EQ("k^aa-#s+n=aa/S:x@x_x/U:x_x|x-x", l.lines[3]);
    EXPECT_EQ("#s^n-aa+#e=x/S:1@1_1/U:2_2|1-1", l.lines[5]);
    EXPECT_EQ("n^aa-#e+x=x/S:x@x_x/U:x_x|x-x", l.lines[6]);
    Labelled statement({eojeol("가", "가/NN ", 0)}, 2, 'A');
    EXPECT_EQ("x^#-k+aa=#e/S:1@1_1/U:1_1|1-0", statement.lines[1]);
}

TEST(InfoLabTest, FeaturesOfMorphemesEojeolsAndPhrases) {
    // 학교에 (NN NN JK) 가다 (VV EC), 학교 again after a major break.
    Labelled l({eojeol("학교에", "학교/NN 에/JK ", 0), eojeol("가다", "가/VV 다/EC ", 2),
                eojeol("학교", "학교/NN ", 0)},
               1);
    const InfoLabItem& first = l.item(0);  // hh of 학
    EXPECT_EQ(3, first.sylPhoneCount);
    EXPECT_EQ(15, first.posIndex);
    EXPECT_EQ(8, first.nextPosIndex);
    EXPECT_EQ(0, first.prevPosIndex);
    EXPECT_EQ(2, first.morphSylCount);
    EXPECT_EQ(1, first.nextMorphSylCount);
    EXPECT_EQ(1, first.sylInMorphFwd);
    EXPECT_EQ(2, first.sylInMorphBwd);
    EXPECT_EQ(2, first.eojeolMorphCount);
    EXPECT_EQ(2, first.nextEojeolMorphCount);
    EXPECT_EQ(2, first.nextEojeolSylCount);
    EXPECT_EQ(3, first.eojeolSylCount);
    EXPECT_EQ(1, first.morphInEojeolFwd);
    EXPECT_EQ(2, first.morphInEojeolBwd);
    EXPECT_EQ(2, first.phraseEojeolCount);
    EXPECT_EQ(1, first.eojeolInPhraseFwd);
    EXPECT_EQ(2, first.eojeolInPhraseBwd);
    EXPECT_EQ(3, first.sentenceEojeolCount);
    EXPECT_EQ(1, first.eojeolBreak);
    EXPECT_EQ(0, first.sylBreak);
    EXPECT_EQ(0, first.sentenceEnd);  // no mark, and the last slot's tag (NN0) is no ending
    // The last phone of 가다 (ㅏ of 다): its eojeol breaks (2) before 학교.
    int k = 0;
    while (!(l.item(k).eojeolInSentenceFwd == 2 && l.item(k).sylInEojeolFwd == 2)) ++k;
    const InfoLabItem& da = l.item(k + 1);
    EXPECT_STREQ("aa:", da.phone);
    EXPECT_EQ(1, da.posIndex);       // EC
    EXPECT_EQ(22, da.prevPosIndex);  // VV
    EXPECT_EQ(0, da.nextPosIndex);   // closed by the break
    EXPECT_EQ(0, da.nextMorphSylCount);
    EXPECT_EQ(0, da.nextEojeolMorphCount);
    EXPECT_EQ(0, da.nextEojeolSylCount);
    EXPECT_EQ(3, da.sylBreak);
    EXPECT_EQ(2, da.majorPhraseEojeolCount);
    EXPECT_EQ(3, da.prevEojeolSylCount);  // open to 학교에 (break 0)
    const InfoLabItem& last = l.item(l.list.count - 1);
    EXPECT_EQ(0, last.prevEojeolMorphCount);
    EXPECT_EQ(0, last.prevEojeolSylCount);
    EXPECT_EQ(1, last.majorPhraseEojeolCount);
    EXPECT_EQ(1, last.eojeolInSentenceBwd);
}

TEST(InfoLabTest, TheSentenceEnd) {
    const std::pair<const char*, int> cases[] = {{"가.", 1}, {"가?", 2}, {"가!", 3}, {"가~", 4}};
    for (const auto& c : cases) {
        Labelled l({eojeol(c.first, "가/NN ", 0)}, 1);
        EXPECT_EQ(c.second, l.item(0).sentenceEnd) << c.first;
    }
    Labelled ending({eojeol("가다", "가/VV 다/EF ", 0)}, 1);
    EXPECT_EQ(1, ending.item(0).sentenceEnd);
    Labelled noun({eojeol("가다", "가다/NN ", 0)}, 1);
    EXPECT_EQ(0, noun.item(0).sentenceEnd);
}

TEST(InfoLabTest, ExtraPhoneSyllablesRepeatTheLastTag) {
    // 가 pronounced 가그: the phone form has a syllable the spelling lacks.
    EojeolFields f;
    f.word = f.graph = "가";
    f.pron = "ㄱㅏㄱㅡ";
    f.plu = "k aa g ww";
    f.g2pTags = "VV0 VV0";
    SentenceState sentence({f});
    InfoLab list;
    InitInfoLab_kr(&list);
    ASSERT_EQ(0, StoreResult_kr(sentence.state(), &list, 1));
    ASSERT_EQ(4, list.count);
    EXPECT_EQ(1, list.items[0].sylInEojeolBwd);
    EXPECT_EQ(0, list.items[2].sylInEojeolBwd);
    EXPECT_EQ(22, list.items[3].posIndex);
    EXPECT_EQ(1, list.items[3].eojeolMorphCount);
    EXPECT_STREQ("ww:", list.items[3].phone);
    ClearInfoLab_kr(&list);
}

TEST(InfoLabTest, PartOfSpeechIndexes) {
    const std::pair<const char*, int> cases[] = {
        {"VV+EC3", 23}, {"NN*", 15},     {"SW0", 37},
        {"XSN1", 0},    {"", 0},         {"EC1", 1},
        {"SL0", 36},    {"VX+ETN2", 31}, {"NN+VX+EF12345678", 0},
        {"N", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, GetPOSIndex_kr(c.first)) << c.first;
}

TEST(InfoLabTest, ALongLineIsCutToItsBufferButCountedWhole) {
    InfoLabItem item = {};
    for (char* name : {item.prevPrevPhone, item.prevPhone, item.phone, item.nextPhone, item.nextNextPhone})
        snprintf(name, 4, "aa:");
    item.sylInEojeolFwd = 100;
    item.sylInEojeolBwd = 100;
    item.eojeolSylCount = 100;
    item.eojeolInSentenceFwd = 100;
    item.sentenceEojeolCount = 100;
    item.eojeolInSentenceBwd = 1;
    InfoLab list = {1, &item};
    char line[40];
    const int length = FormatLabelLine(&list, 1, 1, 'A', line, sizeof line);
    EXPECT_EQ(45, length);
    EXPECT_STREQ("aa:^aa:-aa:+aa:=aa:/S:100@100_100/U:100", line);
    EXPECT_EQ(39u, std::string(line).size());
}

}  // namespace

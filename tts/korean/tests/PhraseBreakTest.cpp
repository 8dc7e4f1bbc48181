#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CrfModelFile.h"
#include "KoreanSentence.h"
#include "KoreanTestPaths.h"
#include "PhraseBreak.h"
#include "TempDir.h"

namespace {

using kofront_test::CrfModelFile;
using kofront_test::EojeolFields;
using kofront_test::euc;
using kofront_test::SentenceState;

std::vector<std::string> featuresOf(SentenceState& sentence, int i) {
    MyVector features;
    InitMyVector_kr(&features, 256);
    PhraseBreakFeatures(&sentence.state()->sent, i, &features);
    std::vector<std::string> out;
    for (int k = 0; k < GetSizeMyVector_kr(&features); ++k)
        out.push_back(static_cast<const char*>(GetValueMyVector_kr(&features, k)));
    ClearMyVector_kr(&features);
    return out;
}

bool hasPrefix(const std::vector<std::string>& features, const std::string& prefix) {
    for (const std::string& f : features)
        if (f.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

EojeolFields tagged(const std::string& posTag, const std::string& graph = "가") {
    EojeolFields f;
    f.word = graph;
    f.posTag = posTag;
    f.graph = graph;
    return f;
}

TEST(PhraseBreakTest, TheTagsOfALine) {
    struct Case {
        const char* line;
        const char* tags;
    } cases[] = {{"a/NN b/JK", "NN JK"}, {"a/B/C d/E", "B/C E"}, {"plain", ""}, {"/SF", "SF"}};
    for (const Case& c : cases) {
        char out[64];
        EXPECT_STREQ(c.line, ExtractPosTagPhraseBreak(c.line, out));
        EXPECT_STREQ(c.tags, out) << c.line;
    }
}

TEST(PhraseBreakTest, TheFeaturesOfOneEojeol) {
    SentenceState sentence({tagged("학교/NN 에/JK ", "학교에")});
    EXPECT_EQ((std::vector<std::string>{"cfNN", "clJK", "ef0", "el0", "lf" + euc("학"), "ll" + euc("에")}),
              featuresOf(sentence, 0));
    // A last morpheme of one byte adds no last syllable; the first
    // syllable is the first two bytes of the token as they are.
    SentenceState short_({tagged("a/SL b/SL")});
    EXPECT_EQ((std::vector<std::string>{"cfSL", "clSL", "ef0", "el0", "lfa/"}), featuresOf(short_, 0));
}

TEST(PhraseBreakTest, NeighboursAndDistancesInTwelveEojeols) {
    std::vector<EojeolFields> eojeols;
    for (int i = 0; i < 12; ++i)
        eojeols.push_back(tagged("가/NN" + std::to_string(i) + " 이/JK" + std::to_string(i)));
    SentenceState sentence(eojeols);
    const std::vector<std::string> first = featuresOf(sentence, 0);
    for (const char* absent : {"p1", "p2", "el"}) EXPECT_FALSE(hasPrefix(first, absent)) << absent;
    for (const char* present : {"n1fNN1", "n1lJK1", "n2fNN2", "n3lJK3", "ef0"})
        EXPECT_TRUE(hasPrefix(first, present)) << present;
    const std::vector<std::string> last = featuresOf(sentence, 11);
    for (const char* absent : {"n1", "n2", "n3", "ef"}) EXPECT_FALSE(hasPrefix(last, absent)) << absent;
    for (const char* present : {"p2fNN9", "p1lJK10", "el0"}) EXPECT_TRUE(hasPrefix(last, present)) << present;
    EXPECT_TRUE(hasPrefix(featuresOf(sentence, 9), "ef9"));
    EXPECT_FALSE(hasPrefix(featuresOf(sentence, 10), "ef"));
    EXPECT_TRUE(hasPrefix(featuresOf(sentence, 2), "el9"));
    EXPECT_FALSE(hasPrefix(featuresOf(sentence, 1), "el"));
}

class Breaks : public testing::Test {
protected:
    Breaks() { InitCRF(&m_model); }
    ~Breaks() override { ClearPhraseBreak_kr(&m_model); }

    void load(const CrfModelFile& file) {
        ClearPhraseBreak_kr(&m_model);
        ASSERT_EQ(0, InitPhraseBreak_kr(&m_model, m_dir.write("pb.crf", file.bytes()).c_str()));
        ASSERT_EQ(1, m_model.usable);
    }
    std::vector<int> levels(const std::vector<EojeolFields>& eojeols, std::vector<float> weights = {1, 1, 1},
                            std::vector<float> table = std::vector<float>(100, 1.0f)) {
        SentenceState sentence(eojeols);
        EXPECT_EQ(0, PredictPhraseBreak_kr(&m_model, sentence.state(), weights.data(), table.data()));
        std::vector<int> out;
        for (size_t i = 0; i < eojeols.size(); ++i)
            out.push_back(sentence.eojeol(static_cast<int>(i))->breakLevel);
        return out;
    }
    // sp0 and sp1 tie, so the syllable factor decides between them.
    static CrfModelFile tie() {
        CrfModelFile file;
        file.labels = {"sp0", "sp1", "sp2"};
        file.features = {{"@@@edge=O", {{0, 1.0f}, {1, 1.0f}}}};
        return file;
    }

    CRFModel m_model;
    quorvex::test::TempDir m_dir;
};

TEST_F(Breaks, LabelTextsGiveLevels) {
    struct Case {
        const char* label;
        int level;
    } cases[] = {{"sp0", 0}, {"sp1", 1}, {"sp2", 2}, {"O", 2}, {"sp1x", 2}};
    for (const Case& c : cases) {
        CrfModelFile file;
        file.labels = {c.label};
        file.features = {{"@@@edge=O", {{0, 5.0f}}}};
        load(file);
        EXPECT_EQ(std::vector<int>{c.level}, levels({tagged("가/NN")})) << c.label;
    }
}

TEST_F(Breaks, PunctuationBreaksWhateverTheModelSays) {
    CrfModelFile file = tie();
    file.features[0].second[0].second = 9.0f;  // sp0 always
    load(file);
    EXPECT_EQ((std::vector<int>{2, 2, 0, 0, 0}), levels({tagged("다/EF ./SF"), tagged(",/SP"),
                                                         tagged("a/SPX"), tagged("a/S"), tagged("가/NN")}));
}

TEST_F(Breaks, TheSyllableCounterPicksTheTableEntry) {
    load(tie());
    std::vector<float> table(100, 0.5f);
    table[0] = table[2] = table[5] = 2.0f;
    const std::vector<EojeolFields> three = {tagged("가/NN", "가나"), tagged("가/NN", "가나다"),
                                             tagged("가/NN", "가나다라")};
    EXPECT_EQ((std::vector<int>{1, 1, 1}), levels(three, {1, 1, 1}, table));
    std::vector<float> other(100, 0.5f);
    other[1] = 2.0f;
    EXPECT_EQ((std::vector<int>{0, 0, 0}), levels(three, {1, 1, 1}, other));
    other[0] = 2.0f;
    // Punctuation resets the counter.
    EXPECT_EQ((std::vector<int>{1, 2, 1}),
              levels({tagged("가/NN", "가나"), tagged("./SF"), tagged("가/NN")}, {1, 1, 1}, other));
    std::string long_;
    for (int i = 0; i < 120; ++i) long_ += "가";
    std::vector<float> last(100, 0.5f);
    last[99] = 2.0f;
    EXPECT_EQ((std::vector<int>{0, 1}), levels({tagged("가/NN", long_), tagged("가/NN")}, {1, 1, 1}, last));
}

TEST_F(Breaks, LabelsBeyondTheConfiguredThreeHaveFactorOne) {
    CrfModelFile file;
    file.labels = {"sp0", "sp1", "sp2", "X"};
    file.features = {{"@@@edge=O", {{0, 1.0f}, {3, 1.5f}}}};
    load(file);
    EXPECT_EQ(std::vector<int>{2}, levels({tagged("가/NN")}, {1, 1, 1}, std::vector<float>(100, 0.01f)));
    EXPECT_EQ(std::vector<int>{0}, levels({tagged("가/NN")}, {10, 1, 1}));
}

TEST_F(Breaks, WithoutAUsableModelBreaksComeFromPunctuation) {
    ClearPhraseBreak_kr(&m_model);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, InitPhraseBreak_kr(&m_model, m_dir.write("bad.crf", "#binary,crf\x01").c_str()));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("refused"));
    EXPECT_EQ(0, m_model.usable);
    EXPECT_EQ((std::vector<int>{0, 2, 0}), levels({tagged("가/NN"), tagged("./SF"), tagged("고/EC")}));
    ClearPhraseBreak_kr(&m_model);
    EXPECT_EQ(0, InitPhraseBreak_kr(&m_model, ""));
    EXPECT_EQ((std::vector<int>{0, 2}), levels({tagged("가/NN"), tagged(",/SP")}));
}

TEST_F(Breaks, TheShippedModelPausesAfterAConnectiveEnding) {
    ClearPhraseBreak_kr(&m_model);
    ASSERT_EQ(0, InitPhraseBreak_kr(&m_model, KOFRONT_GENERATED "/phrase_break.crf"));
    const std::vector<int> got =
        levels({tagged("학교/NN 에/JK", "학교에"), tagged("가/NN 서/EC", "가서"),
                tagged("밥/NN 을/JK", "밥을"), tagged("먹/NN 고/EC", "먹고"), tagged("잤/NN 다/EF", "잤다")});
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 2}), got);
}

}  // namespace

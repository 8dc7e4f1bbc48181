#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "HeapUse.h"
#include "KoreanLimits.h"
#include "KoreanTestPaths.h"
#include "KoreanText.h"
#include "LangAnalKor.h"
#include "LingAnal.h"
#include "TempDir.h"

namespace {

using kofront_test::euc;

// A loaded analysis object, as the engine has it.
class Analyser {
public:
    explicit Analyser(const std::string& model = "CI\t1\n") {
        m_model = m_dir.write("model.ini", model);
        m_config = m_dir.write("config.ini", "");
        object = static_cast<CLangAnalKor*>(CreateLangKorean());
        object->InitialLoad(&m_model[0], &m_config[0]);
    }
    ~Analyser() { DestroyLangKorean(object); }
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int i = 0; i < object->lineCount; ++i) out.push_back(object->labels[i]);
        return out;
    }

    CLangAnalKor* object;

private:
    quorvex::test::TempDir m_dir;
    std::string m_model, m_config;
};

TEST(LangAnalKorTest, ANewObjectHoldsNothing) {
    CLangAnalKorBase* base = CreateLangKorean();
    CLangAnalKor* object = static_cast<CLangAnalKor*>(base);
    EXPECT_EQ(1, object->inputDone);
    EXPECT_EQ(nullptr, object->labels);
    EXPECT_EQ(nullptr, object->textBuffer);
    EXPECT_EQ(nullptr, object->phoneList);
    EXPECT_EQ(0, object->sentenceType);
    DestroyLangKorean(base);
    DestroyLangKorean(nullptr);
}

TEST(LangAnalKorTest, LoadingMakesTheLabelBuffers) {
    Analyser a;
    EXPECT_EQ(40, a.object->lineSize);
    EXPECT_EQ(1024, a.object->lineCapacity);
    EXPECT_EQ(0, a.object->lineCount);
    ASSERT_NE(nullptr, a.object->phoneList);
    EXPECT_EQ(0, a.object->phoneList->count);
    for (int i = 0; i < 1024; ++i) EXPECT_EQ(0, a.object->labels[i][39]);
}

TEST(LangAnalKorTest, OneObjectAtATimeHoldsTheAnalysisState) {
    // The library's analysis state is one: a second object's load takes
    // it over, releasing what the first one's load holds, and the first
    // yields nothing until it loads again. (A first object and text make
    // what the process keeps, iconv's tables among them, before counting.)
    {
        Analyser warm;
        warm.object->TextAnalyze(euc("가").c_str());
    }
    quorvex::test::HeapUse use = quorvex::test::heapUseDuring([] {
        auto first = std::make_unique<Analyser>();
        auto second = std::make_unique<Analyser>();
        EXPECT_EQ(0, first->object->TextAnalyze(euc("가").c_str()));
        EXPECT_EQ(1, first->object->inputDone);
        EXPECT_GT(second->object->TextAnalyze(euc("가").c_str()), 0);
        // Closing the first leaves the second's state alone.
        first.reset();
        EXPECT_GT(second->object->TextAnalyze(euc("나").c_str()), 0);
        first = std::make_unique<Analyser>();
        EXPECT_GT(first->object->TextAnalyze(euc("가").c_str()), 0);
        EXPECT_EQ(0, second->object->TextAnalyze(euc("가").c_str()));
    });
    if (quorvex::test::heapUseCounted()) {
        EXPECT_EQ(0, use.end) << "the loads left memory behind";
    }
}

TEST(LangAnalKorTest, SentenceSplitting) {
    struct Case {
        std::string text;
        std::vector<std::string> sentences;  // as each call takes them
    };
    const std::string x400(400, 'x');
    std::string spaced;
    for (int i = 0; i < 40; ++i) spaced += "xxxxxxxxx ";
    const Case cases[] = {
        {"가. 나.", {"가.", "나."}},
        {"가. ", {"가. "}},
        {"가?\" 나", {"가?\"", "나"}},
        {"가\r\n나", {"가", "나"}},
        {"가\n\r\n나", {"가", "\n나"}},
        {"가!\t나", {"가!", "나"}},
        {"3.14 가", {"3.14 가"}},
        {x400, {x400}},
        {spaced, {spaced.substr(0, 159), spaced.substr(160, 159), spaced.substr(320)}},
    };
    for (const Case& c : cases) {
        Analyser a;
        const std::string text = euc(c.text);
        for (size_t i = 0; i < c.sentences.size(); ++i) {
            a.object->TextAnalyze(i == 0 ? text.c_str() : "ignored while text is held");
            EXPECT_EQ(euc(c.sentences[i]), a.object->sentence) << c.text << " #" << i;
            EXPECT_EQ(i + 1 == c.sentences.size() ? 1 : 0, a.object->inputDone) << c.text << " #" << i;
        }
    }
}

TEST(LangAnalKorTest, AStretchWithoutSplitPointIsCutAtACharacterBoundary) {
    // "a" and 3,000 syllables: no sentence may be longer than 4,000 bytes or
    // end inside a character; nothing of the text goes.
    std::string text = "a";
    for (int i = 0; i < 3000; ++i) text += euc("가");
    Analyser a;
    std::string joined;
    std::vector<size_t> lengths;
    a.object->TextAnalyze(text.c_str());
    for (int calls = 0; calls < 10; ++calls) {
        lengths.push_back(strlen(a.object->sentence));
        joined += a.object->sentence;
        if (a.object->inputDone) break;
        a.object->TextAnalyze("");
    }
    EXPECT_EQ((std::vector<size_t>{3999, 2002}), lengths);
    EXPECT_EQ(text, joined);
}

TEST(LangAnalKorTest, HeldTextIsReadUntilRefreshed) {
    Analyser a;
    a.object->TextAnalyze(euc("가. 나. 다.").c_str());
    EXPECT_EQ(0, a.object->inputDone);
    a.object->TextAnalyze(euc("라.").c_str());
    EXPECT_EQ(euc("나."), a.object->sentence);
    a.object->RefreshInput();
    EXPECT_EQ(1, a.object->inputDone);
    EXPECT_EQ(nullptr, a.object->textBuffer);
    a.object->TextAnalyze(euc("라.").c_str());
    EXPECT_EQ(euc("라."), a.object->sentence);
    // A used-up text given again is analysed again from its start.
    a.object->TextAnalyze(euc("라.").c_str());
    EXPECT_EQ(euc("라."), a.object->sentence);
    EXPECT_EQ(1, a.object->inputDone);
}

TEST(LangAnalKorTest, TheCharacterFilter) {
    struct Case {
        std::string in, out;
        int count;
    };
    const Case cases[] = {
        {"3.14", "3.14", 3},
        {euc("가."), euc("가. "), 1},
        {euc("가 ."), euc("가. "), 1},
        {"\xca\xab", euc("가"), 1},       // 家
        {"\xa1\xd8\xa1\xd8", ", , ", 0},  // two reference marks
        {"\xa1\xa1", "  ", 0},            // the ideographic space
        {"a'b", "a, b", 2},
        {"a \"b", "a, b", 2},
        {"\x01\x7f\x80", "   ", 0},
        {"a;b", "a;b", 2},
        {euc("ㄱ") + "\xa4\xfd", euc("ㄱ") + ", ", 1},  // the araea as a middle dot
        {"\x85\x41", "  ", 0},                          // an extended lead byte
        {"\xca\x41", "  ", 0},                          // a Hanja lead with no Hanja trail
        {"\xa2\xa1\xa2\xe6", ",   ", 0},
        {euc("가") + "\xb0", euc("가") + " ", 1},  // a lone lead byte at the end
        {"1,000!", "1,000! ", 4},
        // A fraction's slash and a range's wide tilde between digits stay
        // for the normaliser; elsewhere they are pauses.
        {"1/2", "1/2", 2},
        {"3\xa1\xad"
         "5",
         "3\xa1\xad"
         "5",
         2},
        {"a/b", "a, b", 2},
        {"1 /2", "1, 2", 2},
        {"\xa1\xad"
         "5",
         ", 5", 1},
        // Full-width digits and letters are their ASCII forms, and so are a
        // full-width comma or colon between two digits; elsewhere full-width
        // signs stay two blanks.
        {"\xa3\xb1\xa3\xb0\xa3\xb0", "100", 3},
        {"\xa3\xd4\xa3\xf6", "Tv", 2},
        {"\xa3\xb1\xa3\xac\xa3\xb5\xa3\xb0\xa3\xb0", "1,500", 4},
        {"3\xa3\xba"
         "30",
         "3:30", 3},
        {"\xa3\xac\xa3\xb1", "  1", 1},
        {"1\xa3\xac", "1  ", 1},
        {"\xa3", " ", 0},
        // Symbols that are words: ℃ and ° (with its C) 도, ① and ⒂ their
        // numbers, ㈜ and (주) 주식회사 as a word of their own (a particle
        // after a name's joins it), $ after the number as 달러.
        {"30\xa1\xc9", "30\xb5\xb5", 3},
        {"30\xa1\xc6"
         "C",
         "30\xb5\xb5", 3},
        {"\xa8\xe7\xa9\xf5", "1 15", 2},
        {"\xa8\xe7" "2", "1 2", 2},
        {"\xa2\xdf\xa2\xdf", " \xc1\xd6\xbd\xc4\xc8\xb8\xbb\xe7  \xc1\xd6\xbd\xc4\xc8\xb8\xbb\xe7 ", 2},
        {"(\xc1\xd6)\xbb\xef", " \xc1\xd6\xbd\xc4\xc8\xb8\xbb\xe7 \xbb\xef", 2},
        {"\xbb\xef(\xc1\xd6)\xb4\xc2", "\xbb\xef \xc1\xd6\xbd\xc4\xc8\xb8\xbb\xe7\xb4\xc2", 3},
        {"$1,000", "1,000\xb4\xde\xb7\xaf", 1},
        {"$", "$", 0},
    };
    for (const Case& c : cases) {
        Analyser a;
        std::string src = c.in;
        std::vector<char> dst(kFilterExpansion * src.size() + 1, 0);
        EXPECT_EQ(c.count, a.object->TextAnalyzePreprocess(&src[0], dst.data())) << c.in;
        EXPECT_EQ(c.out, dst.data()) << c.in;
    }
}

TEST(LangAnalKorTest, SentenceTypes) {
    Analyser a;
    const std::pair<const char*, int> cases[] = {{"a?", 'B'}, {"a?\"", 'B'}, {"a?\"x", 'A'}, {"?", 'A'},
                                                 {"", 'A'},   {"ab", 'A'},   {"??", 'B'}};
    for (const auto& c : cases) {
        std::string s = c.first;
        EXPECT_EQ(c.second, a.object->CheckType(&s[0])) << c.first;
    }
    a.object->TextAnalyze(euc("학교에 가니?\" 네.").c_str());
    EXPECT_EQ('B', a.object->sentenceType);
    a.object->TextAnalyze("");
    EXPECT_EQ('A', a.object->sentenceType);
}

TEST(LangAnalKorTest, LabelLinesAndTheResult) {
    Analyser a;
    const int32_t result = a.object->TextAnalyze(euc("가").c_str());
    const std::vector<std::string> expected = {"x^x-#+k=aa:/S:x@x_x/U:x_x|x", "x^#-k+aa:=#e/S:1@1_1/U:1_1|1",
                                               "#^k-aa:+#e=x/S:1@1_1/U:1_1|1",
                                               "k^aa:-#e+x=x/S:x@x_x/U:x_x|x"};
    EXPECT_EQ(expected, a.lines());
    EXPECT_EQ(static_cast<int32_t>(expected.back().size()), result);
    EXPECT_EQ(0, a.object->labels[4][0]);
    EXPECT_EQ('A', a.object->sentenceType);
}

TEST(LangAnalKorTest, ASentenceWithoutContentKeepsThePreviousLines) {
    Analyser a;
    a.object->TextAnalyze(euc("가").c_str());
    const std::vector<std::string> before = a.lines();
    EXPECT_EQ(0, a.object->TextAnalyze("\xa1\xd8\xa1\xd8"));
    EXPECT_EQ(before, a.lines());
    EXPECT_EQ('A', a.object->sentenceType);
    // A sentence with content but no pronunciation (a Hangul letter alone,
    // which normalisation drops) clears them: two empty lines.
    EXPECT_EQ(0, a.object->TextAnalyze(euc("ㄱ").c_str()));
    EXPECT_EQ(2, a.object->lineCount);
    EXPECT_EQ(0, a.object->labels[0][0]);
}

TEST(LangAnalKorTest, BrokenModelsAreRefusedAndTheFrontEndGoesOn) {
    quorvex::test::TempDir dir;
    std::string crf;
    {
        std::ifstream in(KOFRONT_GENERATED "/phrase_break.crf", std::ios::binary);
        crf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(crf.size(), 20u);
    const std::string pb = dir.write("pb.crf", crf.substr(0, crf.size() - 3));
    const std::string ma =
        dir.write("model.ma", std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\xff\xff\xff\x7f", 16));
    // Breaks from punctuation, unknown words spelled: as without models.
    // The library has one analysis state, so one object at a time.
    const std::string text = euc("Monster를 먹고 자고, 119에 걸었다.");
    std::vector<std::string> withBroken, withNone;
    {
        testing::internal::CaptureStderr();
        Analyser broken("CI\t1\nPB\t" + pb + "\nMA\t" + ma + "\n");
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, messages.find("CRF model(" + pb + ") refused")) << messages;
        EXPECT_NE(std::string::npos, messages.find("transliteration model(" + ma + ") refused")) << messages;
        EXPECT_GT(broken.object->TextAnalyze(text.c_str()), 0);
        withBroken = broken.lines();
    }
    {
        Analyser none;
        EXPECT_GT(none.object->TextAnalyze(text.c_str()), 0);
        withNone = none.lines();
    }
    EXPECT_EQ(withNone, withBroken);
}

TEST(LangAnalKorTest, TheLabelArrayGrowsToExactlyTheLinesNeeded) {
    Analyser a;
    std::string text;
    for (int i = 0; i < 300; ++i) text += euc("각각,");  // 300 eojeols of six phones, a pause after each
    EXPECT_GT(a.object->TextAnalyze(text.c_str()), 0);
    EXPECT_EQ(300 * 6 + 299 + 2, a.object->lineCount);
    EXPECT_EQ(a.object->lineCount, a.object->lineCapacity);
    const int grown = a.object->lineCapacity;
    a.object->TextAnalyze(euc("가").c_str());
    EXPECT_EQ(grown, a.object->lineCapacity);
    EXPECT_EQ(0, a.object->labels[4][0]);
}

TEST(LangAnalKorTest, AFailedLoadYieldsNothing) {
    CLangAnalKor* object = static_cast<CLangAnalKor*>(CreateLangKorean());
    EXPECT_EQ(0, object->TextAnalyze(euc("가").c_str()));  // never loaded
    EXPECT_EQ(1, object->inputDone);
    char missing[] = "/nonexistent/model.ini";
    testing::internal::CaptureStderr();
    object->InitialLoad(missing, missing);
    EXPECT_EQ("File not found: model.ini (/nonexistent/model.ini)\n", testing::internal::GetCapturedStderr());
    ASSERT_NE(nullptr, object->labels);  // the label array is made all the same
    EXPECT_EQ(0, object->TextAnalyze(euc("가. 나.").c_str()));
    EXPECT_EQ(1, object->inputDone);
    EXPECT_EQ(0, object->lineCount);
    DestroyLangKorean(object);
}

TEST(LangAnalKorTest, ASecondLoadReleasesTheFirst) {
    // The leak checker of the sanitizer build sees the first load's buffers
    // if they stay behind.
    Analyser a("CI\t2\n");
    quorvex::test::TempDir dir;
    std::string model = dir.write("model.ini", "CI\t1\n");
    std::string config = dir.write("config.ini", "");
    a.object->TextAnalyze(euc("가").c_str());
    a.object->InitialLoad(&model[0], &config[0]);
    EXPECT_EQ(1024, a.object->lineCapacity);
    EXPECT_EQ(0, a.object->lineCount);
    EXPECT_GT(a.object->TextAnalyze(euc("가").c_str()), 0);
    EXPECT_EQ("x^#-k+aa:=#e/S:1@1_1/U:1_1|1", a.lines()[1]);  // mode 1 now
    a.object->CloseModule();
    EXPECT_EQ(nullptr, a.object->labels);
    EXPECT_EQ(nullptr, a.object->phoneList);
    a.object->CloseModule();  // releases nothing more
    EXPECT_EQ(0, a.object->TextAnalyze(euc("가").c_str()));
}

}  // namespace

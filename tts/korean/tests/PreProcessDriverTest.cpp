#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConvertPreProcess.h"
#include "KoreanNormalised.h"
#include "KoreanSentence.h"
#include "PreProcessDriver.h"
#include "TempDir.h"
#include "ThreadCpuTime.h"

namespace {

using kofront_test::conversionMarks;
using kofront_test::EojeolFields;
using kofront_test::euc;
using kofront_test::SentenceState;
using kofront_test::shown;

class Driver : public testing::Test {
protected:
    Driver() { load(""); }
    ~Driver() override { ClearPreProcess_kr(&m_pp); }
    void load(const std::string& dictionary) {
        ClearPreProcess_kr(&m_pp);
        memset(&m_pp, 0, sizeof m_pp);
        testing::internal::CaptureStderr();
        InitPreProcess_kr(&m_pp, dictionary.empty() ? "" : m_dir.write("sb.txt", dictionary).c_str());
        testing::internal::GetCapturedStderr();
    }
    // The normalised text of EUC-KR input, in its raw form.
    std::string raw(const std::string& in) {
        std::string out(kNormalisedBytes, '\x7f');
        preprocess_PreProcess(&m_pp, in.c_str(), &out[0]);
        const std::string text = out.c_str();
        EXPECT_EQ(0, conversionMarks(text) % 2) << shown(text);
        return text;
    }
    std::string normalised(const std::string& utf8) { return shown(raw(euc(utf8))); }

    PreProcess m_pp{};
    quorvex::test::TempDir m_dir;
};

TEST_F(Driver, RunsAndTheirConversions) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"3 개 있다", "|세| 개 있다"},
        {"사과 3 개", "사과 |세| 개"},
        {"3개", "|세|개"},
        {"1,000원", "|천|원"},
        {"3, 4 개", "|삼| |네| 개"},
        {"50%", "|오십||퍼센트|"},
        {"2.", "|이|"},
        {"G7, A-3, abc123, e-mail", "|지세븐| |에이^삼| |에이비씨일이삼| |이메일|"},
        {"TV를", "|티브이|를"},
        {"U.S.A.", "|유||에스||에이|"},
        {"3:30에 5kg", "|세시삼십분|에 |오||킬로그램|"},
        {"2. TV", "|이| |티브이|"},
        {"\"가\" '나'", "가|| 나||"},
        {"가.나,다", "가나다"},
        {"가\n나", "가나"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, normalised(c.in)) << c.in;
}

TEST_F(Driver, TheFinalFilterPairsOnlyWhatCanBeACharacter) {
    // A dictionary reading ending in a lead byte: the lead is dropped and
    // the marks survive.
    load("[abbreviation]\nab \xb0\xa1\xb0\n");
    EXPECT_EQ("\x0c\xb0\xa1\x0c", raw("ab"));
    // A lone lead byte of the input is a symbol run that reads as nothing.
    EXPECT_EQ(euc("가") + "\x0c\x0c", raw(euc("가") + "\xb0"));
}

TEST_F(Driver, OverlongRunsAreConvertedInPieces) {
    for (const std::string& run : {std::string(5000, 'w'), std::string(5000, '7'), std::string(5000, '#'),
                                   std::string(3000, '.'), std::string(2000, '1') + "kg"}) {
        const std::string out = raw(run);
        EXPECT_LT(out.size(), static_cast<size_t>(kNormalisedBytes));
    }
    // Each piece of 40 digits is read digit by digit.
    EXPECT_EQ(0u, normalised(std::string(45, '1')).find("|" + std::string("일") + "일"));
    std::string hangul;
    for (int i = 0; i < 3000; ++i) hangul += euc("가");
    EXPECT_EQ(hangul.substr(0, raw(hangul).size()), raw(hangul));
}

TEST(RemoveXmlTest, EntitiesOneAtATime) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&amp;lt;", "<"},        {"&#42;", "&#42;"},
        {"&AMP;", "&AMP;"},       {"<b>x</b>", "<b>x</b>"},
        {"a&nbsp;b", "a b"},      {"&quot;&apos;", "\"'"},
        {"&#46;&#45;", ".-"},     {"&amp;amp;amp;", "&"},
        {"&lt;&gt;&#33;", "<>!"}, {"&", "&"},
    };
    for (const auto& c : cases) {
        char text[64];
        strcpy(text, c.in);
        preprocess_RemoveXML(text);
        EXPECT_STREQ(c.out, text) << c.in;
    }
}

class DoPreProcess : public Driver {
protected:
    std::vector<std::string> prons(SentenceState& sentence) {
        std::vector<std::string> out;
        for (int i = 0; i < GetSizeMyVector_kr(&sentence.state()->sent); ++i)
            out.push_back(shown(sentence.eojeol(i)->pron));
        return out;
    }
    static std::vector<EojeolFields> words(const std::vector<std::string>& texts) {
        std::vector<EojeolFields> out;
        for (const std::string& t : texts) {
            EojeolFields f;
            f.word = t;
            f.posTag = t + "/NN";
            out.push_back(f);
        }
        return out;
    }
};

TEST_F(DoPreProcess, SplitMarksCopyTheEojeolAndUnspokenOnesGo) {
    SentenceState sentence(words({"전화는", "01012345678로", "...", "해"}));
    ASSERT_EQ(0, DoPreProcess_kr(&m_pp, sentence.state()));
    EXPECT_EQ((std::vector<std::string>{"전화는", "|공일공", "일이삼사", "오육칠팔|로", "해"}),
              prons(sentence));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(euc("01012345678로"), sentence.eojeol(i)->word) << i;
    EXPECT_EQ(euc("해/NN"), sentence.eojeol(4)->posTag);
}

TEST_F(DoPreProcess, ASentenceOfPunctuationEndsEmpty) {
    SentenceState sentence(words({"...", "!?"}));
    ASSERT_EQ(0, DoPreProcess_kr(&m_pp, sentence.state()));
    EXPECT_EQ(0, GetSizeMyVector_kr(&sentence.state()->sent));
}

TEST_F(DoPreProcess, ABlankInAReadingSplitsItsEojeol) {
    // A dictionary reading of several words ("A4 에이포 종이") is spoken
    // whole: its blank makes a copy of the eojeol, as a split mark does;
    // blanks at its ends or doubled make none. The sentence is not lost.
    load("[symbols]\nA4 " + euc("에이 포") + "\nB5 " + euc(" 비  오 ") + "\n");
    const struct {
        std::vector<std::string> words, prons;
    } cases[] = {
        {{"가", "A4"}, {"가", "|에이", "포|"}},
        {{"A4", "가"}, {"|에이", "포|", "가"}},
        {{"B5를", "가"}, {"|비", "오|를", "가"}},
    };
    for (const auto& c : cases) {
        SentenceState sentence(words(c.words));
        ASSERT_EQ(0, DoPreProcess_kr(&m_pp, sentence.state())) << c.words[0];
        EXPECT_EQ(c.prons, prons(sentence)) << c.words[0];
    }
}

TEST_F(DoPreProcess, SplitMarksCostTheRecordsTheyMakeAndNoMore) {
    // Every split mark makes one record: a sentence with four times the
    // words and splits takes about four times as long, never sixteen
    // (each split moving every record behind it did: 15 KiB a record).
    // The thread's processor time, the best of five rounds, the two sizes
    // by turns: what else runs on the machine meets both alike.
    auto seconds = [this](int words) {
        SentenceState sentence(DoPreProcess::words(std::vector<std::string>(words, "a@b@c@d")));
        const double took =
            quorvex::test::threadCpuSeconds([&] { EXPECT_EQ(0, DoPreProcess_kr(&m_pp, sentence.state())); });
        EXPECT_EQ(7 * words, GetSizeMyVector_kr(&sentence.state()->sent));
        return took;
    };
    double single = 1e9, four = 1e9;
    for (int round = 0; round < 5; ++round) {
        single = std::min(single, seconds(75));
        four = std::min(four, seconds(300));
    }
    EXPECT_LT(four, 8 * single) << single << " s for 75 words, " << four << " s for 300";
}

TEST_F(DoPreProcess, APronStaysWithinItsFieldWithItsMarksPaired) {
    for (const std::string& word : {std::string(1279, 'w'), std::string(1279, 'q'), std::string(1279, '7')}) {
        SentenceState sentence(words({word}));
        ASSERT_EQ(0, DoPreProcess_kr(&m_pp, sentence.state()));
        const std::string pron = sentence.eojeol(0)->pron;
        EXPECT_LT(pron.size(), sizeof(Eojeol::pron));
        EXPECT_GT(pron.size(), sizeof(Eojeol::pron) - 10);
        EXPECT_EQ(0, conversionMarks(pron) % 2) << shown(pron);
    }
}

}  // namespace

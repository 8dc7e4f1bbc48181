#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "ConvertPreProcess.h"
#include "KoreanNormalised.h"
#include "KoreanTestPaths.h"
#include "TempDir.h"
#include "Transliteration.h"

namespace {

using kofront_test::conversionMarks;
using kofront_test::euc;
using kofront_test::shown;

// The conversions with the built-in lists, an optional dictionary and the
// shipped transliteration model.
class Convert : public testing::Test {
protected:
    Convert() { load(""); }
    ~Convert() override {
        ClearPreProcess_kr(&m_pp);
        if (m_pp.transliterator != nullptr) {
            TransliterationFinalize(m_pp.transliterator);
            DestroyObjectTransliteration(m_pp.transliterator);
        }
    }
    void load(const std::string& dictionary) {
        ClearPreProcess_kr(&m_pp);
        Transliteration* keep = m_pp.transliterator;
        memset(&m_pp, 0, sizeof m_pp);
        m_pp.transliterator = keep;
        testing::internal::CaptureStderr();
        InitPreProcess_kr(&m_pp, dictionary.empty() ? "" : m_dir.write("sb.txt", euc(dictionary)).c_str());
        testing::internal::GetCapturedStderr();
    }
    void withModel() {
        m_pp.transliterator = CreateObjectTransliteration();
        char path[] = KOFRONT_GENERATED "/transliteration.ma";
        ASSERT_EQ(0, TransliterationInitialize(m_pp.transliterator, path));
    }
    std::string checked(const char* result) {
        EXPECT_EQ(0, conversionMarks(result) % 2) << shown(result);
        EXPECT_LT(strlen(result), kResultBytes);
        return shown(result);
    }
    std::string number(const std::string& n, const std::string& following = "") {
        char result[kResultBytes];
        std::string a = euc(n), b = euc(following);
        Convert_numbers_PreProcess(&m_pp, &a[0], &b[0], result);
        return checked(result);
    }
    std::string word(const std::string& w, bool afterNumber = false) {
        char result[kResultBytes];
        std::string a = w;
        Convert_words_PreProcess(&m_pp, &a[0], result, afterNumber);
        return checked(result);
    }
    std::string symbols(const std::string& run) {
        char result[kResultBytes];
        std::string a = euc(run);
        Convert_symbols_PreProcess(&m_pp, &a[0], result);
        return checked(result);
    }

    PreProcess m_pp{};
    quorvex::test::TempDir m_dir;
};

struct Case {
    const char* in;
    const char* following;
    const char* out;
};

TEST_F(Convert, Quantities) {
    const Case cases[] = {
        {"10000", "", "만"},
        {"100000000", "", "일억"},
        {"1000000000000", "", "일조"},
        {"20000", "", "이만"},
        {"11000", "", "만천"},
        {"10001", "", "만일"},
        {"110000", "", "십일만"},
        {"1100000000", "", "십일억"},
        {"1000100", "", "백만백"},
        {"100010000", "", "일억일만"},
        {"25000000", "", "이천오백만"},
        {"1,500", "", "천오백"},
        {"0", "", "영"},
        {"00", "", "영"},
        {"007", "", "칠"},
        {"3.14", "", "삼쩜일사"},
        {"0.5", "", "영쩜오"},
        {"1.2.3", "", "일쩜이삼"},
        {"2.", "", "이"},
        {"1234567890123456", "", "천이백삼십사조오천육백칠십팔억구천십이만삼천사백오십육"},
        {"12345678901234567", "", "일이삼사오육칠팔구공일이삼사오육칠"},
        {"1,234,567,890,123,456", "", "천이백삼십사조오천육백칠십팔억구천십이만삼천사백오십육"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string("|") + c.out + "|", number(c.in, c.following)) << c.in;
}

TEST_F(Convert, CountersMonthsAndTelephoneNumbers) {
    const Case cases[] = {
        {"3", "개", "세"},
        {"20", "개", "스물"},
        {"21", "명", "스물한"},
        {"0", "개", "영"},
        {"100", "개", "백"},
        {"3", "개월", "삼"},
        {"6", "월", "유"},
        {"10", "월", "시"},
        {"16", "월", "십육"},
        {"119", "", "일일구"},
        {"114", "에", "일일사"},
        {"15881234", "", "일오팔팔^일이삼사"},
        {"010", "개", "십"},
        {"01012345678", "", "공일공^일이삼사^오육칠팔"},
        {"021234567", "", "공이^일이삼^사오육칠"},
        {"1,588,1234", "", "일오팔팔^일이삼사"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string("|") + c.out + "|", number(c.in, c.following)) << c.in << " " << c.following;
}

TEST_F(Convert, Words) {
    const Case cases[] = {
        {"kg", "", "킬로그램"},
        {"KG", "", "킬로그램"},
        {"TV", "", "티브이"},
        {"Computer", "", "컴퓨터"},
        {"UNESCO", "", "유네스코"},
        {"m", "", "엠"},
        {"a", "", "에이"},
        {"deposit", "", "디파짓"},
        {"socket", "", "소켓"},
        {"news", "", "뉴스"},
        {"xyzzy", "", "엑쓰와이지지와이"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string("|") + c.out + "|", word(c.in)) << c.in;
    // A letter that names a unit reads as the unit after a number only.
    EXPECT_EQ("|미터|", word("m", true));
    EXPECT_EQ("|톤|", word("T", true));
    EXPECT_EQ("|킬로그램|", word("kg", true));
    // A word of the pronunciation lexicon is read from it even without a
    // model; without one, a word that no list and no lexicon knows is
    // spelled, and with it, read.
    EXPECT_EQ("|몬스터|", word("monster"));
    EXPECT_EQ("|지오알비아이에프와이|", word("zorbify"));
    withModel();
    EXPECT_EQ("|몬스터|", word("monster"));
    EXPECT_EQ("|조비피|", word("zorbify"));
    EXPECT_EQ("|프린터|", word("printer"));
    // A syllable no English word has fails the word, which is spelled.
    EXPECT_EQ("|비씨디에프지|", word("bcdfg"));
}

TEST_F(Convert, SymbolRuns) {
    const Case cases[] = {
        {"%", "", "|퍼센트|"},
        {"ㅋㅋ", "", "|크크|"},
        {"-5", "", "|마이너스오|"},
        {"-100000000", "", "|마이너스일억|"},
        {"1588-1234", "", "|일오팔팔^일이삼사|"},
        {"3-5", "", "|삼에서오|"},
        {"3~5", "", "|삼에서오|"},
        {"3∼5", "", "|삼에서오|"},
        {"010-1234", "", "|십에서천이백삼십사|"},
        {"3:30", "", "|세시삼십분|"},
        {"12:00", "", "|열두시|"},
        {"13:05", "", "|십삼시오분|"},
        {"0:30", "", "|영시삼십분|"},
        {"24:00", "", "|이십사시|"},
        {"03:30", "", "|세시삼십분|"},
        {"3:2", "", "|삼대이|"},
        {"25:30", "", "|이십오대삼십|"},
        {"12:60", "", "|십이대육십|"},
        {"123:45", "", "|백이십삼대사십오|"},
        {"1/2", "", "|이분의일|"},
        {"02-123-4567", "", "|공이^일이삼^사오육칠|"},
        {"5kg", "", "|오||킬로그램|"},
        {"#$", "", "||"},
        {"a1", "", "|에이일|"},
        {"#1", "", "|일|"},
        {"1,000", "", "|일공공공|"},
        {"-", "", "||"},
        // Beyond 16 digits every reading goes digit by digit.
        {"-12345678901234567", "", "|마이너스일이삼사오육칠팔구공일이삼사오육칠|"},
        {"12345678901234567-5", "", "|일이삼사오육칠팔구공일이삼사오육칠^오|"},
        {"12345678901234567:30", "", "|일이삼사오육칠팔구공일이삼사오육칠대삼십|"},
        {"1/12345678901234567", "", "|일이삼사오육칠팔구공일이삼사오육칠분의일|"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, symbols(c.in)) << c.in;
    // A lead byte without its second byte ends the run: the fallback.
    char result[kResultBytes];
    char lone[] = "1\xb0";
    Convert_symbols_PreProcess(&m_pp, lone, result);
    EXPECT_EQ("|일|", checked(result));
}

TEST_F(Convert, TheDictionaryComesAfterTheBuiltInLists) {
    load(
        "[pNUM]\n1600 8\n[nMD]\n켤레\n[symbols]\nA4 에이포\n%% 틀림\n[abbreviation]\nkcal 킬로칼로리\nKG "
        "틀림\n"
        "[initialism]\nKTX\n[acronym]\nNASA 나사\n[pMD]\n개년\n");
    EXPECT_EQ("|일육공공^일이삼사|", number("16001234"));
    EXPECT_EQ("|세|", number("3", "켤레"));
    EXPECT_EQ("|삼|", number("3", "개년"));
    EXPECT_EQ("|에이포|", symbols("A4"));
    EXPECT_EQ("|퍼센트|", symbols("%"));
    EXPECT_EQ("|킬로칼로리|", word("kcal"));
    EXPECT_EQ("|킬로그램|", word("kg"));
    EXPECT_EQ("|케이티엑쓰|", word("KTX"));
    EXPECT_EQ("|나사|", word("nasa"));
}

TEST_F(Convert, LongRunsStayWithinTheResult) {
    const std::string letters(300, 'w');
    const std::string digits(300, '7');
    EXPECT_LE(word(letters).size(), 4 * kResultBytes);
    EXPECT_EQ(0u, number(digits).find("|칠칠"));
    EXPECT_EQ(0u, symbols(digits + "kg").find("|칠칠"));
    EXPECT_EQ(0u, symbols("-" + digits).find("|마이너스칠"));
    EXPECT_EQ(0u, symbols(digits + "-" + digits).find("|칠칠"));
}

}  // namespace

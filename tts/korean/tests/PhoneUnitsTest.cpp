#include <gtest/gtest.h>

#include <string>

#include "KoreanSentence.h"
#include "PhoneUnits.h"

namespace {

using kofront_test::EojeolFields;
using kofront_test::euc;
using kofront_test::SentenceState;

TEST(PhoneUnitsTest, PronouncedLettersToJamoAndUnits) {
    struct Case {
        const char* letters;
        const char* jamo;
        const char* units;
    };
    const Case cases[] = {
        {"Ua12mfLe", "ㅎㅏㄱㄲㅛㅔㅅㅓ", "hh aa kq kk jo ey s ax"},
        {"He1e78a", "ㅁㅓㄱㅓㄷㄸㅏ", "m ax g ax tq tt aa"},
        {"1nNHn9s9", "ㄱㅜㅇㅁㅜㄹㅡㄹ", "k uw nx m uw l ww lx"},
        {"1", "ㄱㅡ", "k ww"},
        {"au", "ㅏㅣ", "aa iy"},
        {"Ji99rH", "ㅃㅗㄹㄹㅠㅁ", "p ow lx l ju mx"},
        {"Ja", "ㅃㅏ", "pp aa"},
        {"1i1i", "ㄱㅗㄱㅗ", "k ow g ow"},
        {"", "", ""},
        {"NaOa", "ㅏㅈㅏ", "aa zh aa"},
        {"UaUa", "ㅎㅏㅎㅏ", "hh aa hi aa"},
        {"9a", "ㄹㅏ", "l aa"},
        {"bcdghijklopqt", "ㅐㅑㅒㅕㅖㅗㅘㅙㅚㅝㅞㅟㅢ", "eh ja jh jx jh ow wa we wh wx we ui wi"},
    };
    for (const Case& c : cases) {
        EojeolFields f;
        f.pron = c.letters;
        SentenceState sentence({f}, true);
        ASSERT_EQ(0, PhonemePostProcess(sentence.state()));
        EXPECT_EQ(euc(c.jamo), sentence.eojeol(0)->pron) << c.letters;
        ASSERT_EQ(0, Conv2PLU_kr(sentence.state()));
        EXPECT_STREQ(c.units, sentence.eojeol(0)->plu) << c.letters;
    }
}

TEST(PhoneUnitsTest, EachEojeolStartsAfresh) {
    // The first ㄱ of an eojeol is "k" even after an eojeol ending in a vowel.
    EojeolFields a, b;
    a.pron = "1a";
    b.pron = "1a";
    SentenceState sentence({a, b}, true);
    ASSERT_EQ(0, PhonemePostProcess(sentence.state()));
    ASSERT_EQ(0, Conv2PLU_kr(sentence.state()));
    EXPECT_STREQ("k aa", sentence.eojeol(1)->plu);
}

}  // namespace

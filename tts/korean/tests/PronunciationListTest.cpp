#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "EngineReading.h"
#include "ProcessRunner.h"

namespace {

// A word list per rule family: the written eojeols (blank-separated) and
// the pronunciation written in Hangul as it is heard. Each goes through the
// engine by itself: the tagger, the lexicon and the rules decide.
struct Entry {
    const char* family;
    const char* written;
    const char* heard;
};

const Entry kEntries[] = {
    {"liaison", "국어", "구거"},
    {"liaison", "꽃이", "꼬치"},
    {"liaison", "값이", "갑씨"},
    {"liaison", "읽어", "일거"},
    {"liaison", "앉아", "안자"},
    {"liaison", "넋이", "넉씨"},
    {"liaison", "옷을", "오슬"},
    {"liaison", "강아지", "강아지"},
    {"silent ㅎ", "좋아", "조아"},
    {"silent ㅎ", "많아", "마나"},
    {"silent ㅎ", "싫어", "시러"},
    {"aspiration", "좋고", "조코"},
    {"aspiration", "축하", "추카"},
    {"aspiration", "많다", "만타"},
    {"aspiration", "입학", "이팍"},
    {"aspiration", "맞히다", "마치다"},
    {"aspiration", "않고", "안코"},
    {"aspiration", "싫다", "실타"},
    {"aspiration", "좋소", "조쏘"},
    {"aspiration", "놓는", "논는"},
    {"nasalisation", "국물", "궁물"},
    {"nasalisation", "받는", "반는"},
    {"nasalisation", "밥물", "밤물"},
    {"nasalisation", "앞마당", "암마당"},
    {"nasalisation", "읽는", "잉는"},
    {"nasalisation", "침략", "침냑"},
    {"nasalisation", "종로", "종노"},
    {"nasalisation", "국립", "궁닙"},
    {"nasalisation", "협력", "혐녁"},
    {"lateralisation", "신라", "실라"},
    {"lateralisation", "난로", "날로"},
    {"lateralisation", "칼날", "칼랄"},
    {"lateralisation", "핥는", "할른"},
    {"lateralisation", "뚫는", "뚤른"},
    {"tensification", "학교", "학꾜"},
    {"tensification", "국밥", "국빱"},
    {"tensification", "입고", "입꼬"},
    {"tensification", "옷고름", "옫꼬름"},
    {"tensification", "넓게", "널께"},
    {"tensification", "맑게", "말께"},
    {"tensification", "맑다", "막따"},
    {"tensification", "있다", "읻따"},
    {"tensification", "설치할 것", "설치할 껃"},
    {"tensification", "사용할 곳", "사용할 꼳"},
    {"palatalisation", "같이", "가치"},
    {"palatalisation", "굳이", "구지"},
    {"palatalisation", "해돋이", "해도지"},
    {"palatalisation", "닫히다", "다치다"},
    {"palatalisation", "붙여", "부처"},
    {"palatalisation", "핥이다", "할치다"},
    {"ㅢ", "희망", "히망"},
    {"ㅢ", "무늬", "무니"},
    {"ㅢ", "의사", "의사"},
    {"ㅢ", "우리의 품질", "우리에 품질"},
    {"coda", "값", "갑"},
    {"coda", "꽃", "꼳"},
    {"coda", "부엌", "부억"},
    {"coda", "밖", "박"},
    {"coda", "닭", "닥"},
    {"coda", "삶", "삼"},
    {"coda", "읊", "읍"},
    {"coda", "여덟", "여덜"},
    {"across eojeols", "옷 안", "오 단"},
    {"across eojeols", "국 먹다", "궁 먹따"},
    {"across eojeols", "밥 맛", "밤 맏"},
    {"across eojeols", "부엌 공간", "부억 공간"},
    // ㄴ comes in before 이 야 여 요 유 that begin the second part of a listed
    // compound or derived word, or the second word of a listed phrase; after
    // ㄹ it is read ㄹ. Not within one word of the lexicon, nor before a
    // particle.
    {"ㄴ-insertion", "꽃잎", "꼰닙"},
    {"ㄴ-insertion", "꽃잎이", "꼰니피"},
    {"ㄴ-insertion", "솜이불", "솜니불"},
    {"ㄴ-insertion", "색연필", "생년필"},
    {"ㄴ-insertion", "솔잎", "솔립"},
    {"ㄴ-insertion", "맨입", "맨닙"},
    {"ㄴ-insertion", "담요", "담뇨"},
    {"ㄴ-insertion", "콩엿", "콩녇"},
    {"ㄴ-insertion", "물약", "물략"},
    {"ㄴ-insertion", "서울역", "서울력"},
    {"ㄴ-insertion", "서울역에서", "서울려게서"},
    {"ㄴ-insertion", "식용유", "시굥뉴"},
    {"ㄴ-insertion", "한 일", "한 닐"},
    {"ㄴ-insertion", "옷 입다", "온 닙따"},
    {"ㄴ-insertion", "할 일이", "할 리리"},
    {"ㄴ-insertion", "목요일", "모교일"},
    {"ㄴ-insertion", "꽃이", "꼬치"},
    {"ㄴ-insertion", "막이라", "마기라"},
    {"ㄴ-insertion", "옷 입니다", "옫 임니다"},
    // The stem 밟- reads ㄼ as ㅂ before a consonant (and so 넓죽-);
    // elsewhere ㄼ is read ㄹ.
    {"밟-", "밟다", "밥따"},
    {"밟-", "밟는", "밤는"},
    {"밟-", "밟고", "밥꼬"},
    {"밟-", "밟지", "밥찌"},
    {"밟-", "밟소", "밥쏘"},
    {"밟-", "넓죽하다", "넙쭈카다"},
    {"밟-", "넓다", "널따"},
    {"밟-", "밟아", "발바"},
    // At a junction of the lexicon, and before the next word's ㅏ ㅓ ㅗ ㅜ ㅟ
    // after an obstruent, a coda moves over as its plain reading, not as
    // itself.
    {"coda before a vowel-initial word", "겉옷", "거돋"},
    {"coda before a vowel-initial word", "헛웃음", "허두슴"},
    {"coda before a vowel-initial word", "맛없다", "마덥따"},
    {"coda before a vowel-initial word", "값어치", "가버치"},
    {"coda before a vowel-initial word", "첫인상", "처딘상"},
    {"coda before a vowel-initial word", "밭 아래", "바 다래"},
    {"coda before a vowel-initial word", "꽃 위", "꼬 뒤"},
    {"coda before a vowel-initial word", "늪 앞", "느 밥"},
    {"coda before a vowel-initial word", "몇 억", "며 덕"},
    {"coda before a vowel-initial word", "밭에", "바테"},
    {"coda before a vowel-initial word", "옷을", "오슬"},
    {"coda before a vowel-initial word", "신발 안", "신발 안"},
};

TEST(PronunciationListTest, EveryFamilyIsPronouncedAsReviewed) {
    std::vector<std::string> written;
    for (const Entry& entry : kEntries) written.push_back(entry.written);
    const std::vector<std::string> heard = kofront_test::EngineReading::each(written);
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(kEntries[i].heard, heard[i]) << kEntries[i].family << ": " << kEntries[i].written;
}

// espeak-ng's reading in IPA, without what tells no phonemes of Korean
// apart: stress, word and tenseness marks, voiced against voiceless stops
// (allophones here), unreleased against released ones, and the variants of
// ㄹ and of the affricate.
std::string espeakIpa(const std::string& text) {
    const auto run = quorvex::test::runCommand({"espeak-ng", "-v", "ko", "-q", "--ipa"}, text);
    std::string ipa = run.output;
    const std::pair<const char*, const char*> same[] = {
        {"ˈ", ""},  {"ˌ", ""},  {"-", ""},  {" ", ""},  {"\n", ""}, {"tʃ", "tɕ"},
        {"q", "k"}, {"ɡ", "k"}, {"d", "t"}, {"b", "p"}, {"ɫ", "l"}, {"ɾ", "l"},
    };
    for (const auto& s : same)
        for (size_t at; (at = ipa.find(s.first)) != std::string::npos;)
            ipa.replace(at, strlen(s.first), s.second);
    return ipa;
}

TEST(PronunciationListTest, EspeakHearsTheSameWhereItKnowsTheRule) {
    // espeak-ng's Korean voice reads the written word and the pronunciation
    // spelled out; where it applies the same rule both sound alike. Reviewed:
    // on these espeak-ng reads the letters as written, where the standard
    // pronunciation (and the front end) applies a rule it lacks.
    const std::set<std::string> espeakDiffers = {
        "좋고",
        "좋소",
        "놓는",  // ㅎ with the next onset
        "맞히다",
        "닫히다",
        "핥이다",  // palatalisation before 히 and 이 of a stem
        "붙여",    // espeak-ng keeps the ㅕ of 쳐, which reads 처 (제5항)
        "국물",
        "밥물",
        "앞마당",
        "읽는",
        "국 먹다",
        "밥 맛",  // nasalisation before ㄴ ㅁ
        "침략",
        "종로",
        "국립",
        "협력",  // ㄹ after a consonant reads ㄴ
        "신라",
        "난로",
        "칼날",
        "핥는",
        "뚫는",  // lateralisation
        "넓게",
        "맑게",
        "여덟",  // ㄼ read ㄹ, ㄺ before ㄱ read ㄹ
        "희망",
        "무늬",
        "우리의 품질",  // ㅢ after a consonant, the genitive 의
        // ㄴ-insertion
        "꽃잎",
        "꽃잎이",
        "솜이불",
        "색연필",
        "맨입",
        "담요",
        "콩엿",
        "식용유",
        "한 일",
        "옷 입다",
        "할 일이",
        "밟는",
        "넓다",       // espeak-ng reads ㄼ as ㅂ in 넓다 and as ㄹ in 밟는
        "옷 입니다",  // espeak-ng moves the ㅅ itself over the blank
        // a coda moved over as written, not as its plain reading
        "겉옷",
        "헛웃음",
        "맛없다",
        "값어치",
        "첫인상",
    };
    std::vector<std::string> differing;
    int agreeing = 0;
    for (const Entry& entry : kEntries) {
        if (espeakIpa(entry.written) == espeakIpa(entry.heard)) {
            ++agreeing;
        } else {
            differing.push_back(entry.written);
        }
    }
    std::string list;
    for (const std::string& w : differing) list += " " + w;
    std::cout << agreeing << " of " << sizeof kEntries / sizeof kEntries[0]
              << " agree; espeak-ng differs on:" << list << "\n";
    for (const std::string& w : differing) EXPECT_EQ(1u, espeakDiffers.count(w)) << w;
}

}  // namespace

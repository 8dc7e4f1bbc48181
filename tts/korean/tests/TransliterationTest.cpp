#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "EngineReading.h"
#include "KoreanTestPaths.h"
#include "KoreanText.h"
#include "LoanwordLexicon.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "Transliteration.h"

namespace {

using kofront_test::euc;

// A model file put together by hand, for models the compiler would refuse.
struct MaFile {
    std::vector<std::string> names, values, outputs;
    std::vector<int32_t> starts, rules;
    int32_t nodes = -1;  // -1: as many as starts has entries, less one

    std::string bytes() const {
        std::string out;
        const int32_t n = nodes >= 0 ? nodes : static_cast<int32_t>(starts.size()) - 1;
        for (int32_t v : {static_cast<int32_t>(names.size()), static_cast<int32_t>(values.size()),
                          static_cast<int32_t>(outputs.size()), n})
            i32(out, v);
        for (const auto* table : {&names, &values, &outputs})
            for (const std::string& s : *table) out += s + '\0';
        for (int32_t v : starts) i32(out, v);
        for (int32_t v : rules) i32(out, v);
        return out;
    }
    static void i32(std::string& out, int32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    }
};

// Curr0 "ab" answers 가 (letter codes "1a"), anything else fails.
MaFile simple() {
    MaFile file;
    file.names = {"Curr0", "else"};
    file.values = {"ab", ""};
    file.outputs = {"1a", "FAIL"};
    file.starts = {0, 6};
    file.rules = {0, 0, 0, 1, 1, 1};
    return file;
}

class Translit : public testing::Test {
protected:
    ~Translit() override { m_object.finalize(); }

    // Loads a model compiled from rules by the build's compiler.
    void compile(const std::string& rules) {
        const std::string source = m_dir.write("rules.txt", rules);
        const std::string model = m_dir.path() + "/model.ma";
        const auto run = quorvex::test::runCommand(
            {ZV_PYTHON3, KOFRONT_SOURCE "/generators/gen_translit_model.py", source, model});
        ASSERT_EQ(0, run.exitCode);
        ASSERT_EQ(0, m_object.initialize(const_cast<char*>(model.c_str())));
    }
    int loadBytes(const std::string& bytes) {
        const std::string model = m_dir.write("model.ma", bytes);
        return m_object.initialize(const_cast<char*>(model.c_str()));
    }
    // The word's reading, or "" with the result when it has none.
    std::string read(const std::string& word, int* status = nullptr) {
        std::string in = word;
        std::string out(10240, '\x7f');
        const int result = m_object.process(&in[0], &out[0]);
        if (status != nullptr) *status = result;
        return out.c_str();
    }

    Transliteration m_object;
    quorvex::test::TempDir m_dir;
};

TEST_F(Translit, SyllablesBySonority) {
    struct Case {
        const char* word;
        const char* syllables;
    } cases[] = {{"computer", "com.pu.ter"}, {"monster", "mon.ster"},      {"data", "da.ta"},
                 {"apple", "a.pple"},        {"street", "street"},         {"nth", "nth"},
                 {"rhythm", "r.hythm"},      {"CoMpU-ter9", "com.pu.ter"}, {"", ""}};
    for (const Case& c : cases) {
        char out[512];
        m_object.syllabificate(const_cast<char*>(c.word), out);
        EXPECT_STREQ(c.syllables, out) << c.word;
    }
    std::string longWord(300, 'a');
    char out[512];
    m_object.syllabificate(&longWord[0], out);
    EXPECT_EQ(255u, strlen(out));
    const char* classes = "aeiouywrlmnbz";
    const int expected[] = {5, 5, 5, 5, 5, 5, 4, 3, 3, 2, 2, 1, 1};
    for (int i = 0; classes[i] != 0; ++i) EXPECT_EQ(expected[i], m_object.type(classes[i])) << classes[i];
}

TEST_F(Translit, TheFeaturesOfEachSyllable) {
    MyVector syllables;
    InitMyVector_kr(&syllables, 256);
    for (const char* s : {"com", "pu", "ter"}) {
        char element[256] = {};
        strcpy(element, s);
        PushBackMyVector_kr(&syllables, element);
    }
    const std::vector<std::vector<std::string>> expected = {
        {"[", "[", "[", "[", "com", "p", "pu", "]", "pu"},
        {"com", "com", "om", "m", "pu", "t", "te", "ter", "ter"},
        {"pu", "[", "pu", "u", "ter", "]", "]", "]", "]"},
    };
    for (unsigned i = 0; i < 3; ++i) {
        char v[9][256];
        m_object.extractFeature(syllables, i, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        EXPECT_EQ(expected[i], std::vector<std::string>(std::begin(v), std::end(v))) << i;
    }
    ClearMyVector_kr(&syllables);
}

TEST_F(Translit, TheDecisionSearch) {
    compile(
        "node root\n"
        "else\t@far\n"
        "Curr0\tab\t@near\n"
        "Curr0\tcd\t@own\n"
        "Curr0\tba\t가\n"
        "Curr0\tba\t나\n"
        "Curr0\tgo\tNULL\n"
        "Curr0\tfa\tFAIL\n"
        "Curr0\tnu\t=a9999a\n"
        "Curr0\tru\t=9999a\n"
        "Curr0\tlo\tㅅ\n"
        "Curr0\tva\tㅏ\n"
        "node near\n"
        "Next1\tz\t다\n"
        "node own\n"
        "else\t@mine\n"
        "node far\n"
        "else\t라\n"
        "node mine\n"
        "else\t마\n");
    struct Case {
        const char* word;
        const char* reading;  // UTF-8; "" for none
        int status;
    } cases[] = {
        {"ab", "라", 0},    // a child without an answer goes on to the else-node of its parent
        {"cd", "마", 0},    // the else-node remembered last wins
        {"ba", "가", 0},    // the first applying rule wins
        {"bago", "가", 0},  // a NULL syllable adds nothing
        {"go", "", 2},      // nothing left
        {"bafa", "", 2},    // one failing syllable fails the word
        {"nu", "알라", 0},  // 9999 becomes 99
        {"ru", "라", 0},    // and 99 at the start a single 9
        {"lo", "스", 0},    // a consonant without a vowel takes ㅡ
        {"va", "아", 0},    // a vowel without a consonant the silent ㅇ
        {"xyz", "라", 0},   // the root's else-node
    };
    for (const Case& c : cases) {
        int status = -1;
        EXPECT_EQ(euc(c.reading), read(c.word, &status)) << c.word;
        EXPECT_EQ(c.status, status) << c.word;
    }
}

TEST_F(Translit, ASearchThatGoesRoundEndsAsAFailure) {
    compile("node root\nCurr0\tab\t@loop\nelse\t@loop\nnode loop\nelse\t@loop\nPrev*\tnever\t가\n");
    int status = -1;
    EXPECT_EQ("", read("ab", &status));
    EXPECT_EQ(2, status);
}

TEST_F(Translit, WithoutAModelNothingIsRead) {
    int status = -1;
    EXPECT_EQ("", read("computer", &status));
    EXPECT_EQ(2, status);
    EXPECT_EQ(1, m_object.initialize(const_cast<char*>("/nonexistent/model.ma")));
    char empty[] = "";
    EXPECT_EQ(1, m_object.initialize(empty));
    DestroyObjectTransliteration(nullptr);
}

TEST_F(Translit, ModelsThatBreakTheInvariantsAreRefused) {
    ASSERT_EQ(0, loadBytes(simple().bytes()));
    EXPECT_EQ(euc("가"), read("ab"));
    std::vector<std::pair<std::string, std::string>> cases;
    const std::string good = simple().bytes();
    for (size_t n = 0; n < good.size(); ++n)
        cases.push_back({"truncated at " + std::to_string(n), good.substr(0, n)});
    auto with = [&](const char* name, void (*change)(MaFile&)) {
        MaFile file = simple();
        change(file);
        cases.push_back({name, file.bytes()});
    };
    with("name index", [](MaFile& f) { f.rules[0] = 2; });
    with("negative value index", [](MaFile& f) { f.rules[1] = -1; });
    with("output index", [](MaFile& f) { f.rules[2] = 2; });
    with("child beyond the nodes", [](MaFile& f) { f.rules[5] = -1; });
    with("the most negative child", [](MaFile& f) { f.rules[5] = INT32_MIN; });
    with("no nodes", [](MaFile& f) { f.nodes = 0; });
    with("falling starts", [](MaFile& f) { f.starts = {3, 0}; });
    with("a node that splits a rule", [](MaFile& f) { f.starts = {0, 4}; });
    with("more nodes than the file holds", [](MaFile& f) { f.nodes = 1000000; });
    with("a long string", [](MaFile& f) { f.values[1] = std::string(300, 'x'); });
    with("an output that is no letter code", [](MaFile& f) { f.outputs[0] = "1 a"; });
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(1, loadBytes(c.second)) << c.first;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("refused")) << c.first;
        int status = -1;
        EXPECT_EQ("", read("ab", &status)) << c.first;
        EXPECT_EQ(2, status) << c.first;
    }
}

TEST(TransliterationTest, ThePlainInterfaceWithTheShippedModel) {
    Transliteration* object = CreateObjectTransliteration();
    char path[] = KOFRONT_GENERATED "/transliteration.ma";
    ASSERT_EQ(0, TransliterationInitialize(object, path));
    struct Case {
        const char* word;
        const char* reading;
    } cases[] = {{"computer", "컴퓨터"}, {"Monster", "몬스터"}, {"apple", "애플"}, {"Google", "구글"}};
    for (const Case& c : cases) {
        char word[64];
        strcpy(word, c.word);
        char out[10240];
        EXPECT_EQ(0, TransliterationProcess(object, word, out)) << c.word;
        EXPECT_EQ(euc(c.reading), out) << c.word;
    }
    char unknown[] = "bcdfg";  // a syllable no English word has
    char out[10240];
    EXPECT_EQ(2, TransliterationProcess(object, unknown, out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, TransliterationFinalize(object));
    EXPECT_EQ(2, TransliterationProcess(object, unknown, out));
    DestroyObjectTransliteration(object);
}

// How many of the words the engine reads as it reads the Hangul given for
// them (so a spelling that sounds the same counts); the others are printed.
int heardAsGiven(const std::vector<std::pair<std::string, std::string>>& words, const char* what) {
    std::vector<std::string> english, hangul;
    for (const auto& w : words) {
        english.push_back(w.first);
        hangul.push_back(w.second);
    }
    const std::vector<std::string> heard = kofront_test::EngineReading::each(english);
    const std::vector<std::string> given = kofront_test::EngineReading::each(hangul);
    int same = 0;
    std::string otherwise;
    for (size_t i = 0; i < words.size(); ++i) {
        if (heard[i] == given[i])
            ++same;
        else
            otherwise += " " + words[i].first + " " + heard[i];
    }
    std::cout << same << " of " << words.size() << " " << what << " read as given; otherwise:" << otherwise
              << "\n";
    return same;
}

// Common English words, none of them in the other tests, with the Hangul
// the loanword orthography gives them (mostly its own examples): the words
// the rules were written with, so the count says only that a change to the
// rules kept them. It may only grow.
TEST(TransliterationTest, TheWordsTheRulesWereWrittenWith) {
    const std::vector<std::pair<std::string, std::string>> words = {
        {"printer", "프린터"},
        {"camera", "카메라"},
        {"banana", "바나나"},
        {"piano", "피아노"},
        {"radio", "라디오"},
        {"video", "비디오"},
        {"hotel", "호텔"},
        {"ticket", "티켓"},
        {"window", "윈도"},
        {"yellow", "옐로"},
        {"sandwich", "샌드위치"},
        {"switch", "스위치"},
        {"bridge", "브리지"},
        {"game", "게임"},
        {"cake", "케이크"},
        {"lemon", "레몬"},
        {"melon", "멜론"},
        {"tomato", "토마토"},
        {"milk", "밀크"},
        {"cream", "크림"},
        {"pizza", "피자"},
        {"tennis", "테니스"},
        {"golf", "골프"},
        {"robot", "로봇"},
        {"time", "타임"},
        {"line", "라인"},
        {"play", "플레이"},
        {"film", "필름"},
        {"jacket", "재킷"},
        {"salad", "샐러드"},
        {"market", "마켓"},
        {"pocket", "포켓"},
        {"rocket", "로켓"},
        {"basket", "바스켓"},
        {"desk", "데스크"},
        {"lamp", "램프"},
        {"stamp", "스탬프"},
        {"hint", "힌트"},
        {"ink", "잉크"},
        {"mask", "마스크"},
        {"jazz", "재즈"},
        {"olive", "올리브"},
        {"flash", "플래시"},
        {"shopping", "쇼핑"},
        {"chart", "차트"},
        {"steam", "스팀"},
        {"corn", "콘"},
        {"ring", "링"},
        {"pulp", "펄프"},
        {"slide", "슬라이드"},
        {"team", "팀"},
        {"route", "루트"},
        {"house", "하우스"},
        {"skate", "스케이트"},
        {"oil", "오일"},
        {"boat", "보트"},
        {"tower", "타워"},
        {"word", "워드"},
        {"want", "원트"},
        {"west", "웨스트"},
        {"witch", "위치"},
        {"swing", "스윙"},
        {"twist", "트위스트"},
        {"penguin", "펭귄"},
        {"quarter", "쿼터"},
        {"yard", "야드"},
        {"gap", "갭"},
        {"cat", "캣"},
        {"book", "북"},
        {"napkin", "냅킨"},
        {"make", "메이크"},
        {"cape", "케이프"},
        {"nest", "네스트"},
        {"part", "파트"},
        {"mattress", "매트리스"},
        {"chipmunk", "치프멍크"},
        {"sickness", "시크니스"},
        {"bulb", "벌브"},
        {"land", "랜드"},
        {"zigzag", "지그재그"},
        {"lobster", "로브스터"},
        {"kidnap", "키드냅"},
        {"signal", "시그널"},
        {"graph", "그래프"},
        {"thrill", "스릴"},
        {"shark", "샤크"},
        {"fashion", "패션"},
        {"sheriff", "셰리프"},
        {"vision", "비전"},
        {"hitchhike", "히치하이크"},
        {"hanging", "행잉"},
        {"longing", "롱잉"},
        {"helm", "헬름"},
        {"wool", "울"},
        {"wag", "왜그"},
        {"wander", "완더"},
        {"whistle", "휘슬"},
        {"yank", "앵크"},
        {"yawn", "욘"},
        {"cuplike", "컵라이크"},
        {"headlight", "헤드라이트"},
    };
    EXPECT_GE(heardAsGiven(words, "of the rules' own words"), 90);
}

// The words of a held-out file (word, tab, Hangul), none of which may be in
// the English word list or in the file `apart`.
std::vector<std::pair<std::string, std::string>> heldOut(const char* file, const char* apart) {
    std::set<std::string> listed;
    for (const char* path : {KOFRONT_SOURCE "/data/english_words.tsv", apart}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') listed.insert(line.substr(0, line.find('\t')));
    }
    std::vector<std::pair<std::string, std::string>> words;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        words.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        EXPECT_EQ(0u, listed.count(words.back().first)) << words.back().first << " is listed";
    }
    return words;
}

const char kHeldOut[] = KOFRONT_SOURCE "/tests/data/loanwords_heldout.tsv";
const char kLexiconHeldOut[] = KOFRONT_SOURCE "/tests/data/loanwords_lexicon_heldout.tsv";

// Tech, brand and everyday words that no word list holds and that the rules
// were not written from (tests/data/loanwords_heldout.tsv): what the
// pronunciation lexicon and the general rules read of words they have never
// seen (23 by the rules alone; startup, upload, website and popcorn as
// compounds). The count may only grow.
TEST(TransliterationTest, HeldOutWordsReadByTheGeneralRules) {
    const auto words = heldOut(kHeldOut, kLexiconHeldOut);
    ASSERT_EQ(62u, words.size());
    EXPECT_GE(heardAsGiven(words, "held-out words"), 47);
}

// Everyday English words that no list holds, read from their pronunciation
// in flite's English lexicon: 31 of 66 by the spelling rules alone, and of
// the 32 never looked at while the phone rules were written, 13 by the
// spelling and 22 by the pronunciation (backup, after them, as a
// compound).
// The count may only grow.
TEST(TransliterationTest, HeldOutWordsReadFromTheirPronunciation) {
    const auto words = heldOut(kLexiconHeldOut, kHeldOut);
    ASSERT_EQ(66u, words.size());
    EXPECT_GE(heardAsGiven(words, "words read from their pronunciation"), 47);
}

TEST(TransliterationTest, ThePronunciationLexiconTakesPlainWordsOfAnyCase) {
    struct Case {
        const char* word;
        const char* reading;  // null: not in the lexicon
    };
    const Case cases[] = {
        {"linux", "리눅스"},  // an established form over the rules
        {"LOGIN", "로그인"},
        {"Sickness", "시크니스"},
        {"mirror", "미러"},
        {"x-ray", nullptr},  // other than letters
        {"windows95", nullptr},
        {"", nullptr},
        {"zzzzq", nullptr},  // no word of the lexicon
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr},  // 41 letters
    };
    for (const Case& c : cases) {
        const char* got = LoanwordReading(c.word);
        if (c.reading == nullptr) {
            EXPECT_EQ(nullptr, got) << c.word;
        } else {
            ASSERT_NE(nullptr, got) << c.word;
            EXPECT_EQ(euc(c.reading), got) << c.word;
        }
    }
}

// A compound of two words that stand alone reads as its elements read
// alone, where the lexicon's phones of the two are the compound's; a word
// made with a prefix or a suffix, or ending in a word that begins with a
// vowel and is no particle, reads as one word.
TEST(TransliterationTest, CompoundsReadAsTheirElementsAlone) {
    const std::pair<const char*, const char*> cases[] = {
        {"backup", "백업"},           // 배컵 as one word
        {"setup", "셋업"},
        {"takeover", "테이크오버"},
        {"likewise", "라이크와이즈"},  // 라이콰이즈
        {"deadline", "데드라인"},      // 데들라인
        {"runway", "런웨이"},          // 러느웨이
        {"database", "데이터베이스"},  // data as the English word list reads it
        {"website", "웹사이트"},
        {"thinking", "싱킹"},  // think + -ing
        {"unable", "어네이블"},  // un- + able
        {"refuse", "레퓨스"},    // not ref + use
        {"carpet", "카펫"},      // pet unstressed: no compound
        {"popcorn", "팝콘"},     // pop as the English word list reads it
        {"networks", "네트워크스"},  // a plural of a listed word: not net + works
    };
    for (const auto& [word, reading] : cases) {
        const char* got = LoanwordReading(word);
        ASSERT_NE(nullptr, got) << word;
        EXPECT_EQ(euc(reading), got) << word;
    }
}

TEST(TransliterationTest, StringHelpers) {
    char text[] = "ab.cd..e";
    char pattern[] = "cd";
    char missing[] = "zz";
    EXPECT_EQ(2, FindFirstChar(text, '.', 0));
    EXPECT_EQ(5, FindFirstChar(text, '.', 3));
    EXPECT_EQ(kNotFound, FindFirstChar(text, '.', 8));
    EXPECT_EQ(7, FindFirstNotChar(text, '.', 5));
    EXPECT_EQ(kNotFound, FindFirstNotChar(text, 'e', 7));
    EXPECT_EQ(3, FindFirstString(text, pattern, 0));
    EXPECT_EQ(kNotFound, FindFirstString(text, pattern, 4));
    EXPECT_EQ(kNotFound, FindFirstString(text, missing, 0));
    char out[16];
    EXPECT_EQ(1, SubString(text, out, 3, 2));
    EXPECT_STREQ("cd", out);
    SubString(text, out, 5, 0);
    EXPECT_STREQ("..e", out);
    SubString(text, out, 6, 10);
    EXPECT_STREQ(".e", out);
}

}  // namespace

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "KoreanText.h"
#include "LingAnal.h"
#include "PosTag.h"

namespace {

using kofront_test::euc;
using kofront_test::utf8;

// The posTag lines (in UTF-8) of a sentence of these words.
std::vector<std::string> tagWords(const std::vector<std::string>& words) {
    Sent sent;
    InitSent_kr(&sent);
    SetEojeolSize_kr(&sent, static_cast<int>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) {
        Eojeol* e = static_cast<Eojeol*>(GetValueMyVector_kr(&sent, static_cast<int>(i)));
        const std::string word = euc(words[i]);
        memcpy(e->word, word.c_str(), word.size() + 1);
    }
    EXPECT_EQ(0, TaggingPosTag_kr(&sent));
    std::vector<std::string> lines;
    for (size_t i = 0; i < words.size(); ++i)
        lines.push_back(utf8(static_cast<Eojeol*>(GetValueMyVector_kr(&sent, static_cast<int>(i)))->posTag));
    ClearSent_kr(&sent);
    return lines;
}

TEST(PosTagTest, OneLinePerEojeolEachEndingInABlank) {
    EXPECT_EQ(std::vector<std::string>{"학교/NN 에/JK "}, tagWords({"학교에"}));
    EXPECT_EQ((std::vector<std::string>{"학교/NN 에/JK ", "가을/NN 갔/VV+EC ", "123/SN "}),
              tagWords({"학교에", "가을갔", "123"}));
}

TEST(PosTagTest, MorphemesFromTheLabels) {
    const std::pair<std::string, std::string> cases[] = {
        // The last syllable of a run labelled B- closes its morpheme with that tag.
        {"가을놓", "가을/NN 놓/VV+EC "},
        // A syllable after another run starts a run of its own (previous label "NULL").
        {"놓a놓", "놓/NN a/SL 놓/NN "},
        {"가.", "가/NN ./SF "},
        {"학교에,", "학교/NN 에/JK ,/SP "},
        {"12kg", "12/SN kg/SL "},
        {".abc", "./SN abc/SL "},
        {"(학교)", "(/SS 학교/NN )/SS "},
    };
    for (const auto& c : cases) EXPECT_EQ(std::vector<std::string>{c.second}, tagWords({c.first})) << c.first;
}

TEST(PosTagTest, OtherRuns) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc.", "abc/SL ./SF "},
        {"(abc)", "(/SS abc/SL )/SS "},
        {"mp3", "mp3/SW "},
        {"3.14", "3.14/SN "},
        {"a-b", "a-b/SL "},
        {"?", "?/SF "},
        {";", ";/SW "},
        {"abc,", "abc/SL ,/SP "},
        {"'abc", "'/SS abc/SL "},
        {"abc(", "abc(/SW "},
        {",,,", ",,,/SW "},
        {"\"a\"", "\"/SS a/SL \"/SS "},
        {"12.5%", "12.5/SN %/SW "},
        {"a.b", "a.b/SW "},
        {":", ":/SP "},
        {"\"", "\"/SS "},
    };
    for (const auto& c : cases) {
        char tagged[256] = "";
        int at = 0;
        HandleSymPosTag(c.first, &at, tagged, sizeof tagged);
        EXPECT_STREQ(c.second, tagged) << c.first;
        EXPECT_EQ(static_cast<int>(strlen(c.first)), at);
    }
    // The read position moves behind the run and its blank.
    char tagged[64] = "x/NN ";
    int at = 0;
    HandleSymPosTag("ab 12", &at, tagged, sizeof tagged);
    EXPECT_STREQ("x/NN ab/SL ", tagged);
    EXPECT_EQ(3, at);
}

TEST(PosTagTest, ATextWithoutHangulGivesOnlyOtherMorphemes) {
    char tagged[256];
    EXPECT_EQ(-1, PredictPosTag("abc 12", tagged, sizeof tagged));
    EXPECT_STREQ("abc/SL #/S 12/SN ", tagged);
    EXPECT_EQ(std::vector<std::string>({"abc/SL ", "12/SN "}), tagWords({"abc", "12"}));
}

TEST(PosTagTest, TheTaggedTextKeepsWithinItsBuffer) {
    // A buffer too small for the text gets what fits, never more.
    char tagged[16];
    memset(tagged, 'z', sizeof tagged);
    PredictPosTag(euc("학교에 가을갔 학교에").c_str(), tagged, 12);
    EXPECT_EQ(11u, strlen(tagged));
    EXPECT_EQ('z', tagged[12]);
}

TEST(PosTagTest, ALineTooLongForItsFieldKeepsWholeMorphemes) {
    // 639 syllables with many morphemes: more than the field's 1,280 bytes.
    std::string word;
    for (int i = 0; i < 213; ++i) word += "가을갔";
    const std::vector<std::string> lines = tagWords({word});
    const std::string line = euc(lines[0]);
    EXPECT_LE(line.size(), 1279u);
    EXPECT_EQ(' ', line.back());
    EXPECT_EQ(0u, lines[0].rfind("가을/NN 갔/VV+EC ", 0));
}

TEST(PosTagTest, SinoKoreanWordsOfLibhangulReport) {
    // Not a target: how many of the Sino-Korean words of libhangul-data's
    // Hanja list the model tags as one noun, reported for the record.
    std::ifstream list("/usr/share/libhangul/hanja/hanja.txt");
    ASSERT_TRUE(list) << "libhangul-data's hanja.txt is missing";
    std::set<std::string> words;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::string word = line.substr(0, line.find(':'));
        std::string eucWord;
        try {
            eucWord = euc(word);
        } catch (const std::exception&) {
            continue;
        }
        bool syllables = eucWord.size() >= 4;
        for (size_t i = 0; i < eucWord.size() && syllables; i += 2)
            syllables = static_cast<unsigned char>(eucWord[i]) >= 0xB0 &&
                        static_cast<unsigned char>(eucWord[i]) <= 0xC8;
        if (syllables) words.insert(eucWord);
    }
    ASSERT_GT(words.size(), 100000u);
    Sent sent;
    InitSent_kr(&sent);
    SetEojeolSize_kr(&sent, 1);
    size_t oneNoun = 0;
    for (const std::string& word : words) {
        Eojeol* e = static_cast<Eojeol*>(GetValueMyVector_kr(&sent, 0));
        memcpy(e->word, word.c_str(), word.size() + 1);
        ASSERT_EQ(0, TaggingPosTag_kr(&sent));
        oneNoun += word + "/NN " == e->posTag;
    }
    ClearSent_kr(&sent);
    std::cout << oneNoun << " of " << words.size()
              << " Sino-Korean words of two syllables or more tag as one NN ("
              << 100.0 * oneNoun / words.size() << "%)\n";
}

}  // namespace

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "AnalyserSupport.h"

namespace eurofront {
namespace {

using test::Analyser;

TEST(AnalyserLayout, TheEngineFindsTheFirstFourMembersAfterTheTable) {
    Analyser a;
    const char* base = reinterpret_cast<const char*>(static_cast<CLangAnalEuBase*>(a.operator->()));
    EXPECT_EQ(reinterpret_cast<const char*>(&a->labels) - base, 8);
    EXPECT_EQ(reinterpret_cast<const char*>(&a->label_count) - base, 16);
    EXPECT_EQ(reinterpret_cast<const char*>(&a->sentence_type) - base, 20);
    EXPECT_EQ(reinterpret_cast<const char*>(&a->input_done) - base, 21);
}

TEST(AnalyserState, AfterConstruction) {
    Analyser a;
    EXPECT_EQ(a->input_done, 1);
    EXPECT_EQ(a->label_count, 0);
    EXPECT_EQ(a->sentence_type, 0);
    EXPECT_EQ(a->label_capacity, 1024);
    EXPECT_EQ(a->label_size, 256u);
    EXPECT_EQ(a->language, 1u);
    EXPECT_EQ(a->voice, nullptr);
    EXPECT_EQ(a->pack_handle, nullptr);
    for (int i = 0; i < a->label_capacity; ++i) ASSERT_EQ(a->labels[i][0], '\0');
    // No pack: nothing is written.
    EXPECT_EQ(a->TextAnalyze("Hello world."), 0);
    EXPECT_EQ(a->label_count, 0);
    DestroyLangEnglish(nullptr);
}

class AnalyserWithPacks : public testing::Test {
protected:
    void SetUp() override { EU_SKIP_WITHOUT_PACK_ROOT(); }
};

TEST_F(AnalyserWithPacks, EveryLanguageHasItsPackAndTemplate) {
    for (int language = 0; language <= 9; ++language) {
        Analyser a;
        ASSERT_EQ(a.load(language), 1) << language;
        ASSERT_GT(a->TextAnalyze("Hello world."), 2) << language;
        std::string first = a.labels().front();
        bool english = language < 1 || language > 8 || language == 1;
        EXPECT_EQ(first.rfind("/T:uttA") != std::string::npos, english) << language << ": " << first;
        EXPECT_EQ(first.find("/J:") != std::string::npos && first.find("/G:") != std::string::npos, !english)
            << language << ": " << first;
    }
    // 0 and 9 open the US English pack.
    Analyser us, zero, nine;
    us.load(1);
    zero.load(0);
    nine.load(9);
    us->TextAnalyze("A test.");
    zero->TextAnalyze("A test.");
    nine->TextAnalyze("A test.");
    EXPECT_EQ(zero.labels(), us.labels());
    EXPECT_EQ(nine.labels(), us.labels());
}

// Each TextAnalyze call of a text: the phones of its labels, whether the
// input was done, and the sentence type.
struct Step {
    std::string phones;
    int done;
    char type;
};

std::vector<Step> analyse(const char* text) {
    Analyser a;
    EXPECT_EQ(a.load(1), 1);
    std::vector<Step> steps;
    for (const char* arg = text; steps.size() < 10; arg = "ignored while text is pending") {
        int n = a->TextAnalyze(arg);
        steps.push_back({n ? a.phones() : "", a->input_done, a->sentence_type});
        if (a->input_done) break;
    }
    return steps;
}

TEST_F(AnalyserWithPacks, OneSentencePerCall) {
    const struct {
        const char* text;
        std::vector<Step> steps;
    } cases[] = {
        {"Hello. world", {{"pau hh ah l ow w er l d pau", 1, 'A'}}},
        {"Hello. World", {{"pau hh ah l ow pau", 0, 'A'}, {"pau w er l d pau", 1, 'A'}}},
        {"Hi! \"World\" Yes", {{"pau hh ay pau", 0, 'A'}, {"pau w er l d y eh s pau", 1, 'A'}}},
        {"He said \"Hello.\" Then",
         {{"pau hh iy s eh d hh ah l ow pau", 0, 'A'}, {"pau dh eh n pau", 1, 'A'}}},
        {"Hello\r\nWorld", {{"pau hh ah l ow pau", 0, 'A'}, {"pau w er l d pau", 1, 'A'}}},
        {"Hello\n\n\nWorld", {{"pau hh ah l ow pau", 0, 'A'}, {"pau w er l d pau", 1, 'A'}}},
        {"Hello world\n", {{"pau hh ah l ow w er l d pau", 1, 'A'}}},
        {"Is it? Yes.", {{"pau ih z ih t pau", 0, 'B'}, {"pau y eh s pau", 1, 'A'}}},
        {"Is it?\" Yes", {{"pau ih z ih t pau", 0, 'B'}, {"pau y eh s pau", 1, 'A'}}},
        {"Is it?", {{"pau ih z ih t pau", 1, 'B'}}},
        {"a", {{"", 1, 'A'}}},
        {"", {{"", 1, 'A'}}},
    };
    for (const auto& c : cases) {
        std::vector<Step> steps = analyse(c.text);
        ASSERT_EQ(steps.size(), c.steps.size()) << c.text;
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].phones, c.steps[i].phones) << c.text << " step " << i;
            EXPECT_EQ(steps[i].done, c.steps[i].done) << c.text << " step " << i;
            EXPECT_EQ(steps[i].type, c.steps[i].type) << c.text << " step " << i;
        }
    }
}

TEST_F(AnalyserWithPacks, ASentenceThatRunsOnIsCutIntoPieces) {
    Analyser a;
    ASSERT_EQ(a.load(1), 1);
    // 350 words and no end mark, then one token of 2100 dashes: each call
    // takes at most 32 tokens (a long one counting once for every 8 bytes)
    // and 2048 bytes, so its time stays bounded, and loses none.
    std::string text;
    for (int i = 0; i < 350; ++i) text += "hello ";
    const std::string dashes(2100, '-');
    text += dashes + "y. Yes.";
    int words = 0;
    std::string token;
    for (int calls = 0; calls < 100; ++calls) {
        a->TextAnalyze(text.c_str());
        const std::string sentence = a->sentence_start;
        EXPECT_LE(sentence.size(), 2048u);
        int hellos = 0;
        for (size_t at = sentence.find("hello"); at != std::string::npos; at = sentence.find("hello", at + 1))
            ++hellos;
        EXPECT_LE(hellos, 32);
        words += hellos;
        if (sentence[0] == '-') {
            EXPECT_LE(sentence.size(), 32u * 8);
            token += sentence;
        }
        if (a->input_done) break;
    }
    EXPECT_EQ(words, 350);
    EXPECT_EQ(token, dashes + "y.");
    EXPECT_STREQ(a->sentence_start, "Yes.");
    EXPECT_EQ(a.phones(), "pau y eh s pau");
}

TEST_F(AnalyserWithPacks, TheStandInPacksReadEveryLetterAndDigit) {
    // flite's letter rules read few letters beyond ASCII and no digits: a
    // letter they lack is read as its base letter, its Latin letters or
    // its name, a digit by its name, so the same phones come as for the
    // text written so. (ñ is one of the letters the rules read.)
    const struct {
        int language;
        const char* digits;  // 3 and 4
    } packs[] = {
        {4, "drei vier"}, {5, "trois quatre"}, {6, "tres cuatro"}, {7, "tre quattro"}, {8, "drie vier"}};
    for (const auto& pack : packs) {
        Analyser a, b;
        ASSERT_EQ(a.load(pack.language), 1);
        ASSERT_EQ(b.load(pack.language), 1);
        ASSERT_GT(a->TextAnalyze("Café niño città Straße ééntje 34 ans."), 2);
        const std::string plain = std::string("Cafe niño citta Strasse eentje ") + pack.digits + " ans.";
        ASSERT_GT(b->TextAnalyze(plain.c_str()), 2);
        EXPECT_EQ(a.phones(), b.phones()) << pack.language;
    }
    // A character the rules do not read and no table holds is spelled by
    // its code point.
    Analyser a, b;
    ASSERT_EQ(a.load(4), 1);
    ASSERT_EQ(b.load(4), 1);
    a->TextAnalyze("Ja 中.");
    b->TextAnalyze("Ja u vier e zwei d.");
    EXPECT_EQ(a.phones(), b.phones());
}

TEST_F(AnalyserWithPacks, RefreshInputDropsPendingText) {
    Analyser a;
    ASSERT_EQ(a.load(1), 1);
    a->TextAnalyze("Hello. World");
    ASSERT_EQ(a->input_done, 0);
    a->RefreshInput();
    EXPECT_EQ(a->input_done, 1);
    EXPECT_GT(a->TextAnalyze("Yes."), 0);
    EXPECT_EQ(a.phones(), "pau y eh s pau");
}

TEST_F(AnalyserWithPacks, AShortSentenceKeepsTheLabelsBefore) {
    Analyser a;
    ASSERT_EQ(a.load(1), 1);
    ASSERT_EQ(a->TextAnalyze("Hello."), 6);
    std::vector<std::string> before = a.labels();
    EXPECT_EQ(a->TextAnalyze("x"), 0);
    EXPECT_EQ(a->label_count, 6);
}

TEST_F(AnalyserWithPacks, ALongSentenceGrowsTheTableToItsSize) {
    Analyser a;
    ASSERT_EQ(a.load(1), 1);
    // 32 numbers of ten words each: one call's most.
    std::string text;
    for (int i = 0; i < 32; ++i) text += "7777777 ";
    int count = a->TextAnalyze(text.c_str());
    ASSERT_GT(count, 1024);
    EXPECT_EQ(a->input_done, 1);
    EXPECT_EQ(a->label_capacity, count);
    EXPECT_EQ(a.labels().back().substr(0, 8), "ah^n-pau");
    EXPECT_EQ(a->TextAnalyze("Hello."), 6);
    EXPECT_EQ(a->label_capacity, count);
    // Every buffer past the labels was cleared.
    EXPECT_EQ(a->labels[6][0], '\0');
    EXPECT_EQ(a->labels[count - 1][0], '\0');
}

// Packs of different phone sets taking turns on one thread: each sentence's
// labels (its syllables' vowels among them) are those the pack writes alone.
TEST_F(AnalyserWithPacks, PacksTakingTurnsWriteTheLabelsEachWritesAlone) {
    const struct {
        int language;
        const char* text;
    } turns[] = {
        {1, "Hello world, a sentence with vowels."},
        {4, "Der Bär läuft über die Straße."},
        {5, "Une phrase avec des voyelles."},
    };
    std::vector<std::vector<std::string>> alone;
    for (const auto& t : turns) {
        Analyser a;
        ASSERT_EQ(a.load(t.language), 1) << t.language;
        ASSERT_GT(a->TextAnalyze(t.text), 2) << t.language;
        alone.push_back(a.labels());
    }
    Analyser analysers[3];
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(analysers[i].load(turns[i].language), 1);
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < 3; ++i) {
            analysers[i]->TextAnalyze(turns[i].text);
            EXPECT_EQ(analysers[i].labels(), alone[i]) << turns[i].text << " round " << round;
        }
    }
}

TEST_F(AnalyserWithPacks, AfterCloseModuleNothingIsAnalysed) {
    Analyser a;
    ASSERT_EQ(a.load(1), 1);
    a->CloseModule();
    EXPECT_EQ(a->labels, nullptr);
    EXPECT_EQ(a->TextAnalyze("Hello world."), 0);
    // Even with a pack opened again, there is no table to write into.
    EXPECT_EQ(a.load(1), 1);
    EXPECT_EQ(a->TextAnalyze("Hello world."), 0);
    a->CloseModule();
}

}  // namespace
}  // namespace eurofront

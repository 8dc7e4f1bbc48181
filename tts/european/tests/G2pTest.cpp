#include <gtest/gtest.h>

#include "FrontEndFixtures.h"
#include "Synthesis.h"

namespace eurofront {
namespace {

using test::failing_module;
using test::fixture_voice;
using test::TestVoice;

std::vector<std::string> results_of(const TestVoice& voice, const char* text, int flags) {
    char** results = nullptr;
    int count = -1;
    EXPECT_EQ(g2p(voice.get(), text, &results, &count, flags), 0);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(results[i]);
    for (int i = count; i < EU_G2P_MAX_RESULTS; ++i) EXPECT_EQ(results[i], nullptr);
    free_g2p_results(results);
    return out;
}

TEST(G2pResults, OneResultPerCombinationOfTranscripts) {
    TestVoice voice(fixture_voice());
    EXPECT_EQ(
        results_of(voice, "tomato project", EU_G2P_PHONE_MARK),
        (std::vector<std::string>{"t ax m ey t ow p r aa jh eh k t ", "t ax m aa t ow p r aa jh eh k t ",
                                  "t ow m ey t ow p r aa jh eh k t ", "t ax m ey t ow p r ax jh eh k t ",
                                  "t ax m aa t ow p r ax jh eh k t ", "t ow m ey t ow p r ax jh eh k t "}));
    EXPECT_EQ(results_of(voice, "zebra", EU_G2P_PHONE_MARK), (std::vector<std::string>{"z iy b r ax "}));
    // 2^7 combinations: the first 100.
    EXPECT_EQ(results_of(voice, "project project project project project project project", 0).size(), 100u);
}

TEST(G2pResults, TwoWordsOfTwoAndThreeTranscriptsInOrder) {
    TestVoice voice(fixture_voice());
    // (first word, second word): (0,0) (1,0) (0,1) (1,1) (0,2) (1,2).
    std::vector<std::string> six = results_of(voice, "project tomato", 0);
    EXPECT_EQ(
        six, (std::vector<std::string>{"praajhehkttaxmeytow", "praxjhehkttaxmeytow", "praajhehkttaxmaatow",
                                       "praxjhehkttaxmaatow", "praajhehkttowmeytow", "praxjhehkttowmeytow"}));
}

TEST(G2pForms, MarksOfWordsSyllablesPhonesAndStress) {
    TestVoice voice;
    voice.set("dorv.read_token_phones", "1");
    const struct {
        const char* text;
        int flags;
        const char* result;
    } cases[] = {
        {"x<!h.eh1.l.ow0!>", EU_G2P_WORD_MARK | EU_G2P_SYLLABLE_MARK | EU_G2P_PHONE_MARK, "#|h eh |l ow "},
        {"x<!h.eh1.l.ow0!>", 0, "hehlow"},
        {"x<!hh.eh1.l.ow0!>", EU_G2P_STRESS_MARK | EU_G2P_PHONE_MARK, "hh eh1 l ow0 "},
        {"hello world", EU_G2P_WORD_MARK, "#hhaxlow#werld"},
        {"x<!gs.aa1.gs!>", EU_G2P_PHONE_MARK, "aa "},
        {"x<!abcdef1!>", EU_G2P_PHONE_MARK, "abcd "},
        {"a b", EU_G2P_WORDS, "a b "},
        {"Hello, 42.", EU_G2P_WORDS | EU_G2P_PHONE_MARK, "hello forty two "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(results_of(voice, c.text, c.flags), std::vector<std::string>{c.result}) << c.text;
}

TEST(G2pForms, LabelLinesOnePerSegment) {
    TestVoice voice;
    std::vector<std::string> lines = results_of(voice, "Hello world", EU_G2P_LABELS);
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> split;
    for (size_t at = 0;;) {
        size_t end = lines[0].find('\n', at);
        split.push_back(lines[0].substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    ASSERT_EQ(split.size(), 10u);
    EXPECT_EQ(split[0].substr(0, 16), "x x pau hh ax x ");
    EXPECT_EQ(split[1].substr(0, 18), "x pau hh ax l 1 2 ");
    // The token's name and punctuation and the word's place in its token.
    EXPECT_EQ(split[1].substr(split[1].size() - 9), " Hello  0") << split[1];
    EXPECT_EQ(split[9].substr(0, 13), "l d pau x x x");
    for (const std::string& line : split) EXPECT_LT(line.size(), 300u);
}

TEST(G2pResults, AFailingChainGivesNone) {
    TestVoice voice;
    feat_set(voice.get()->features, "intonation_func", uttfunc_val(failing_module));
    EXPECT_TRUE(results_of(voice, "hello", 0).empty());
}

TEST(G2pDebug, PrintsThePhrasesOfEveryResult) {
    TestVoice voice;
    testing::internal::CaptureStderr();
    EXPECT_EQ(results_of(voice, "(Hello), 42 cats.", EU_G2P_DEBUG | EU_G2P_WORDS).size(), 1u);
    std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_NE(dump.find("Phrase BB\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" (|Hello|),\t\thello\t\t"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" |42|\t\tforty\t\t"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" |^|\t\ttwo\t\t"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  (k ae t s)\n"), std::string::npos) << dump;
}

TEST(G2pOptions, SetVoiceFeaturesAndSaySo) {
    TestVoice voice;
    std::string name = "dorv.phrasal_pauses";
    const char* pair[] = {name.c_str(), "1"};
    const char* const* options[] = {pair, nullptr};
    testing::internal::CaptureStderr();
    set_ext_options(voice.get(), options);
    set_ext_options(voice.get(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Option name: dorv.phrasal_pauses, value: 1.\n");
    // The voice keeps its own copy of the name.
    name.assign(name.size(), 'z');
    EXPECT_EQ(get_param_int(voice.get()->features, "dorv.phrasal_pauses", 0), 1);
    EXPECT_NE(results_of(voice, "One, two.", EU_G2P_LABELS)[0].find("\nah n pau t uw "), std::string::npos);
}

TEST(G2pPrint, WritesTheFormattedUtterance) {
    TestVoice voice;
    cst_utterance* u = eurofront::flite_synth_text("hello", voice.get(), nullptr);
    ASSERT_NE(u, nullptr);
    FILE* out = tmpfile();
    print_flite_utterance(out, u, EU_G2P_PHONE_MARK);
    rewind(out);
    char text[64] = {};
    ASSERT_NE(fgets(text, sizeof text, out), nullptr);
    EXPECT_STREQ(text, "hh ax l ow ");
    fclose(out);
    delete_utterance(u);
}

}  // namespace
}  // namespace eurofront

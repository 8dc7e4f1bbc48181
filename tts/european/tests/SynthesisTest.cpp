#include "Synthesis.h"

#include <gtest/gtest.h>

#include "FrontEndFixtures.h"

namespace eurofront {
namespace {

using test::failing_module;
using test::names;
using test::TestVoice;

// The walk of new_utterance_for_choice over slots with the given counts:
// each step's indices of the first slots, until the walk ends.
std::vector<std::vector<int>> walk(std::vector<int> counts, int slots_shown) {
    eu_utterance* u = new_utterance_for_choice("", nullptr);
    for (size_t i = 0; i < counts.size(); ++i) {
        u->transcript_count[i] = static_cast<short>(counts[i]);
        u->transcript_index[i] = 0;
    }
    std::vector<std::vector<int>> steps;
    while (u && steps.size() < 1000) {
        steps.emplace_back(u->transcript_index, u->transcript_index + slots_shown);
        eu_utterance* next = new_utterance_for_choice("", u);
        delete_utterance(&u->flite);
        u = next;
    }
    return steps;
}

TEST(SynthesisChoice, StepsThroughEveryCombinationFirstSlotFastest) {
    EXPECT_EQ(walk({2, 3}, 2),
              (std::vector<std::vector<int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}));
    EXPECT_EQ(walk({1, 1}, 2), (std::vector<std::vector<int>>{{0, 0}}));
    // A word in the last slot is counted too.
    std::vector<int> last(EU_TRANSCRIPT_SLOTS, 1);
    last.back() = 3;
    EXPECT_EQ(walk(last, 0).size(), 3u);
    EXPECT_EQ(walk(std::vector<int>(7, 2), 1).size(), 128u);
}

TEST(SynthesisChoice, AFirstUtteranceHasNoChoiceYet) {
    eu_utterance* u = new_utterance_for_choice("some text", nullptr);
    EXPECT_STREQ(utt_input_text(&u->flite), "some text");
    for (int i = 0; i < EU_TRANSCRIPT_SLOTS; ++i) {
        EXPECT_EQ(u->transcript_index[i], -1);
        EXPECT_EQ(u->transcript_count[i], 1);
    }
    // Unchosen slots count as the first transcript: one combination only.
    EXPECT_EQ(new_utterance_for_choice("some text", u), nullptr);
    delete_utterance(&u->flite);
}

TEST(SynthesisEntry, RunsTheChainOrGivesNone) {
    TestVoice voice;
    cst_utterance* u = flite_synth_text("Hello world.", voice.get(), nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(names(u, "Segment"), "pau hh ax l ow w er l d pau");
    // The voice's features reached the utterance.
    EXPECT_NE(feat_val(u->features, "lexicon"), nullptr);
    delete_utterance(u);

    cst_utterance* normalised = flite_norm_text("Hello 42", voice.get(), nullptr);
    ASSERT_NE(normalised, nullptr);
    EXPECT_EQ(names(normalised, "Word"), "hello forty two");
    EXPECT_FALSE(utt_relation_present(normalised, "Segment"));
    delete_utterance(normalised);

    feat_set(voice.get()->features, "lexical_insertion_func", uttfunc_val(failing_module));
    EXPECT_EQ(flite_synth_text("Hello world.", voice.get(), nullptr), nullptr);
}

}  // namespace
}  // namespace eurofront

#include "FeatureWalks.h"

#include <gtest/gtest.h>

#include <string>

#include "FrontEndFixtures.h"
#include "Modules.h"
#include "Synthesis.h"

extern "C" {
#include <cst_ffeatures.h>
}

namespace eurofront {
namespace {

using test::TestVoice;

// flite's own function of a name, as its basic features register it.
cst_ffunction flite_function(const char* name) {
    cst_features* basic = new_features();
    basic_ff_register(basic);
    const cst_ffunction f = val_ffunc(feat_val(basic, name));
    delete_features(basic);
    return f;
}

// The utterance of a text through the chain, as the analyser makes it.
struct Synthesised {
    Synthesised(const TestVoice& voice, const char* text)
        : u(eurofront::flite_do_synth(&new_utterance_for_choice(text, nullptr)->flite, voice.get(), utt_synth_chain)) {}
    ~Synthesised() { delete_utterance(u); }
    cst_utterance* u;
};

TEST(FeatureWalks, WalkedCountsAreFlitesOwnOnEveryItem) {
    TestVoice voice;
    const struct {
        const char* name;
        const char* relation;
    } features[] = {{"syl_in", "Syllable"},
                    {"syl_out", "Syllable"},
                    {"sub_phrases", "Syllable"},
                    {"pos_in_word", "Syllable"},
                    {"pos_in_phrase", "Word"}};
    // Phrases of one word, of many (past flite's cap of 19 syllables), and
    // many phrases (past 19 of them).
    std::string many_phrases;
    for (int i = 0; i < 24; ++i) many_phrases += "yes, ";
    const std::string texts[] = {
        "Hello.",
        "The international organisations, unexpectedly, were considering extraordinary "
        "responsibilities and incomprehensibilities without any hesitation whatsoever today.",
        many_phrases + "no.",
        "Well; a B c: 1999 - \"quoted\" (bracketed) words?",
    };
    for (const std::string& text : texts) {
        Synthesised s(voice, text.c_str());
        ASSERT_NE(s.u, nullptr) << text;
        for (const auto& f : features) {
            const cst_ffunction flite = flite_function(f.name);
            const cst_ffunction walked = val_ffunc(feat_val(s.u->ffunctions, f.name));
            EXPECT_NE(walked, flite) << f.name;
            int items = 0;
            for (const cst_item* i = relation_head(utt_relation(s.u, f.relation)); i;
                 i = item_next(i), ++items) {
                // Asked of the item itself and of it in the other relation
                // the labels reach it through.
                for (const cst_item* as : {i, static_cast<const cst_item*>(item_as(i, "SylStructure"))}) {
                    if (!as) continue;
                    EXPECT_STREQ(val_string(walked(as)), val_string(flite(as)))
                        << f.name << " of item " << items << " in \"" << text << "\"";
                }
            }
            EXPECT_GT(items, 0) << f.name;
        }
    }
}

const cst_val* own_syl_in(const cst_item*) {
    return &val_string_0;
}

TEST(FeatureWalks, AVoicesOwnFunctionOfTheNameStays) {
    TestVoice voice;
    ff_register(voice.get()->ffunctions, "syl_in", own_syl_in);
    Synthesised s(voice, "Hello world.");
    ASSERT_NE(s.u, nullptr);
    EXPECT_EQ(val_ffunc(feat_val(s.u->ffunctions, "syl_in")), own_syl_in);
    EXPECT_NE(val_ffunc(feat_val(s.u->ffunctions, "syl_out")), flite_function("syl_out"));
}

}  // namespace
}  // namespace eurofront

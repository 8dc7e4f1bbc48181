#include "Modules.h"

#include <gtest/gtest.h>

#include "FrontEndFixtures.h"

namespace eurofront {
namespace {

using test::ChoiceUtterance;
using test::failing_module;
using test::fixture_voice;
using test::joined;
using test::names;
using test::take_strings;
using test::TestVoice;

// The segments of a text through the whole chain.
std::string segments(const TestVoice& voice, const char* text) {
    ChoiceUtterance u(voice, text);
    EXPECT_NE(utt_synth_chain(u.get()), nullptr) << text;
    return names(u.get(), "Segment");
}

TEST(ModulesPreprocessing, DropsParenthesisedTextWhenAsked) {
    const struct {
        const char* text;
        const char* on;
        const char* off;
    } cases[] = {
        {"keep (drop this) words", "keep words", "keep drop this words"},
        {"an) unmatched close", "an unmatched close", "an unmatched close"},
        {"an (unclosed open", "an", "an unclosed open"},
        {"(all)", "", "all"},
    };
    for (const auto& c : cases) {
        for (bool on : {true, false}) {
            TestVoice voice;
            voice.set("dorv.omit_parenthesized", on ? "1" : "0");
            ChoiceUtterance u(voice, c.text);
            ASSERT_NE(utt_norm(u.get()), nullptr);
            EXPECT_EQ(names(u.get(), "Token"), on ? c.on : c.off) << c.text;
        }
    }
}

TEST(ModulesTokenPhones, APhoneStringInATokenIsItsPronunciation) {
    const struct {
        const char* token;
        const char* name;
        const char* phones;  // "(none)": no phones feature
    } cases[] = {
        {"hello<!h.ax.l.ow!>", "hello", "h ax l ow"},
        {"<!a1!>", "", "a1"},
        {"x<!a..b.!>y", "xy", "a b"},
        {"x<!a!>y<!b!>", "x", "a!>y<!b"},
        {"x<!!>", "x<!!>", "(none)"},
        {"x<!>", "x<!>", "(none)"},
        {"x<!a>", "x<!a>", "(none)"},
        {"x<a!>", "x<a!>", "(none)"},
        // The bracket opens at the first '<' or not at all.
        {"a<b<!c!>", "a<b<!c!>", "(none)"},
        {">a<!b", ">a<!b", "(none)"},
        {"x<!...!>", "x", "(none)"},
    };
    for (const auto& c : cases) {
        TestVoice voice;
        voice.set("dorv.read_token_phones", "1");
        ChoiceUtterance u(voice, c.token);
        ASSERT_NE(utt_norm(u.get()), nullptr);
        cst_item* token = relation_head(utt_relation(u.get(), "Token"));
        ASSERT_NE(token, nullptr) << c.token;
        EXPECT_STREQ(item_feat_string(token, "name"), c.name) << c.token;
        std::string phones = "(none)";
        if (item_feat_present(token, "phones")) {
            phones.clear();
            for (const cst_val* p = item_feat(token, "phones"); p; p = val_cdr(p))
                phones += (phones.empty() ? "" : " ") + std::string(val_string(val_car(p)));
        }
        EXPECT_EQ(phones, c.phones) << c.token;
    }

    TestVoice voice;
    voice.set("dorv.read_token_phones", "1");
    // The token's phones replace the lexicon's (hh ax l ow); their stress
    // digits go to the syllables.
    EXPECT_EQ(segments(voice, "say hello<!h.ax0.l.ow1!> now"), "pau s ey h ax l ow n aw pau");
    voice.set("dorv.read_token_phones", "0");
    ChoiceUtterance u(voice, "hello<!h.ax.l.ow!>");
    ASSERT_NE(utt_norm(u.get()), nullptr);
    EXPECT_EQ(names(u.get(), "Token"), "hello<!h.ax.l.ow!>");
}

TEST(ModulesLexicalInsertion, StressDigitsGoToTheSyllable) {
    TestVoice voice;
    voice.set("dorv.read_token_phones", "1");
    ChoiceUtterance u(voice, "x<!t.ax0.m.ey1.t.ow0!>");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    std::string stresses;
    for (cst_item* s = relation_head(utt_relation(u.get(), "Syllable")); s; s = item_next(s))
        stresses += item_feat_string(s, "stress");
    EXPECT_EQ(stresses, "010");
    EXPECT_EQ(names(u.get(), "Segment"), "pau t ax m ey t ow pau");
}

TEST(ModulesLexicalInsertion, FiltersGlottalStopsWhenAsked) {
    TestVoice voice;
    voice.set("dorv.read_token_phones", "1");
    EXPECT_EQ(segments(voice, "x<!gs.aa1.gsx.b!>"), "pau gs aa gsx b pau");
    voice.set("dorv.filter_out_glottal_stops", "1");
    EXPECT_EQ(segments(voice, "x<!gs.aa1.gsx.b!>"), "pau aa b pau");
}

TEST(ModulesPauses, PhoneticPausesFollowTheirMark) {
    TestVoice voice;
    ChoiceUtterance off(voice, "wait,! now");
    ASSERT_NE(utt_synth_chain(off.get()), nullptr);
    EXPECT_STREQ(item_feat_string(relation_head(utt_relation(off.get(), "Token")), "punc"), ",!");

    voice.set("dorv.phonetic_pauses", "1");
    ChoiceUtterance on(voice, "wait,! now");
    ASSERT_NE(utt_synth_chain(on.get()), nullptr);
    cst_item* token = relation_head(utt_relation(on.get(), "Token"));
    EXPECT_STREQ(item_feat_string(token, "punc"), "");
    EXPECT_EQ(item_feat_int(item_last_daughter(token), "phonetic_pause"), 1);
    std::string with_pause = names(on.get(), "Segment");
    EXPECT_EQ(with_pause.substr(0, 13), "pau w ey t pa") << with_pause;
}

int pauses(const std::string& segments) {
    int n = 0;
    for (size_t at = segments.find("pau"); at != std::string::npos; at = segments.find("pau", at + 1)) ++n;
    return n;
}

TEST(ModulesPauses, APhrasalPauseFollowsEveryPhraseWhenAsked) {
    TestVoice voice;
    ChoiceUtterance u(voice, "One, two, three.");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    ASSERT_EQ(names(u.get(), "Phrase"), "BB BB BB");
    EXPECT_EQ(pauses(names(u.get(), "Segment")), 2);
    voice.set("dorv.phrasal_pauses", "1");
    EXPECT_EQ(segments(voice, "One, two, three."), "pau w ah n pau t uw pau th r iy pau");
    // No words: only the initial pause.
    EXPECT_EQ(segments(voice, ""), "pau");
}

std::string tags(const TestVoice& voice, const char* text) {
    ChoiceUtterance u(voice, text);
    EXPECT_NE(utt_synth_chain(u.get()), nullptr);
    std::string out;
    for (cst_item* w = relation_head(utt_relation(u.get(), "Word")); w; w = item_next(w))
        out += std::string(item_feat_string(w, "name")) + "/" +
               (item_feat_present(w, "pos") ? item_feat_string(w, "pos") : "-") + " ";
    return out;
}

TEST(ModulesTagger, ThePosTableComesBeforeTheModel) {
    TestVoice voice;
    std::string by_model = tags(voice, "I project a zebra");
    ASSERT_EQ(by_model.find("project/x"), std::string::npos) << by_model;
    const char* project[] = {"project", "x"};
    const char* zebra[] = {"zebra", nullptr};
    const char* const* table[] = {project, zebra, nullptr};
    voice.lexicon()->pos_table = table;
    std::string expected = by_model;
    size_t at = expected.find("project/");
    ASSERT_NE(at, std::string::npos) << by_model;
    expected.replace(at, expected.find(' ', at) - at, "project/x");
    // zebra is in the table without a part of speech: the model tags it.
    EXPECT_EQ(tags(voice, "I project a zebra"), expected);

    feat_remove(voice.get()->features, "pos_tagger_cart");
    EXPECT_EQ(tags(voice, "I project"), "i/- project/- ");
}

TEST(ModulesPhrasing, WithoutAModelOnePhraseHoldsEveryWord) {
    TestVoice voice;
    feat_remove(voice.get()->features, "phrasing_cart");
    for (const char* text : {"one, two. three", ""}) {
        ChoiceUtterance u(voice, text);
        ASSERT_NE(utt_synth_chain(u.get()), nullptr);
        EXPECT_EQ(names(u.get(), "Phrase"), "BB") << text;
        cst_item* phrase = relation_head(utt_relation(u.get(), "Phrase"));
        int words = 0;
        for (cst_item* w = item_daughter(phrase); w; w = item_next(w)) ++words;
        EXPECT_EQ(words, text[0] ? 3 : 0);
    }
}

TEST(ModulesLexicalInsertion, TakesTheUtterancesTranscriptChoice) {
    TestVoice voice(fixture_voice());
    std::string text;
    for (int i = 0; i < EU_TRANSCRIPT_SLOTS + 2; ++i) text += "tomato ";
    ChoiceUtterance first(voice, text.c_str());
    ASSERT_NE(utt_synth_chain(first.get()), nullptr);
    EXPECT_EQ(first.record()->transcript_count[0], 3);
    EXPECT_EQ(first.record()->transcript_index[0], 0);
    EXPECT_EQ(first.record()->transcript_count[EU_TRANSCRIPT_SLOTS - 1], 3);

    ChoiceUtterance second(voice, text.c_str());
    for (int i = 0; i < EU_TRANSCRIPT_SLOTS; ++i) {
        second.record()->transcript_index[i] = 1;
        second.record()->transcript_count[i] = 3;
    }
    ASSERT_NE(utt_synth_chain(second.get()), nullptr);
    // The stressed vowel of each word.
    std::vector<std::string> vowels;
    for (cst_item* s = relation_head(utt_relation(second.get(), "Segment")); s; s = item_next(s))
        if (strcmp(ffeature_string(s, "R:SylStructure.parent.stress"), "1") == 0 &&
            strcmp(ffeature_string(s, "ph_vc"), "+") == 0)
            vowels.push_back(item_feat_string(s, "name"));
    ASSERT_EQ(vowels.size(), EU_TRANSCRIPT_SLOTS + 2u);
    EXPECT_EQ(vowels[0], "aa");
    EXPECT_EQ(vowels[EU_TRANSCRIPT_SLOTS - 1], "aa");
    // Words beyond the slots take their first transcript.
    EXPECT_EQ(vowels[EU_TRANSCRIPT_SLOTS], "ey");
    EXPECT_EQ(vowels[EU_TRANSCRIPT_SLOTS + 1], "ey");
}

cst_val* acronyms(cst_item* token) {
    return default_exp_letters(token, item_feat_string(token, "name"));
}

TEST(ModulesLexicalInsertion, SpellsAnAcronymTheLexiconLacks) {
    TestVoice voice;
    eu_stringtable table{};
    table.entry[static_cast<unsigned char>('x')] = "eh1 k s";
    table.entry[static_cast<unsigned char>('q')] = "k y uw1";
    feat_set(voice.get()->features, "spelling_table", stringtable_val(&table));
    feat_set(voice.get()->features, "tokentowords_func", itemfunc_val(acronyms));
    ChoiceUtterance u(voice, "xq hello");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    EXPECT_EQ(names(u.get(), "Segment"), "pau eh k s k y uw hh ax l ow pau");
    cst_item* xq = relation_head(utt_relation(u.get(), "Word"));
    EXPECT_FALSE(item_feat_present(xq, "explicit_entry"));
    EXPECT_STREQ(item_feat_string(item_next(xq), "explicit_entry"), "1");
}

TEST(ModulesLexicalInsertion, RunTimeAddendaComeBeforeTheLexicon) {
    TestVoice voice;
    cst_val* entry =
        cons_val(string_val("hello"),
                 cons_val(string_val("n"), cons_val(string_val("z"), cons_val(string_val("ao1"), nullptr))));
    cst_val* addenda = cons_val(entry, nullptr);
    voice.lexicon()->flite.lex_addenda = addenda;
    EXPECT_EQ(segments(voice, "hello world"), "pau z ao w er l d pau");
    EXPECT_EQ(segments(voice, "hello"), "pau z ao pau");
    delete_val(addenda);
}

cst_utterance* rename_phrases(cst_utterance* u) {
    eurofront::default_phrasing(u);
    for (cst_item* p = relation_head(utt_relation(u, "Phrase")); p; p = item_next(p))
        item_set_string(p, "name", "X");
    return u;
}
TEST(ModulesChain, AVoiceReplacesAModuleOrEndsTheChain) {
    TestVoice voice;
    feat_set(voice.get()->features, "phrasing_func", uttfunc_val(rename_phrases));
    ChoiceUtterance u(voice, "one, two");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    EXPECT_EQ(names(u.get(), "Phrase"), "X X");

    feat_set(voice.get()->features, "intonation_func", uttfunc_val(failing_module));
    ChoiceUtterance failed(voice, "one");
    EXPECT_EQ(utt_synth_chain(failed.get()), nullptr);
}

TEST(ModulesIntonation, TheModelsSetAccentsAndToneButNeverNone) {
    TestVoice voice;
    ChoiceUtterance u(voice, "Hello world. Is it raining?");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    int accents = 0;
    int tones = 0;
    for (cst_item* s = relation_head(utt_relation(u.get(), "Syllable")); s; s = item_next(s)) {
        accents += item_feat_present(s, "accent");
        tones += item_feat_present(s, "endtone");
        EXPECT_STRNE(ffeature_string(s, "accent"), "NONE");
        EXPECT_STRNE(ffeature_string(s, "endtone"), "NONE");
    }
    EXPECT_GT(accents, 0);
    EXPECT_GT(tones, 0);

    voice.set("no_intonation_accent_model", "1");
    ChoiceUtterance flat(voice, "Hello world.");
    ASSERT_NE(utt_synth_chain(flat.get()), nullptr);
    for (cst_item* s = relation_head(utt_relation(flat.get(), "Syllable")); s; s = item_next(s))
        EXPECT_FALSE(item_feat_present(s, "accent"));
}

}  // namespace
}  // namespace eurofront

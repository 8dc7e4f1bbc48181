#include <gtest/gtest.h>

#include "FrontEndFixtures.h"
#include "Modules.h"

namespace eurofront {
namespace {

using test::ChoiceUtterance;
using test::names;
using test::TestUtterance;
using test::TestVoice;

// The word's part of speech class is its own "class" feature here.
const cst_val* class_feature(const cst_item* word) {
    return item_feat(word, "class");
}

// One phrase of words whose classes are given: 'c' content, 'f' function.
cst_item* phrase_of(TestUtterance& u, const char* classes) {
    ff_register_gpos(u.get()->ffunctions, class_feature, 0);
    cst_item* phrase = u.append("Phrase", "BB");
    for (const char* c = classes; *c; ++c) {
        cst_item* w = u.append("Word", "w");
        item_set_string(w, "class", *c == 'c' ? "content" : "function");
        item_add_daughter(phrase, w);
    }
    return phrase;
}

TEST(GenericContentWords, CountsAndDistancesWithinThePhrase) {
    TestUtterance u;
    phrase_of(u, "ffcff");
    cst_item* fifth = relation_tail(utt_relation(u.get(), "Word"));
    EXPECT_STREQ(ffeature_string(fifth, "content_words_in"), "1");
    EXPECT_STREQ(ffeature_string(fifth, "content_words_out"), "0");
    EXPECT_STREQ(ffeature_string(fifth, "lisp_distance_to_p_content"), "2");
    EXPECT_STREQ(ffeature_string(fifth, "lisp_distance_to_n_content"), "0");
    cst_item* first = relation_head(utt_relation(u.get(), "Word"));
    EXPECT_STREQ(ffeature_string(first, "content_words_out"), "1");
    EXPECT_STREQ(ffeature_string(first, "lisp_distance_to_n_content"), "2");
    EXPECT_STREQ(ffeature_string(item_next(item_next(first)), "content_words_in"), "0");

    // A second phrase's content words do not count.
    cst_item* other = u.append("Phrase", "BB");
    cst_item* w = u.append("Word", "w");
    item_set_string(w, "class", "content");
    item_add_daughter(other, w);
    EXPECT_STREQ(ffeature_string(fifth, "content_words_out"), "0");
    EXPECT_STREQ(ffeature_string(w, "content_words_in"), "0");
}

TEST(GenericContentWords, StopAtNineteen) {
    TestUtterance u;
    phrase_of(u, "fccccccccccccccccccccccccf");
    cst_item* first = relation_head(utt_relation(u.get(), "Word"));
    EXPECT_STREQ(ffeature_string(first, "content_words_out"), "19");
    TestUtterance far;
    phrase_of(far, "cfffffffffffffffffffffffff");
    EXPECT_STREQ(
        ffeature_string(relation_tail(utt_relation(far.get(), "Word")), "lisp_distance_to_p_content"), "19");
}

// Classes of a word's name, counting the words they are asked for.
int classes_asked = 0;
const cst_val* counted_class(const cst_item* word) {
    ++classes_asked;
    static const cst_val* const function_word = string_val("det");
    static const cst_val* const content_word = string_val("content");
    return strcmp(item_feat_string(word, "name"), "the") == 0 ? function_word : content_word;
}
const cst_val* counted_class_too(const cst_item* word) {
    return counted_class(word);
}

// The class of each word of the names, as "gpos" answers it.
std::vector<std::string> classes_of(cst_ffunction gpos, int of_name_only, std::vector<const char*> words) {
    TestUtterance u;
    ff_register_gpos(u.get()->ffunctions, gpos, of_name_only);
    std::vector<std::string> classes;
    for (const char* w : words) classes.push_back(ffeature_string(u.append("Word", w), "gpos"));
    return classes;
}

TEST(GenericClasses, AFunctionOfTheNameIsAskedOnceForEachName) {
    const std::vector<std::string> expected{"det", "content", "det", "content"};
    classes_asked = 0;
    EXPECT_EQ(classes_of(counted_class, 1, {"the", "cat", "the", "dog"}), expected);
    EXPECT_EQ(classes_asked, 3);
    // Another utterance on the thread: its names were asked.
    EXPECT_EQ(classes_of(counted_class, 1, {"the", "cat", "the", "dog"}), expected);
    EXPECT_EQ(classes_asked, 3);
    // Another function asks for its own.
    EXPECT_EQ(classes_of(counted_class_too, 1, {"the", "cat", "the", "dog"}), expected);
    EXPECT_EQ(classes_asked, 6);
    // A function of more than the name is asked for every word.
    EXPECT_EQ(classes_of(counted_class, 0, {"the", "cat", "the", "dog"}), expected);
    EXPECT_EQ(classes_asked, 10);
}

TEST(GenericStrings, StripsEveryOccurrence) {
    const struct {
        const char* text;
        char c;
        const char* out;
    } cases[] = {{"a-b-c", '-', "abc"}, {"---", '-', ""}, {"abc", 'x', "abc"}, {"", 'a', ""}};
    for (const auto& c : cases) {
        char* out = norm_str_strip(c.text, c.c);
        EXPECT_STREQ(out, c.out) << c.text;
        cst_free(out);
    }
}

// Phrases and their words through the voice's chain with another phrasing
// module.
std::string phrased(const char* text, cst_uttfunc phrasing) {
    TestVoice voice;
    feat_set(voice.get()->features, "phrasing_func", uttfunc_val(phrasing));
    ChoiceUtterance u(voice, text);
    EXPECT_NE(utt_synth_chain(u.get()), nullptr);
    std::string out;
    for (cst_item* p = relation_head(utt_relation(u.get(), "Phrase")); p; p = item_next(p)) {
        out += std::string(out.empty() ? "" : " ") + item_feat_string(p, "name") + "(";
        for (cst_item* w = item_daughter(p); w; w = item_next(w))
            out += std::string(item_feat_string(w, "name")) + (item_next(w) ? " " : "");
        out += ")";
    }
    return out;
}

TEST(GenericPhrasing, ClosesPhrasesAtPunctuationAndParagraphs) {
    const struct {
        const char* text;
        const char* phrases;
    } cases[] = {
        {"one, two. three", "B(one) BB(two) BB(three)"},
        {"one; two: three? four!", "B(one) B(two) BB(three) BB(four)"},
        {"one\n\ntwo three", "BB(one) BB(two three)"},
        {"one\ntwo", "BB(one two)"},
        {"one) two", "BB(one two)"},
        // A token of several words closes after its last.
        {"ten, 42. x", "B(ten) BB(forty two) BB(x)"},
    };
    for (const auto& c : cases) EXPECT_EQ(phrased(c.text, punctuation_phrasing), c.phrases) << c.text;
}

TEST(GenericPhrasing, PhrasePunctuation) {
    TestVoice voice;
    feat_set(voice.get()->features, "phrasing_func", uttfunc_val(punctuation_phrasing));
    ChoiceUtterance u(voice, "(yes) really?! fine");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    cst_item* first = relation_head(utt_relation(u.get(), "Phrase"));
    EXPECT_STREQ(phrase_punc(first), "!");
    EXPECT_STREQ(phrase_prepunc(first), "(");
    EXPECT_STREQ(phrase_punc(item_next(first)), "");
    EXPECT_STREQ(phrase_prepunc(item_next(first)), "");
}

std::string end_tones(const char* text) {
    TestVoice voice;
    feat_set(voice.get()->features, "phrasing_func", uttfunc_val(punctuation_phrasing));
    feat_set(voice.get()->features, "intonation_func", uttfunc_val(generic_qs_intonation));
    ChoiceUtterance u(voice, text);
    EXPECT_NE(utt_synth_chain(u.get()), nullptr);
    std::string out;
    for (cst_item* s = relation_head(utt_relation(u.get(), "Syllable")); s; s = item_next(s))
        out += item_feat_present(s, "endtone") ? item_feat_string(s, "endtone") : "-";
    return out;
}

TEST(GenericIntonation, QuestionsEndHighStatementsLow) {
    // Syllables: is it (2), rain ing (2) ... the last of each phrase gets
    // the tone.
    EXPECT_EQ(end_tones("Is it raining?"), "---Q");
    EXPECT_EQ(end_tones("It is. Is it?"), "-S-Q");
    // A question mark before a comma's phrase break: the phrase is "B".
    EXPECT_EQ(end_tones("Is it, yes"), "-SS");
    EXPECT_EQ(end_tones("No"), "S");
}

// The word's syllables as their segments: "b ax|n ae|n ax".
std::string syllables(cst_item* word) {
    std::string out;
    for (cst_item* syl = item_daughter(item_as(word, "SylStructure")); syl; syl = item_next(syl)) {
        out += out.empty() ? "" : "|";
        for (cst_item* s = item_daughter(syl); s; s = item_next(s))
            out += std::string(item_feat_string(s, "name")) + (item_next(s) ? " " : "");
    }
    return out;
}

// A word through the chain; the test's edit runs on its segments.
struct Edited {
    TestVoice voice;
    ChoiceUtterance u;
    explicit Edited(const char* text) : u(voice, text) { EXPECT_NE(utt_synth_chain(u.get()), nullptr); }
    cst_item* word(int n = 0) {
        cst_item* w = relation_head(utt_relation(u.get(), "Word"));
        while (n--) w = item_next(w);
        return w;
    }
    cst_item* segment(const char* path) { return path_to_item(word(), path); }
};

TEST(GenericEdits, RemovingAVowelMergesItsSyllableIntoTheOneBefore) {
    Edited banana("banana");
    ASSERT_EQ(syllables(banana.word()), "b ax|n ae|n ax");
    cst_item* last = path_to_item(banana.word(), "R:SylStructure.daughtern");
    item_set_string(last, "endtone", "L-L%");
    remove_phoneme(banana.segment("R:SylStructure.daughtern.daughtern.R:Segment"));
    EXPECT_EQ(syllables(banana.word()), "b ax|n ae n");
    EXPECT_STREQ(ffeature_string(banana.word(), "R:SylStructure.daughtern.endtone"), "L-L%");
    EXPECT_EQ(names(banana.u.get(), "Segment"), "pau b ax n ae n pau");
    int in_syllables = 0;
    for (cst_item* s = relation_head(utt_relation(banana.u.get(), "Syllable")); s; s = item_next(s))
        ++in_syllables;
    EXPECT_EQ(in_syllables, 2);

    // The first syllable has none before it: it only loses the vowel.
    Edited first("banana");
    remove_phoneme(first.segment("R:SylStructure.daughter.daughtern.R:Segment"));
    EXPECT_EQ(syllables(first.word()), "b|n ae|n ax");
    // A consonant never merges syllables.
    Edited consonant("banana");
    remove_phoneme(consonant.segment("R:SylStructure.daughtern.daughter.R:Segment"));
    EXPECT_EQ(syllables(consonant.word()), "b ax|n ae|ax");
}

TEST(GenericEdits, AppendAndPrependJoinTheSyllable) {
    Edited hello("hello");
    cst_item* l = hello.segment("R:SylStructure.daughtern.daughter.R:Segment");
    ASSERT_STREQ(item_feat_string(l, "name"), "l");
    EXPECT_NE(append_phoneme(l, "x"), nullptr);
    EXPECT_NE(prepend_phoneme(l, "y"), nullptr);
    EXPECT_EQ(syllables(hello.word()), "hh ax|y l x ow");
    EXPECT_EQ(names(hello.u.get(), "Segment"), "pau hh ax y l x ow pau");
    // A pause is outside the syllables: it gets a neighbour in Segment only.
    EXPECT_EQ(append_phoneme(relation_head(utt_relation(hello.u.get(), "Segment")), "z"), nullptr);
    EXPECT_EQ(names(hello.u.get(), "Segment"), "pau z hh ax y l x ow pau");
}

TEST(GenericEdits, WordEdgesAndTokenPronunciations) {
    Edited hello("hello world");
    cst_item* hh = hello.segment("R:SylStructure.daughter.daughter.R:Segment");
    cst_item* ow = hello.segment("R:SylStructure.daughtern.daughtern.R:Segment");
    cst_item* pau = relation_head(utt_relation(hello.u.get(), "Segment"));
    EXPECT_EQ(is_word_initial(hh), 1);
    EXPECT_EQ(is_word_final(hh), 0);
    EXPECT_EQ(is_word_initial(ow), 0);
    EXPECT_EQ(is_word_final(ow), 1);
    EXPECT_EQ(is_word_initial(item_next(hh)), 0);
    EXPECT_EQ(is_word_initial(pau), 0);
    EXPECT_EQ(is_word_final(pau), 1);
    EXPECT_EQ(has_token_pronunciation(hh), 0);

    TestVoice voice;
    voice.set("dorv.read_token_phones", "1");
    ChoiceUtterance u(voice, "x<!k.ae1.t!>");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    EXPECT_EQ(has_token_pronunciation(item_next(relation_head(utt_relation(u.get(), "Segment")))), 1);
}

TEST(GenericEdits, RemoveRKeepsAnRBeforeAVowel) {
    const struct {
        const char* text;
        const char* segments;
    } cases[] = {
        {"car", "pau k aa pau"},
        {"far away", "pau f aa r ax w ey pau"},
        {"far from", "pau f aa f r ah m pau"},
        {"red", "pau r eh d pau"},
    };
    for (const auto& c : cases) {
        Edited e(c.text);
        EXPECT_EQ(remove_r(e.u.get()), nullptr);
        EXPECT_EQ(names(e.u.get(), "Segment"), c.segments) << c.text;
    }
}

TEST(GenericEdits, ApostropheSAfterSibilantsAndVoicelessSounds) {
    const struct {
        const char* text;
        const char* segments;
    } cases[] = {
        {"dog's", "pau d ao g z pau"},    {"cat's", "pau k ae t s pau"},
        {"bus's", "pau b ah s ax z pau"}, {"church's", "pau ch er ch ax z pau"},
        {"bath's", "pau b ae th s pau"},  {"it'll", "pau ih t ax l pau"},
        {"you'll", "pau y uw l pau"},     {"could've", "pau k uh d ax v pau"},
    };
    for (const auto& c : cases) {
        TestVoice voice;
        // cmulex's own post-lexical rules treat these too.
        feat_remove(voice.get()->features, "postlex_func");
        ChoiceUtterance u(voice, c.text);
        ASSERT_NE(utt_synth_chain(u.get()), nullptr);
        EXPECT_EQ(apostrophe_s(u.get(), "ax"), nullptr);
        EXPECT_EQ(names(u.get(), "Segment"), c.segments) << c.text;
    }
}

}  // namespace
}  // namespace eurofront

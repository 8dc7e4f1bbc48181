#include "FeatureWalks.h"

// flite1-dev's header of its basic features declares them without C linkage.
extern "C" {
#include <cst_ffeatures.h>
}

#include "FeaturePath.h"

namespace eurofront {

namespace {

// The paths flite's functions look up, split once.
struct Paths {
    FeaturePath phrase_first_syllable;
    FeaturePath phrase_last_syllable;
    FeaturePath previous_phrase;
    FeaturePath word_first_syllable;
    FeaturePath phrase_first_word;
    Paths() {
        phrase_first_syllable.split_item(
            "R:SylStructure.parent.R:Phrase.parent.daughter.R:SylStructure.daughter");
        phrase_last_syllable.split_item(
            "R:SylStructure.parent.R:Phrase.parent.daughtern.R:SylStructure.daughtern");
        previous_phrase.split_item("R:SylStructure.parent.R:Phrase.parent.p");
        word_first_syllable.split_item("R:SylStructure.parent.daughter1");
        phrase_first_word.split_item("R:SylStructure.R:Phrase.parent.daughter1");
    }
};
const Paths& paths() {
    static const Paths p;
    return p;
}

const cst_item* as(const cst_item* item, const char* relation) {
    return item ? item_as(item, relation) : nullptr;
}

// Syllables from the first of its phrase to the syllable, at most 19.
const cst_val* syl_in(const cst_item* syl) {
    const cst_item* first = paths().phrase_first_syllable.walk(syl);
    int c = 0;
    for (const cst_item* p = as(syl, "Syllable"); p && c < CST_CONST_INT_MAX; p = item_prev(p), ++c)
        if (item_equal(p, first)) break;
    return val_string_n(c);
}

// Syllables from the syllable to the last of its phrase, at most 19.
const cst_val* syl_out(const cst_item* syl) {
    const cst_item* last = paths().phrase_last_syllable.walk(syl);
    int c = 0;
    for (const cst_item* p = as(syl, "Syllable"); p && c < CST_CONST_INT_MAX; p = item_next(p), ++c)
        if (item_equal(p, last)) break;
    return val_string_n(c);
}

// Phrases before the syllable's, at most 19.
const cst_val* sub_phrases(const cst_item* syl) {
    int c = 0;
    for (const cst_item* s = paths().previous_phrase.walk(syl); s && c < CST_CONST_INT_MAX; s = item_prev(s))
        ++c;
    return val_string_n(c);
}

// Items before the item in `relation` from the first that `path` finds
// from it, no cap.
const cst_val* position(const cst_item* item, const char* relation, const FeaturePath& first) {
    const cst_item* p = as(item, relation);
    int i = 0;
    for (const cst_item* s = as(first.walk(p), relation); s && !item_equal(p, s); s = item_next(s)) ++i;
    return val_string_n(i);
}

// Syllables before the syllable in its word.
const cst_val* pos_in_word(const cst_item* syl) {
    return position(syl, "Syllable", paths().word_first_syllable);
}

// Words before the word in its phrase.
const cst_val* pos_in_phrase(const cst_item* word) {
    return position(word, "Word", paths().phrase_first_word);
}

struct Walked {
    const char* name;
    cst_ffunction walked;
};
const Walked kWalked[] = {
    {"syl_in", syl_in},
    {"syl_out", syl_out},
    {"sub_phrases", sub_phrases},
    {"pos_in_word", pos_in_word},
    {"pos_in_phrase", pos_in_phrase},
};
constexpr size_t kWalkedCount = sizeof kWalked / sizeof kWalked[0];

// flite's own functions of those names, as its basic features register them.
struct FliteFunctions {
    cst_ffunction of[kWalkedCount];
    FliteFunctions() {
        cst_features* basic = new_features();
        basic_ff_register(basic);
        for (size_t i = 0; i < kWalkedCount; ++i) {
            const cst_val* v = feat_val(basic, kWalked[i].name);
            of[i] = v ? val_ffunc(v) : nullptr;
        }
        delete_features(basic);
    }
};

}  // namespace

void put_walked_features_first(cst_utterance* u) {
    static const FliteFunctions flite;
    for (size_t i = 0; i < kWalkedCount; ++i) {
        const cst_val* v = feat_val(u->ffunctions, kWalked[i].name);
        if (v && flite.of[i] && val_ffunc(v) == flite.of[i])
            ff_register(u->ffunctions, kWalked[i].name, kWalked[i].walked);
    }
}

}  // namespace eurofront

#include "PackFeatures.h"

#include <stdio.h>
#include <string.h>

namespace {

// The largest count flite has a shared string value of.
constexpr int kSharedCountMax = 24;

// A count as a value the item keeps: flite's feature functions return values
// their callers never free. A decimal string, as flite's counts are, reads
// as a number and as text (the trees compare counts as strings). The small
// counts, nearly all, are flite's shared constants, which an item never
// frees; a larger one is written out.
void keep_count(const cst_item* item, const char* name, int n) {
    if (n >= 0 && n <= kSharedCountMax) {
        item_set(item, name, val_string_n(n));
    } else {
        char text[16];
        snprintf(text, sizeof text, "%d", n);
        item_set_string(item, name, text);
    }
}
const cst_val* owned_count(const cst_item* item, const char* name, int n) {
    keep_count(item, name, n);
    return item_feat(item, name);
}

// A count of a whole phrase or utterance, kept on the item it is asked of:
// every segment's label asks it again, and the labels are written when the
// utterance is complete.
const cst_val* kept_count(const cst_item* item, const char* name, int (*count)(const cst_item*)) {
    if (const cst_val* kept = item_feat(item, name)) return kept;
    return owned_count(item, name, count(item));
}

// Stress is the syllable's own feature (no feature function has its name);
// a syllable without it reads "0", as flite's lookup answers.
bool stressed(const cst_item* syllable) {
    const cst_val* stress = item_feat(syllable, "stress");
    return stress && strcmp(val_string(stress), "1") == 0;
}
bool accented(const cst_item* syllable) {
    return strcmp(ffeature_string(syllable, "accented"), "1") == 0;
}

const cst_item* as_syllable(const cst_item* in_structure) {
    return in_structure ? item_as(in_structure, "Syllable") : nullptr;
}

// The first and last syllables of the words of a phrase; none when its
// words have none.
const cst_item* first_syllable(const cst_item* phrase) {
    for (const cst_item* w = item_daughter(phrase); w; w = item_next(w))
        if (const cst_item* s = item_daughter(item_as(w, "SylStructure"))) return as_syllable(s);
    return nullptr;
}
const cst_item* last_syllable(const cst_item* phrase) {
    for (const cst_item* w = item_last_daughter(phrase); w; w = item_prev(w))
        if (const cst_item* s = item_last_daughter(item_as(w, "SylStructure"))) return as_syllable(s);
    return nullptr;
}

// The names a syllable's context is kept under, for one test (stress or
// accent): flite's counts of such syllables before and after it, and the
// distances to the nearest before and after it in its phrase.
struct ContextNames {
    bool (*test)(const cst_item*);
    bool count_first;  // whether the count before takes in the phrase's first syllable
    const char* before;
    const char* after;
    const char* distance_before;
    const char* distance_after;
};
const ContextNames kStress{
    stressed, false, "_ssyl_in", "_ssyl_out", "_distance_to_p_stress", "_distance_to_n_stress"};
const ContextNames kAccent{
    accented, true, "_asyl_in", "_asyl_out", "_distance_to_p_accent", "_distance_to_n_accent"};

int capped(int n) {
    return n < CST_CONST_INT_MAX ? n : CST_CONST_INT_MAX;
}

// One direction of a phrase's pass, from `from` to `to` by step, as flite
// counts (ssyl_in, asyl_in going back; ssyl_out, asyl_out going on): the
// marked syllables between the syllable and its phrase's edge syllable (the
// first of the first word, the last of the last), the edge taken in when
// count_edge says so, none at the edge itself, at most 19. When the edge
// word has no syllable the count runs on through the phrases beyond, whose
// marked syllables are `beyond`. Each syllable keeps its count under
// count_name and its distance to the nearest marked syllable passed under
// distance_name, where each is given.
void pass(const cst_item* from, const cst_item* to, int step, const cst_item* edge, bool count_edge,
          int beyond, bool (*test)(const cst_item*), const char* count_name, const char* distance_name) {
    bool edge_passed = false;
    int since_edge = 0;  // marked syllables since the edge, before this one
    int all = beyond;    // marked syllables before this one, on to the utterance's end
    int distance = 0;    // 0 until a marked syllable was passed
    for (const cst_item* s = from; s; s = step < 0 ? item_prev(s) : item_next(s)) {
        const int count = s == edge ? 0 : edge_passed ? since_edge : all;
        if (count_name) keep_count(s, count_name, capped(count));
        if (distance_name) keep_count(s, distance_name, distance);
        const bool marked = test(s);
        if (s == edge) {
            edge_passed = true;
            since_edge = count_edge && marked ? 1 : 0;
        } else if (edge_passed && marked) {
            ++since_edge;
        }
        if (marked) ++all;
        distance = marked ? 1 : distance > 0 ? distance + 1 : 0;
        if (s == to) break;
    }
}

// Walks from each syllable to the nearest marked one, or counting them to
// its phrase's edge, would cross the whole phrase where nothing is stressed
// (the grapheme languages stress nothing), for every segment's label. So a
// test's counts of every syllable of the utterance, or its distances, are
// found in two passes of each phrase when the first is asked, and kept on
// the syllables (the English labels read no distance to a stress). Stress
// is final once the syllables are made; accents once the intonation ran,
// before which nothing asks for them (the labels do).
const cst_val* kept_context(const cst_item* syllable, const ContextNames& names, const char* name) {
    if (const cst_val* kept = item_feat(syllable, name)) return kept;
    const bool distances = name == names.distance_before || name == names.distance_after;
    const cst_utterance* u = item_utt(syllable);
    int total = 0;
    for (const cst_item* s = relation_head(utt_relation(u, "Syllable")); s; s = item_next(s))
        if (names.test(s)) ++total;
    int before = 0;
    for (const cst_item* p = relation_head(utt_relation(u, "Phrase")); p; p = item_next(p)) {
        const cst_item* first = first_syllable(p);
        if (!first) continue;
        const cst_item* last = last_syllable(p);
        int in_phrase = 0;
        for (const cst_item* s = first; s; s = item_next(s)) {
            if (names.test(s)) ++in_phrase;
            if (s == last) break;
        }
        // flite's edges: the first syllable of the first word, the last of
        // the last word.
        const cst_item* first_edge = as_syllable(item_daughter(item_as(item_daughter(p), "SylStructure")));
        const cst_item* last_edge =
            as_syllable(item_last_daughter(item_as(item_last_daughter(p), "SylStructure")));
        pass(first, last, +1, first_edge, names.count_first, before, names.test,
             distances ? nullptr : names.before, distances ? names.distance_before : nullptr);
        pass(last, first, -1, last_edge, true, total - before - in_phrase, names.test,
             distances ? nullptr : names.after, distances ? names.distance_after : nullptr);
        before += in_phrase;
    }
    // A syllable outside every phrase has no context.
    if (const cst_val* kept = item_feat(syllable, name)) return kept;
    return owned_count(syllable, name, 0);
}

int syllables_of_word(const cst_item* word) {
    int n = 0;
    for (const cst_item* s = item_daughter(item_as(word, "SylStructure")); s; s = item_next(s)) ++n;
    return n;
}

int count_items(const cst_item* first) {
    int n = 0;
    for (const cst_item* i = first; i; i = item_next(i)) ++n;
    return n;
}

// Whether a phone of a phone set is a vowel, as its "vc" says. flite finds a
// phone by comparing its name with each of the set's in turn; so the answers
// for the set asked last are kept in a table by name, one for each of its
// phones (a set of more phones than the table holds has the rest answered by
// flite). A name the set does not have is answered by flite as well.
class VowelTest {
public:
    bool operator()(const cst_phoneset* phones, const char* name) {
        if (!phones) return answer(phones, name);
        if (phones != phones_ || phones->phonenames != names_ || phones->num_phones != count_) take(phones);
        for (unsigned h = hash(name);; ++h) {
            const Slot& slot = slots_[h % kSlots];
            if (!slot.name) return answer(phones, name);
            if (strcmp(slot.name, name) == 0) return slot.vowel;
        }
    }

private:
    static constexpr unsigned kSlots = 256;  // at most half of them taken
    struct Slot {
        const char* name;  // the set's own, as long-lived as the set
        bool vowel;
    };
    static bool answer(const cst_phoneset* phones, const char* name) {
        return strcmp(phone_feature_string(phones, name, "vc"), "+") == 0;
    }
    static unsigned hash(const char* name) {
        unsigned h = 2166136261u;
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
            h = (h ^ *c) * 16777619u;
        return h;
    }
    void take(const cst_phoneset* phones) {
        phones_ = phones;
        names_ = phones->phonenames;
        count_ = phones->num_phones;
        for (Slot& slot : slots_) slot = {nullptr, false};
        for (int i = 0; i < count_ && unsigned(i) < kSlots / 2; ++i) {
            const char* name = phones->phonenames[i];
            unsigned h = hash(name);
            while (slots_[h % kSlots].name && strcmp(slots_[h % kSlots].name, name) != 0) ++h;
            // flite finds the first of two phones of one name.
            if (!slots_[h % kSlots].name) slots_[h % kSlots] = {name, answer(phones, name)};
        }
    }

    const cst_phoneset* phones_ = nullptr;
    const char* const* names_ = nullptr;
    int count_ = 0;
    Slot slots_[kSlots] = {};
};
// Each thread its own (and nothing to destroy: a pack that keeps a thread's
// object with a destructor could not be unloaded before the thread ends).
thread_local VowelTest is_vowel;

// The syllable's first vowel segment's own name value, which lives as long
// as the segment keeps that name (the labels read it once the utterance is
// complete); "0" without one, as flite's feature paths answer for what is
// not there.
const cst_val* syl_vowel(const cst_item* syllable) {
    // The phone set's own answer, which flite's "ph_vc" gives through its
    // path lookup.
    const cst_item* first = item_daughter(item_as(syllable, "SylStructure"));
    const cst_phoneset* phones = first ? item_phoneset(first) : nullptr;
    VowelTest& test = is_vowel;
    for (const cst_item* s = first; s; s = item_next(s)) {
        const cst_val* name = item_feat(s, "name");
        if (name && test(phones, val_string(name))) return name;
    }
    return &val_string_0;
}

// One kept value of a syllable's context, as a feature function.
template <const ContextNames& names, const char* const ContextNames::*value>
const cst_val* context_feature(const cst_item* s) {
    return kept_context(s, names, names.*value);
}

// Words after a word in its phrase, kept on every word of the phrase once
// one is asked: a count from each word to the phrase's end would walk the
// phrase for each of its segments.
const cst_val* words_out(const cst_item* word) {
    const cst_item* in_phrase = item_as(word, "Phrase");
    if (!in_phrase) return owned_count(word, "_words_out", 0);
    if (const cst_val* kept = item_feat(in_phrase, "_words_out")) return kept;
    const cst_item* last = in_phrase;
    while (item_next(last)) last = item_next(last);
    int n = 0;
    for (const cst_item* w = last; w; w = item_prev(w)) keep_count(w, "_words_out", n++);
    return item_feat(in_phrase, "_words_out");
}

const cst_val* num_syls_in_phrase(const cst_item* phrase) {
    return kept_count(phrase, "_num_syls_in_phrase", [](const cst_item* p) {
        int n = 0;
        for (const cst_item* w = item_daughter(p); w; w = item_next(w)) n += syllables_of_word(w);
        return n;
    });
}

const cst_val* num_words_in_phrase(const cst_item* phrase) {
    return kept_count(phrase, "_num_words_in_phrase",
                      [](const cst_item* p) { return count_items(item_daughter(p)); });
}

cst_item* first_of(const cst_item* item, const char* relation) {
    return relation_head(utt_relation(item_utt(item), relation));
}

const cst_val* total_syls(const cst_item* phrase) {
    return kept_count(phrase, "_total_syls",
                      [](const cst_item* p) { return count_items(first_of(p, "Syllable")); });
}
const cst_val* total_words(const cst_item* phrase) {
    return kept_count(phrase, "_total_words",
                      [](const cst_item* p) { return count_items(first_of(p, "Word")); });
}
const cst_val* total_phrases(const cst_item* phrase) {
    return kept_count(phrase, "_total_phrases",
                      [](const cst_item* p) { return count_items(first_of(p, "Phrase")); });
}

}  // namespace

void register_pack_features(cst_features* ffunctions) {
    ff_register(ffunctions, "syl_vowel", syl_vowel);
    ff_register(ffunctions, "ssyl_in", context_feature<kStress, &ContextNames::before>);
    ff_register(ffunctions, "ssyl_out", context_feature<kStress, &ContextNames::after>);
    ff_register(ffunctions, "asyl_in", context_feature<kAccent, &ContextNames::before>);
    ff_register(ffunctions, "asyl_out", context_feature<kAccent, &ContextNames::after>);
    ff_register(ffunctions, "lisp_distance_to_p_stress",
                context_feature<kStress, &ContextNames::distance_before>);
    ff_register(ffunctions, "lisp_distance_to_n_stress",
                context_feature<kStress, &ContextNames::distance_after>);
    ff_register(ffunctions, "lisp_distance_to_p_accent",
                context_feature<kAccent, &ContextNames::distance_before>);
    ff_register(ffunctions, "lisp_distance_to_n_accent",
                context_feature<kAccent, &ContextNames::distance_after>);
    ff_register(ffunctions, "words_out", words_out);
    ff_register(ffunctions, "lisp_num_syls_in_phrase", num_syls_in_phrase);
    ff_register(ffunctions, "lisp_num_words_in_phrase", num_words_in_phrase);
    ff_register(ffunctions, "lisp_total_syls", total_syls);
    ff_register(ffunctions, "lisp_total_words", total_words);
    ff_register(ffunctions, "lisp_total_phrases", total_phrases);
}

void put_tree_features_first(cst_voice* voice) {
    static const char* const kTrees[] = {"pos_tagger_cart", "phrasing_cart", "int_cart_accents",
                                         "int_cart_tones"};
    for (const char* tree : kTrees) {
        const cst_val* v = feat_val(voice->features, tree);
        if (!v) continue;
        for (const char* const* path = val_cart(v)->feat_table; *path; ++path) {
            // The name a path ends in; the tables are flite's, as long-lived as the name must be.
            const char* dot = strrchr(*path, '.');
            const char* name = dot ? dot + 1 : *path;
            const cst_val* function = feat_val(voice->ffunctions, name);
            if (!function) continue;
            const cst_ffunction f = val_ffunc(function);
            feat_remove(voice->ffunctions, name);
            ff_register(voice->ffunctions, name, f);
        }
    }
}

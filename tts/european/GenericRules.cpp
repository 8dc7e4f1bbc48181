// Language-independent pieces of the packs' voices: content-word features,
// phrasing by punctuation, question intonation, and segment edits for their
// post-lexical rules.
#include <string.h>

#include <initializer_list>
#include <memory>

#include "NameTable.h"
#include "eurofront.h"

namespace {

// Counts and distances as flite's small string values, capped at 19.
const cst_val* small_count(int n) {
    return val_string_n(n < CST_CONST_INT_MAX ? n : CST_CONST_INT_MAX);
}

// The features below walk a phrase's words and ask each for its class, for
// every segment of the phrase; gpos compares a word's name with lists of
// function words, so a word's class, which its name fixes, is kept on it.
bool is_content(const cst_item* word) {
    if (const cst_val* kept = item_feat(word, "_content")) return val_int(kept) != 0;
    const bool content = strcmp(ffeature_string(word, "gpos"), "content") == 0;
    item_set_int(word, "_content", content ? 1 : 0);
    return content;
}

// A word's class as the pack's function finds it, from the word's name alone
// or from more of the word (registered under the first or the second name).
// The labels and the intonation tree ask it of each word many times over
// (the word, its neighbours, each syllable's word): the class is kept on the
// word.
const char kGposOfName[] = "_gpos_of_name";
const char kGposOfWord[] = "_gpos_of_word";

struct ClassFunction {
    cst_ffunction function;
    bool of_name;
};

// The function is found in the utterance's function list (some eighty names
// deep) for its first word, and kept among its features.
ClassFunction class_function(cst_utterance* u) {
    for (const char* key : {kGposOfName, kGposOfWord})
        if (const cst_val* function = feat_val(u->features, key)) return {val_ffunc(function), key == kGposOfName};
    for (const char* key : {kGposOfName, kGposOfWord}) {
        if (const cst_val* function = feat_val(u->ffunctions, key)) {
            feat_set(u->features, key, function);
            return {val_ffunc(function), key == kGposOfName};
        }
    }
    return {nullptr, false};
}

using Classes = eurofront::NameTable<cst_ffunction, 24, 16, 2048>;

const cst_val* kept_gpos(const cst_item* word) {
    if (const cst_val* kept = item_feat(word, "_gpos")) return kept;
    const ClassFunction f = class_function(item_utt(word));
    if (!f.function) return nullptr;
    // The classes a thread's words had, by the function and the word's name,
    // for a function of the name alone: prose repeats its words, and such a
    // function compares each name with its lists of function words. The
    // table is allocated when the thread first asks: a library's
    // thread-local data are better small.
    thread_local std::unique_ptr<Classes> classes(new Classes);
    const cst_val* name = f.of_name ? item_feat(word, "name") : nullptr;
    const char* key = name && val_stringp(name) ? val_string(name) : nullptr;
    const char* word_class = key ? classes->find(f.function, key) : nullptr;
    if (!word_class) {
        word_class = val_string(f.function(word));
        if (key) classes->keep(f.function, key, word_class);
    }
    item_set_string(word, "_gpos", word_class);
    return item_feat(word, "_gpos");
}

// Content words before (step -1) or after (+1) the word in its phrase.
int content_words(const cst_item* word, int step) {
    int n = 0;
    for (cst_item* w = item_as(word, "Phrase"); w && n < CST_CONST_INT_MAX;) {
        w = step < 0 ? item_prev(w) : item_next(w);
        if (w && is_content(w)) ++n;
    }
    return n;
}

// Words to the nearest content word before or after it in its phrase; 0
// when there is none.
int content_distance(const cst_item* word, int step) {
    int d = 0;
    for (cst_item* w = item_as(word, "Phrase"); w;) {
        w = step < 0 ? item_prev(w) : item_next(w);
        ++d;
        if (w && is_content(w)) return d;
    }
    return 0;
}

const cst_val* content_words_in(const cst_item* word) {
    return small_count(content_words(word, -1));
}
const cst_val* content_words_out(const cst_item* word) {
    return small_count(content_words(word, +1));
}
const cst_val* distance_to_p_content(const cst_item* word) {
    return small_count(content_distance(word, -1));
}
const cst_val* distance_to_n_content(const cst_item* word) {
    return small_count(content_distance(word, +1));
}

const char* token_feature(const cst_item* phrase, const char* token_path, const char* feature) {
    const cst_item* token = path_to_item(phrase, token_path);
    return token && item_feat_present(token, feature) ? item_feat_string(token, feature) : "";
}

bool two_line_breaks(const char* whitespace) {
    const char* first = strchr(whitespace, '\n');
    return first && strchr(first + 1, '\n');
}

bool is_last_word_of_token(const cst_item* word) {
    const cst_item* in_token = item_as(word, "Token");
    return in_token && !item_next(in_token);
}

cst_item* new_segment(cst_item* segment, const char* name, bool after) {
    cst_item* in_segments = item_as(segment, "Segment");
    cst_item* added = after ? item_append(in_segments, nullptr) : item_prepend(in_segments, nullptr);
    item_set_string(added, "name", name);
    cst_item* in_structure = item_as(segment, "SylStructure");
    if (!in_structure) return nullptr;
    return after ? item_append(in_structure, added) : item_prepend(in_structure, added);
}

const char* phone_feature_of(const cst_phoneset* phoneset, const cst_item* segment, const char* feature) {
    return phone_feature_string(phoneset, item_feat_string(segment, "name"), feature);
}

}  // namespace

extern "C" {

void ff_register_gpos(cst_features* ffunctions, cst_ffunction gpos, int of_name_only) {
    feat_remove(ffunctions, of_name_only ? kGposOfWord : kGposOfName);
    ff_register(ffunctions, of_name_only ? kGposOfName : kGposOfWord, gpos);
    ff_register(ffunctions, "gpos", kept_gpos);
    ff_register(ffunctions, "content_words_in", content_words_in);
    ff_register(ffunctions, "content_words_out", content_words_out);
    ff_register(ffunctions, "lisp_distance_to_p_content", distance_to_p_content);
    ff_register(ffunctions, "lisp_distance_to_n_content", distance_to_n_content);
}

const char* phrase_punc(const cst_item* phrase) {
    const char* punc = token_feature(phrase, "daughtern.R:Token.parent", "punc");
    return punc[0] ? punc + strlen(punc) - 1 : punc;
}

const char* phrase_prepunc(const cst_item* phrase) {
    return token_feature(phrase, "daughter.R:Token.parent", "prepunctuation");
}

char* norm_str_strip(const char* text, int c) {
    char* out = cst_strdup(text);
    char* end = out;
    for (const char* p = text; *p; ++p)
        if (*p != static_cast<char>(c)) *end++ = *p;
    *end = '\0';
    return out;
}

cst_utterance* punctuation_phrasing(cst_utterance* u) {
    cst_relation* phrases = utt_relation_create(u, "Phrase");
    cst_item* phrase = nullptr;
    for (cst_item* w = relation_head(utt_relation(u, "Word")); w; w = item_next(w)) {
        if (!phrase) {
            phrase = relation_append(phrases, nullptr);
            item_set_string(phrase, "name", "BB");
        }
        item_add_daughter(phrase, w);
        if (!is_last_word_of_token(w)) continue;
        const cst_item* token = item_parent(item_as(w, "Token"));
        const char* punc = item_feat_string(token, "punc");
        char last = punc[0] ? punc[strlen(punc) - 1] : '\0';
        const char* name = nullptr;
        if (last && strchr(".?!", last))
            name = "BB";
        else if (last && strchr(",;:", last))
            name = "B";
        else if (item_next(token) && two_line_breaks(item_feat_string(item_next(token), "whitespace")))
            name = "BB";
        if (name) {
            item_set_string(phrase, "name", name);
            phrase = nullptr;
        }
    }
    return u;
}

cst_utterance* generic_qs_intonation(cst_utterance* u) {
    for (cst_item* p = relation_head(utt_relation(u, "Phrase")); p; p = item_next(p)) {
        cst_item* syllable = path_to_item(p, "daughtern.R:SylStructure.daughtern");
        if (!syllable) continue;
        bool question = strcmp(item_feat_string(p, "name"), "BB") == 0 && strcmp(phrase_punc(p), "?") == 0;
        item_set_string(syllable, "endtone", question ? "Q" : "S");
    }
    return u;
}

int has_token_pronunciation(const cst_item* segment) {
    const cst_item* token = path_to_item(segment, "R:SylStructure.parent.parent.R:Token.parent");
    return token && item_feat_present(token, "phones") ? 1 : 0;
}

int is_word_initial(const cst_item* segment) {
    const cst_item* s = item_as(segment, "SylStructure");
    return s && !item_prev(s) && !item_prev(item_parent(s)) ? 1 : 0;
}

int is_word_final(const cst_item* segment) {
    const cst_item* s = item_as(segment, "SylStructure");
    return !s || (!item_next(s) && !item_next(item_parent(s))) ? 1 : 0;
}

cst_item* append_phoneme(cst_item* segment, const char* name) {
    return new_segment(segment, name, true);
}

cst_item* prepend_phoneme(cst_item* segment, const char* name) {
    return new_segment(segment, name, false);
}

void remove_phoneme_unchecked(cst_item* segment) {
    if (cst_item* in_structure = item_as(segment, "SylStructure")) delete_item(in_structure);
    delete_item(item_as(segment, "Segment"));
}

void remove_phoneme(cst_item* segment) {
    bool vowel = strcmp(ffeature_string(segment, "ph_vc"), "+") == 0;
    cst_item* in_structure = item_as(segment, "SylStructure");
    cst_item* syllable = in_structure ? item_parent(in_structure) : nullptr;
    remove_phoneme_unchecked(segment);
    cst_item* previous = syllable ? item_prev(syllable) : nullptr;
    if (!vowel || !previous) return;

    // The syllable lost its nucleus: its other segments join the one before.
    while (cst_item* d = item_daughter(syllable)) {
        cst_item* moving = item_as(d, "Segment");
        cst_item* before = item_prev(moving);
        char* name = cst_strdup(item_feat_string(moving, "name"));
        const cst_item* before_in_structure = before ? item_as(before, "SylStructure") : nullptr;
        if (before_in_structure && item_parent(before_in_structure) == previous) {
            append_phoneme(before, name);
        } else {
            // The earlier syllable has no segment to follow.
            cst_item* added = item_prepend(moving, nullptr);
            item_set_string(added, "name", name);
            item_add_daughter(previous, added);
        }
        cst_free(name);
        remove_phoneme_unchecked(moving);
    }
    if (item_feat_present(syllable, "endtone")) item_set(previous, "endtone", item_feat(syllable, "endtone"));
    if (cst_item* in_syllables = item_as(syllable, "Syllable")) delete_item(in_syllables);
    delete_item(syllable);
}

cst_utterance* remove_r(cst_utterance* u) {
    for (cst_item* w = relation_head(utt_relation(u, "SylStructure")); w; w = item_next(w)) {
        cst_item* last = path_to_item(w, "daughtern.daughtern.R:Segment");
        if (last && strcmp(item_feat_string(last, "name"), "r") == 0 &&
            strcmp(ffeature_string(last, "n.ph_vc"), "+") != 0)
            remove_phoneme(last);
    }
    return nullptr;
}

cst_utterance* apostrophe_s(cst_utterance* u, const char* schwa) {
    const cst_phoneset* phoneset = val_phoneset(feat_val(u->features, "phoneset"));
    cst_item* first = relation_head(utt_relation(u, "Segment"));
    for (cst_item* s = first ? item_next(first) : nullptr; s; s = item_next(s)) {
        const char* word = ffeature_string(s, "R:SylStructure.parent.parent.name");
        if (strcmp(word, "'s") == 0) {
            const cst_item* p = item_prev(s);
            const char* ctype = phone_feature_of(phoneset, p, "ctype");
            const char* cplace = phone_feature_of(phoneset, p, "cplace");
            if ((ctype[0] == 'f' || ctype[0] == 'a') && !(cplace[0] && strchr("dbg", cplace[0])))
                prepend_phoneme(s, schwa);
            else if (strcmp(phone_feature_of(phoneset, p, "cvox"), "-") == 0)
                item_set_string(s, "name", "s");
        } else if (strcmp(word, "'ve") == 0 || strcmp(word, "'ll") == 0 || strcmp(word, "'d") == 0) {
            if (strcmp(ffeature_string(s, "p.ph_vc"), "-") == 0) prepend_phoneme(s, schwa);
        }
    }
    return nullptr;
}
}

// The modules of the front end's utterance chain. They run inside flite's
// error path (a long jump ends a sentence), so they hold no objects with
// destructors: everything they allocate is flite's and hangs off the
// utterance.
#include "Modules.h"

#include <string.h>

#include "Lexicon.h"
#include "TokenizerInput.h"
#include "TreeQuestions.h"

namespace eurofront {

namespace {

cst_relation* relation_of(cst_utterance* u, const char* name) {
    return utt_relation_present(u, name) ? utt_relation(u, name) : utt_relation_create(u, name);
}

eu_lexicon* voice_lexicon(const cst_utterance* u) {
    const cst_val* v = feat_val(u->features, "lexicon");
    return v ? eurofront::val_lexicon(v) : nullptr;
}

const char* silence_name(const cst_utterance* u) {
    return get_param_string(u->features, "silence", "pau");
}

// Takes a phone string out of a token: "word<!p1.p2!>" is the word "word"
// with the phones text "p1.p2". The bracket opens at the token's first '<',
// which a '!' must follow, and closes at its last '>' after a '!', with at
// least one character between. Returns the phones text (flite's) and leaves
// the bare word in *bare, or returns none.
char* take_token_phones(const char* token, char** bare) {
    const char* open = strchr(token, '<');
    const char* close = strrchr(token, '>');
    // The '>' is tested to lie past "<!", a character and a '!' before the
    // '!' before it is read.
    if (!open || open[1] != '!' || !close || close <= open + 3 || close[-1] != '!') return nullptr;
    char* phones = cst_substr(open + 2, 0, static_cast<int>(close - 1 - (open + 2)));
    size_t head = static_cast<size_t>(open - token);
    size_t tail = strlen(close + 1);
    *bare = cst_alloc(char, head + tail + 1);
    memcpy(*bare, token, head);
    memcpy(*bare + head, close + 1, tail + 1);
    return phones;
}

// The pieces of a phones text between full stops, empty ones dropped.
cst_val* phone_pieces(const char* text) {
    int count = 0;
    char* pieces = string_split(text, ".", &count);
    cst_val* list = nullptr;
    for (int i = count - 1; i >= 0; --i) {
        const char* piece = string_n(pieces, i);
        if (piece[0]) list = cons_val(string_val(piece), list);
    }
    cst_free(pieces);
    return list;
}

// A phone of a lexical entry: a name, or a pair of a name and an alignment
// number ((name . n) or (name n)).
const char* phone_name(const cst_val* phone) {
    return val_string(cst_val_consp(phone) ? val_car(phone) : phone);
}

int phone_align(const cst_val* phone) {
    if (!cst_val_consp(phone)) return -1;
    const cst_val* rest = val_cdr(phone);
    if (cst_val_consp(rest)) rest = val_car(rest);
    return rest ? val_int(rest) : -1;
}

// The names of a phone list, as the syllable-boundary test takes them: the
// list itself when it holds only names, else a new list (*owned).
const cst_val* phone_names(const cst_val* phones, cst_val** owned) {
    *owned = nullptr;
    bool pairs = false;
    for (const cst_val* p = phones; p; p = val_cdr(p)) pairs = pairs || cst_val_consp(val_car(p));
    if (!pairs) return phones;
    for (const cst_val* p = phones; p; p = val_cdr(p))
        *owned = cons_val(string_val(phone_name(val_car(p))), *owned);
    *owned = val_reverse(*owned);
    return *owned;
}

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Syllables and segments of one word from its phones: a digit 1 or 0 at a
// phone's end is the stress of its syllable, and the lexicon's boundary test
// closes syllables.
void insert_phones(cst_utterance* u, const eu_lexicon* lexicon, cst_item* ssword, const cst_val* phones,
                   bool filter_glottal_stops) {
    cst_relation* syllables = utt_relation(u, "Syllable");
    cst_relation* segments = utt_relation(u, "Segment");
    cst_val* owned_names = nullptr;
    const cst_val* names = phone_names(phones, &owned_names);
    cst_item* syllable = nullptr;
    cst_item* sssyl = nullptr;
    const char* stress = "0";
    for (const cst_val *p = phones, *n = names; p; p = val_cdr(p), n = val_cdr(n)) {
        if (!syllable) {
            syllable = relation_append(syllables, nullptr);
            sssyl = item_add_daughter(ssword, syllable);
            stress = "0";
        }
        const char* name = phone_name(val_car(p));
        if (filter_glottal_stops && starts_with(name, "gs")) continue;
        cst_item* segment = relation_append(segments, nullptr);
        char* bare = cst_strdup(name);
        size_t length = strlen(bare);
        if (length > 0 && (bare[length - 1] == '1' || bare[length - 1] == '0')) {
            stress = bare[length - 1] == '1' ? "1" : "0";
            bare[length - 1] = '\0';
        }
        item_set_string(segment, "name", bare);
        cst_free(bare);
        item_set_int(segment, "align", phone_align(val_car(p)));
        cst_item* sseg = item_add_daughter(sssyl, segment);
        bool ends = lexicon && lexicon->flite.syl_boundary
                        ? lexicon->flite.syl_boundary(sseg, val_cdr(n)) != 0
                        : val_cdr(n) == nullptr;
        if (ends) {
            item_set_string(syllable, "stress", stress);
            syllable = nullptr;
        }
    }
    delete_val(owned_names);
}

cst_item* last_segment(const cst_item* word) {
    return path_to_item(word, "R:SylStructure.daughtern.daughtern.R:Segment");
}

void append_silence(cst_utterance* u, cst_item* after) {
    cst_item* s = item_append(after, nullptr);
    item_set_string(s, "name", silence_name(u));
}

const cst_synth_module kChain[] = {
    {"preprocessing_func", default_preprocessing},
    {"tokenizer_func", default_tokenization},
    {"textanalysis_func", ::default_textanalysis},
    {"pos_tagger_func", default_pos_tagger},
    {"phonetic_pause_marker_func", default_phonetic_pause_marker},
    {"phrasing_func", default_phrasing},
    {"lexical_insertion_func", default_lexical_insertion},
    {"pause_insertion_func", default_pause_insertion},
    {"intonation_func", cart_intonation},
    {"postlex_func", nullptr},
    {"phonetic_pause_insertion_func", default_phonetic_pause_insertion},
    {nullptr, nullptr},
};

// The normalisation chain is the chain's first three modules.
const cst_synth_module kNormChain[] = {kChain[0], kChain[1], kChain[2], {nullptr, nullptr}};

}  // namespace

bool option_on(const cst_utterance* u, const char* name) {
    return get_param_int(u->features, name, 0) != 0;
}

cst_utterance* utt_synth_chain(cst_utterance* u) {
    return apply_synth_method(u, kChain);
}

cst_utterance* utt_norm(cst_utterance* u) {
    return apply_synth_method(u, kNormChain);
}

cst_utterance* default_tokenization(cst_utterance* u) {
    cst_relation* tokens = utt_relation_create(u, "Token");
    // The sets flite's tokenizer takes for missing ones.
    const TokenizerSets sets{
        get_param_string(u->features, "text_whitespace", cst_ts_default_whitespacesymbols),
        get_param_string(u->features, "text_singlecharsymbols", cst_ts_default_singlecharsymbols),
        get_param_string(u->features, "text_prepunctuation", cst_ts_default_prepunctuationsymbols),
        get_param_string(u->features, "text_postpunctuation", cst_ts_default_postpunctuationsymbols)};
    // The tokenizer copies its text.
    char* text = bounded_tokenizer_input(utt_input_text(u), sets);
    cst_tokenstream* ts =
        ts_open_string(text, sets.whitespace, sets.singlechar, sets.prepunctuation, sets.postpunctuation);
    cst_free(text);
    bool token_phones = option_on(u, "dorv.read_token_phones");
    while (!ts_eof(ts)) {
        const char* text = ts_get(ts);
        if (!text[0]) continue;
        cst_item* t = relation_append(tokens, nullptr);
        char* bare = nullptr;
        char* phones = token_phones ? take_token_phones(text, &bare) : nullptr;
        item_set_string(t, "name", phones ? bare : text);
        item_set_string(t, "whitespace", ts->whitespace);
        item_set_string(t, "prepunctuation", ts->prepunctuation);
        item_set_string(t, "punc", ts->postpunctuation);
        item_set_int(t, "file_pos", ts->file_pos);
        item_set_int(t, "line_number", ts->line_number);
        if (phones) {
            cst_val* list = phone_pieces(phones);
            if (list) item_set(t, "phones", list);
            cst_free(phones);
            cst_free(bare);
        }
    }
    ts_close(ts);
    return u;
}

cst_utterance* default_pos_tagger(cst_utterance* u) {
    const cst_val* cart = feat_val(u->features, "pos_tagger_cart");
    if (!cart) return u;
    const cst_cart* tree = val_cart(cart);
    ask_trees(u, &tree, 1);
    const eu_lexicon* lexicon = voice_lexicon(u);
    const char* const* const* table = lexicon ? lexicon->pos_table : nullptr;
    for (cst_item* word = relation_head(utt_relation(u, "Word")); word; word = item_next(word)) {
        const char* name = item_feat_string(word, "name");
        const char* pos = nullptr;
        for (int i = 0; table && table[i]; ++i) {
            if (strcmp(table[i][0], name) == 0) {
                pos = table[i][1];
                break;
            }
        }
        item_set_string(word, "pos", pos ? pos : val_string(cart_interpret(word, tree)));
    }
    ask_trees(u, nullptr, 0);
    return u;
}

cst_utterance* default_phrasing(cst_utterance* u) {
    cst_relation* phrases = utt_relation_create(u, "Phrase");
    const cst_val* cart = feat_val(u->features, "phrasing_cart");
    cst_item* words = relation_head(utt_relation(u, "Word"));
    if (!cart) {
        cst_item* phrase = relation_append(phrases, nullptr);
        item_set_string(phrase, "name", "BB");
        for (cst_item* w = words; w; w = item_next(w)) item_add_daughter(phrase, w);
        return u;
    }
    const cst_cart* tree = val_cart(cart);
    ask_trees(u, &tree, 1);
    cst_item* phrase = nullptr;
    for (cst_item* w = words; w; w = item_next(w)) {
        if (!phrase) {
            phrase = relation_append(phrases, nullptr);
            item_set_string(phrase, "name", "BB");
        }
        item_add_daughter(phrase, w);
        if (strcmp(val_string(cart_interpret(w, tree)), "BB") == 0) phrase = nullptr;
    }
    ask_trees(u, nullptr, 0);
    return u;
}

cst_utterance* default_lexical_insertion(cst_utterance* u) {
    eu_utterance* choice = reinterpret_cast<eu_utterance*>(u);
    const eu_lexicon* lexicon = voice_lexicon(u);
    utt_relation_create(u, "Syllable");
    cst_relation* sylstructure = utt_relation_create(u, "SylStructure");
    utt_relation_create(u, "Segment");
    bool filter_glottal_stops = option_on(u, "dorv.filter_out_glottal_stops");
    const cst_val* addenda = lexicon ? lexicon->flite.lex_addenda : nullptr;
    int i = 0;
    for (cst_item* word = relation_head(utt_relation(u, "Word")); word; word = item_next(word), ++i) {
        const char* name = item_feat_string(word, "name");
        int index = 0;
        if (i < EU_TRANSCRIPT_SLOTS) {
            if (choice->transcript_index[i] == -1) {
                choice->transcript_count[i] =
                    static_cast<short>(lexicon ? lex_count_transcripts(lexicon, name, nullptr) : 1);
                choice->transcript_index[i] = 0;
            }
            index = choice->transcript_index[i];
        }
        cst_item* ssword = relation_append(sylstructure, word);
        const char* pos = item_feat_present(word, "pos") ? item_feat_string(word, "pos") : nullptr;

        const cst_item* token = item_parent(item_as(word, "Token"));
        const cst_val* entry = nullptr;
        const cst_val* phones = nullptr;
        cst_val* owned = nullptr;
        if (token && item_feat_present(token, "phones")) {
            phones = item_feat(token, "phones");
        } else if (item_feat_present(word, "acronym")) {
            owned = lexicon ? lex_lookup_dictionaries(lexicon, name, pos, index) : nullptr;
            if (owned)
                item_set_string(word, "explicit_entry", "1");
            else
                owned = generic_spell_letters(word);
            phones = owned;
        } else if (addenda && (entry = val_assoc_string(name, addenda))) {
            phones = val_cdr(val_cdr(entry));
        } else if (lexicon) {
            int found = 0;
            owned = lex_lookup(lexicon, name, pos, index, &found);
            if (found) item_set_string(word, "explicit_entry", "1");
            phones = owned;
        }
        insert_phones(u, lexicon, ssword, phones, filter_glottal_stops);
        delete_val(owned);
    }
    return u;
}

cst_utterance* default_pause_insertion(cst_utterance* u) {
    cst_relation* segments = relation_of(u, "Segment");
    cst_item* first = relation_head(segments);
    cst_item* s = first ? item_prepend(first, nullptr) : relation_append(segments, nullptr);
    item_set_string(s, "name", silence_name(u));

    cst_item* phrase = relation_head(utt_relation(u, "Phrase"));
    if (option_on(u, "dorv.phrasal_pauses")) {
        for (; phrase; phrase = item_next(phrase)) {
            for (cst_item* w = item_last_daughter(phrase); w; w = item_prev(w)) {
                if (cst_item* last = last_segment(w)) {
                    append_silence(u, last);
                    break;
                }
            }
        }
        return u;
    }
    while (phrase && item_next(phrase)) phrase = item_next(phrase);
    cst_item* word = phrase ? item_last_daughter(phrase) : nullptr;
    if (cst_item* last = word ? last_segment(word) : nullptr) append_silence(u, last);
    return u;
}

cst_utterance* cart_intonation(cst_utterance* u) {
    if (feat_present(u->features, "no_intonation_accent_model")) return u;
    const cst_val* accents = feat_val(u->features, "int_cart_accents");
    const cst_val* tones = feat_val(u->features, "int_cart_tones");
    const cst_cart* trees[] = {accents ? val_cart(accents) : nullptr, tones ? val_cart(tones) : nullptr};
    ask_trees(u, trees, 2);
    for (cst_item* s = relation_head(utt_relation(u, "Syllable")); s; s = item_next(s)) {
        if (accents) {
            const char* accent = val_string(cart_interpret(s, trees[0]));
            if (strcmp(accent, "NONE") != 0) item_set_string(s, "accent", accent);
        }
        if (tones) {
            const char* tone = val_string(cart_interpret(s, trees[1]));
            if (strcmp(tone, "NONE") != 0) item_set_string(s, "endtone", tone);
        }
    }
    ask_trees(u, nullptr, 0);
    return u;
}

}  // namespace eurofront

using namespace eurofront;

extern "C" {

cst_utterance* default_preprocessing(cst_utterance* u) {
    if (!option_on(u, "dorv.omit_parenthesized")) return u;
    const char* text = utt_input_text(u);
    char* kept = cst_alloc(char, strlen(text) + 1);
    size_t n = 0;
    bool skipping = false;
    for (const char* c = text; *c; ++c) {
        if (*c == '(') {
            skipping = true;
        } else if (*c == ')') {
            skipping = false;
            kept[n++] = ' ';
        } else if (!skipping) {
            kept[n++] = *c;
        }
    }
    kept[n] = '\0';
    utt_set_input_text(u, kept);
    cst_free(kept);
    return u;
}

cst_utterance* default_phonetic_pause_marker(cst_utterance* u) {
    if (!option_on(u, "dorv.phonetic_pauses")) return u;
    for (cst_item* t = relation_head(utt_relation(u, "Token")); t; t = item_next(t)) {
        const char* punc = item_feat_string(t, "punc");
        if (!starts_with(punc, ",!")) continue;
        if (cst_item* word = item_last_daughter(t)) item_set_int(word, "phonetic_pause", 1);
        char* rest = cst_strdup(punc + 2);
        item_set_string(t, "punc", rest);
        cst_free(rest);
    }
    return u;
}

cst_utterance* default_phonetic_pause_insertion(cst_utterance* u) {
    if (!option_on(u, "dorv.phonetic_pauses")) return u;
    for (cst_item* w = relation_head(utt_relation(u, "SylStructure")); w; w = item_next(w)) {
        if (!item_feat_present(w, "phonetic_pause") || item_feat_int(w, "phonetic_pause") == 0) continue;
        if (cst_item* last = path_to_item(w, "daughtern.daughtern.R:Segment")) append_silence(u, last);
    }
    return u;
}
}

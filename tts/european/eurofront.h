// The European speech front end's exported interface: the records its
// language packs fill in and the modules, rules, lexicon lookups and helpers
// they build their voices from. Every function here is a plain C symbol of
// libeurofront; flite's own functions come from Debian's flite libraries.
// Nothing here takes a lock: one caller drives one voice at a time.
#ifndef EUROFRONT_H
#define EUROFRONT_H

#include <stdio.h>

#include <flite.h>

#ifdef __cplusplus
extern "C" {
#endif

// The library is built with hidden visibility; what this header declares is
// its interface (eurofront.map lists it).
#pragma GCC visibility push(default)

// flite's lexicon record with the two members the front end adds at its end.
// Packs hand it to flite's lexicon_val() as the voice's "lexicon" feature.
typedef struct eu_lexicon_struct {
    cst_lexicon flite;
    // Non-zero: the entries of one word are its transcripts, in order.
    int multi_transcript;
    // Pairs (word, part of speech) ended by none; read by the tagger.
    const char* const* const* pos_table;
} eu_lexicon;

// Words of an utterance that carry a transcript choice; later words always
// take their first transcript.
#define EU_TRANSCRIPT_SLOTS 50

// flite's utterance with the per-word transcript choice. Only the front end
// creates these (flite_synth_text); flite's delete_utterance releases them.
typedef struct eu_utterance_struct {
    cst_utterance flite;
    short transcript_index[EU_TRANSCRIPT_SLOTS];  // -1: not chosen yet
    short transcript_count[EU_TRANSCRIPT_SLOTS];  // 1 in slots without a word
} eu_utterance;

// Lexicon (several transcripts per word).
cst_val* lex_lookup_dictionaries(const eu_lexicon* lexicon, const char* word, const char* pos, int n);
int lex_count_transcripts(const eu_lexicon* lexicon, const char* word, const char* pos);

// Typed values: a 256-entry table of blank-separated names indexed by byte,
// and a pronounceability test.
typedef struct eu_stringtable_struct {
    const char* entry[256];
} eu_stringtable;
typedef const cst_val* (*cst_aswdfunc)(const cst_item* word, const char* text);
const eu_stringtable* val_stringtable(const cst_val* v);
cst_val* stringtable_val(const eu_stringtable* table);
cst_aswdfunc val_aswdfunc(const cst_val* v);
cst_val* aswdfunc_val(cst_aswdfunc f);

// Text normalisation helpers.
cst_val* generic_spell_letters(const cst_item* word);
const cst_val* generic_aswd(const cst_item* word, const char* text);
const cst_val* default_aswd(const cst_item* word, const char* text);
cst_val* default_exp_letters(const cst_item* token, const char* word);
char* string_split(const char* text, const char* delimiters, int* count);
const char* string_n(const char* pieces, int n);
// The ISO code of the currency sign that starts text (a whole UTF-8
// sequence), or none.
const char* money_symbol_to_iso(const char* text);
int month_like(const cst_item* item);
int en_aswd(const char* word);
int rex_like(const cst_item* token);
int section_like(const cst_item* token);
cst_val* state_name(const char* name, const cst_item* token);
int text_splitable(const char* s, int i);
cst_val* add_break(cst_val* words);

// Utterance modules of the chain that flite has no equal of.
cst_utterance* default_preprocessing(cst_utterance* u);
cst_utterance* default_phonetic_pause_marker(cst_utterance* u);
cst_utterance* default_phonetic_pause_insertion(cst_utterance* u);

// Generic phrasing, intonation and phoneme rules.
// gpos: a word's class; of_name_only: the class is fixed by the word's name
// alone (the classes are then kept by name).
void ff_register_gpos(cst_features* ffunctions, cst_ffunction gpos, int of_name_only);
const char* phrase_punc(const cst_item* phrase);
const char* phrase_prepunc(const cst_item* phrase);
char* norm_str_strip(const char* text, int c);
cst_utterance* punctuation_phrasing(cst_utterance* u);
cst_utterance* generic_qs_intonation(cst_utterance* u);
int has_token_pronunciation(const cst_item* segment);
int is_word_initial(const cst_item* segment);
int is_word_final(const cst_item* segment);
cst_item* append_phoneme(cst_item* segment, const char* name);
cst_item* prepend_phoneme(cst_item* segment, const char* name);
void remove_phoneme_unchecked(cst_item* segment);
void remove_phoneme(cst_item* segment);
cst_utterance* remove_r(cst_utterance* u);
cst_utterance* apostrophe_s(cst_utterance* u, const char* schwa);

// Synthesis entry and the grapheme-to-phoneme interface.
enum {
    EU_G2P_WORD_MARK = 0x1,
    EU_G2P_SYLLABLE_MARK = 0x2,
    EU_G2P_PHONE_MARK = 0x4,
    EU_G2P_STRESS_MARK = 0x8,
    EU_G2P_WORDS = 0x10,
    EU_G2P_DEBUG = 0x20,
    EU_G2P_LABELS = 0x80,
};
#define EU_G2P_MAX_RESULTS 100
cst_utterance* flite_norm_text(const char* text, cst_voice* voice, cst_utterance* previous);
eu_utterance* new_utterance_for_choice(const char* text, const eu_utterance* previous);
int g2p(cst_voice* voice, const char* text, char*** results, int* count, int flags);
int flite_g2p(cst_voice* voice, const char* text, char*** results, int* count, int flags);
void free_g2p_results(char** results);
void free_flite_g2p_results(char** results);
void print_flite_utterance(FILE* stream, cst_utterance* u, int flags);
// options: pointers to (name, value) pairs, ended by none.
void set_ext_options(cst_voice* voice, const char* const* const* options);

typedef cst_voice* (*eu_create_voice)(int multi_pronunciation, const char* const* const* options);
typedef void (*eu_destroy_voice)(cst_voice* voice);
int app(int argc, char** argv, const char* version, eu_create_voice create, eu_destroy_voice destroy);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif

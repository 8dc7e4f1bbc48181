// Entry points of Debian's flite language and lexicon libraries that
// flite1-dev installs no header for (libflite_usenglish, libflite_cmulex,
// libflite_cmu_grapheme_lang, libflite_cmu_grapheme_lex), declared as those
// libraries define them.
#ifndef EUROFRONT_FLITE_LANGUAGES_H
#define EUROFRONT_FLITE_LANGUAGES_H

#include <flite.h>

#ifdef __cplusplus
extern "C" {
#endif

// US English: phone set, tokeniser sets, token-to-words, tagger, phrasing
// and intonation models, and the US English item features.
void usenglish_init(cst_voice* v);
// The token-to-words that usenglish_init gives a voice.
cst_val* us_tokentowords(cst_item* token);
cst_lexicon* cmu_lex_init(void);
cst_utterance* cmu_postlex(cst_utterance* u);

// The letter-based language of any script and its letter-to-sound lexicon.
void cmu_grapheme_lang_init(cst_voice* v);
cst_lexicon* cmu_grapheme_lex_init(void);

// English expanders of numbers, ordinals, identifiers, letters and Roman
// numerals, and the pronounceability test over the two letter machines.
cst_val* en_exp_digits(const char* numstring);
cst_val* en_exp_number(const char* numstring);
cst_val* en_exp_ordinal(const char* numstring);
cst_val* en_exp_real(const char* numstring);
cst_val* en_exp_id(const char* numstring);
cst_val* en_exp_letters(const char* lets);
int en_exp_roman(const char* roman);
int us_aswd(const char* word);

// A letter machine: transitions are symbol + 128 * next state, each state's
// list ended by 0.
typedef struct cst_fsm_struct {
    short vocab_size;
    short num_transitions;
    const unsigned short* transitions;
} cst_fsm;
int fsm_transition(const cst_fsm* fsm, int state, int symbol);

#ifdef __cplusplus
}
#endif

#endif

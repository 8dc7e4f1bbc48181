// flite's grapheme letter-to-sound rules, read from the table its lexicon
// library exports: the library's own function (the lts_function of
// cmu_grapheme_lex_init) prints a debug line to standard output for every
// character it looks up, which would mix with what the process prints there.
#ifndef PLATFORM_TTS_PACKS_GRAPHEME_LETTERS_H
#define PLATFORM_TTS_PACKS_GRAPHEME_LETTERS_H

#include <flite.h>

// libflite_cmu_grapheme_lex's table, which no installed header declares: a
// row per character, its key and up to four phones (NULL after the last).
extern "C" {
extern const char* const unicode_sampa_mapping[][5];
extern const int num_unicode_sampa_mapping;
}

// The phones flite's grapheme lexicon reads for a UTF-8 word, the list its
// function returns (NULL for none): each character is looked up in the
// library's table, an ASCII letter of either case as "let_<letter>", any
// other by its code point ("u00F1p"); a character the table lacks reads
// nothing. Any thread; prints nothing.
cst_val* grapheme_letter_phones(const char* word);

#endif

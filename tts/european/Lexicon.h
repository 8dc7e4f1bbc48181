// The front end's lexicon lookups over a pack's compiled entry data, with
// several transcripts per word. flite's libraries export functions of the
// same names with other signatures and call them themselves, so these live
// in the front end's namespace and stay out of the library's exports.
#ifndef EUROFRONT_LEXICON_H
#define EUROFRONT_LEXICON_H

#include "eurofront.h"

namespace eurofront {

// The phone list of transcript n of the word: from the dictionaries, else
// from the lexicon's letter-to-sound function or rules. *found (when given)
// tells whether the dictionaries had it.
cst_val* lex_lookup(const eu_lexicon* lexicon, const char* word, const char* pos, int n, int* found);
int in_lex(const eu_lexicon* lexicon, const char* word, const char* pos);
eu_lexicon* val_lexicon(const cst_val* v);
cst_val* lexicon_val(const eu_lexicon* lexicon);

// The addenda entry matching key (part-of-speech letter, then the word):
// *found tells whether one matched; the result is its phones, a new list.
cst_val* find_in_addenda(const eu_lexicon* lexicon, const char* key, bool* found);
// The position of the key of transcript n of key's word in the entry data,
// or -1.
int find_lexicon_entry(const eu_lexicon* lexicon, const char* key, int n);

}  // namespace eurofront

#endif

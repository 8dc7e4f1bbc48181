// What the grapheme packs read for a letter that flite's letter-to-sound
// rules have no rule for (gen_letter_folds.py makes the table).
#ifndef PLATFORM_TTS_PACKS_LETTER_FOLDS_H
#define PLATFORM_TTS_PACKS_LETTER_FOLDS_H

#include <stddef.h>
#include <stdint.h>

#include "eurofront.h"

struct LetterFold {
    uint32_t code;        // a Unicode letter
    const char* letters;  // ASCII letters read in its place
};
// Sorted by code.
extern const LetterFold kLetterFolds[];
extern const size_t kLetterFoldCount;

// The phones of a word through letter-to-sound rules that read ASCII and a
// few more letters: a letter the rules read stays; any other becomes its
// base letter (e for e acute), its usual Latin letters (ss for sharp s) or
// its name (alpha), and a letter of no table is spelled by its code point
// ("u4e00"); each digit is read by its name in digit_names. Nothing of the
// word is dropped but what the rules themselves pass over and combining
// marks left over by composing it, which are read as the marks of a folded
// letter are, with their letter. The word is composed (NFC) already.
cst_val* grapheme_phones(cst_val* (*rules)(const char*), const char* word, const char* const digit_names[10]);

#endif

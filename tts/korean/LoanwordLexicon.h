#pragma once

// English words read from their pronunciation (flite's English lexicon by
// the loanword orthography, generators/gen_loanword_lexicon.py): one text of
// "word NUL reading NUL" pairs, the words small and ascending, and where
// each pair begins.
extern const char loanword_text_kr[];
extern const unsigned loanword_index_kr[];
extern const unsigned kLoanwordCount;

// The Hangul (EUC-KR) of a word of Latin letters, any case; null when the
// lexicon does not hold it.
const char* LoanwordReading(const char* word);

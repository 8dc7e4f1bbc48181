// Item features our packs give their voices beyond flite's: the counts and
// distances the front end's context labels read ("lisp_*", "words_out") and
// a syllable vowel that returns its segment's own name value (flite's is one
// the caller would have to free).
#ifndef PLATFORM_TTS_PACKS_PACK_FEATURES_H
#define PLATFORM_TTS_PACKS_PACK_FEATURES_H

#include "eurofront.h"

// Registers, on a voice's feature functions:
// - on syllables: "syl_vowel" (the first vowel segment's name value, "0"
//   without one);
//   "lisp_distance_to_p_stress", "lisp_distance_to_n_stress",
//   "lisp_distance_to_p_accent", "lisp_distance_to_n_accent" (syllables to
//   the nearest syllable before or after it in its phrase whose "stress" or
//   "accented" is 1, 0 when there is none); and in place of flite's own,
//   "ssyl_in", "ssyl_out", "asyl_in" and "asyl_out" with flite's values,
//   found for the whole utterance at once;
// - on words: "words_out" (words after it in its phrase);
// - on phrases: "lisp_num_syls_in_phrase", "lisp_num_words_in_phrase", and
//   the sentence's "lisp_total_syls", "lisp_total_words" and
//   "lisp_total_phrases".
void register_pack_features(cst_features* ffunctions);

// flite's lookup of a feature finds a feature function by walking the
// voice's list of some eighty from its head, for every question each of the
// voice's trees (tagging, phrasing, accents, tones) asks of each word or
// syllable. Moves the functions those trees ask to the list's head, where a
// function registered last lies; the list keeps the same functions under the
// same names. Called once the voice's functions and trees are all set.
void put_tree_features_first(cst_voice* voice);

#endif

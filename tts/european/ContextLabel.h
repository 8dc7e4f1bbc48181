// The context label of one segment, the line the speech-synthesis engine
// reads per phone or pause, and the label line of the g2p interface.
#ifndef EUROFRONT_CONTEXT_LABEL_H
#define EUROFRONT_CONTEXT_LABEL_H

#include <stddef.h>

#include "eurofront.h"

namespace eurofront {

// "ah" for the English reduced vowels and syllabic consonants (el, em, en,
// ax); the phone itself otherwise.
const char* change_vowel(const char* phone);

// Writes the label of a segment of the "Segment" relation: the English
// template, with the sentence type, or the full template of the other
// languages. At most size - 1 characters and a terminator; returns what
// snprintf returns.
int write_context_label(const cst_item* segment, char* buffer, size_t size, char sentence_type, bool english);

// One line of the g2p label form: the full template's values separated by
// blanks, then the token's name and punctuation and the word's place in its
// token. Returns what snprintf returns; at most 299 characters are kept.
int write_label_line(const cst_item* segment, char* buffer, size_t size);

// Room for one label line with its terminator.
constexpr size_t kLabelLineSize = 300;

}  // namespace eurofront

#endif

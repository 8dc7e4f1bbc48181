// The words of plain lower-case tokens, kept by name.
//
// flite's US English token-to-words runs some twenty pattern matches and a
// lexicon search for every token before it reads a plain lower-case word as
// itself (or spells it), and prose is mostly such words, again and again.
// Apart from a few (the letter "a", "am", "st", "dr" and the numbers ending
// in "illion", which read after their neighbours), such a word reads the
// same wherever it stands, by the word and the lexicon alone. So each
// thread keeps the names that flite read as themselves, and a token of such
// a name is read so without asking flite again.
#ifndef EUROFRONT_KEPT_WORDS_H
#define EUROFRONT_KEPT_WORDS_H

#include "eurofront.h"

namespace eurofront {

// Where the utterance's token-to-words is flite's US English one, puts the
// kept reading in its place on the utterance's own features (the voice's
// stay as they are).
void put_kept_words_first(cst_utterance* u);

// The kept reading itself: flite's words of the token, or, for a plain
// lower-case name it read as itself before, the name.
cst_val* kept_us_tokentowords(cst_item* token);

}  // namespace eurofront

#endif

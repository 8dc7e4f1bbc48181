// The synthesis entry of the front end: an utterance of a text through its
// chain, with the next combination of per-word transcripts. flite's library
// exports both names with other signatures and calls them itself.
#ifndef EUROFRONT_SYNTHESIS_H
#define EUROFRONT_SYNTHESIS_H

#include "eurofront.h"

namespace eurofront {

// The utterance of text with the combination after previous's (the first
// without one), through the whole chain; none when the combinations are
// exhausted or a module fails. The caller deletes it.
cst_utterance* flite_synth_text(const char* text, cst_voice* voice, cst_utterance* previous);
// Gives the utterance the voice's features and runs the chain; deletes it
// and answers none when the chain fails.
cst_utterance* flite_do_synth(cst_utterance* u, cst_voice* voice, cst_uttfunc chain);

}  // namespace eurofront

#endif

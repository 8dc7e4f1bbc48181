// The utterance chain of the front end: flite's module hooks, each looked up
// by name in the utterance's features, with the front end's own defaults.
// Six of the defaults have names that flite's libraries export and call
// themselves with flite's behaviour, so they live in this namespace.
#ifndef EUROFRONT_MODULES_H
#define EUROFRONT_MODULES_H

#include "eurofront.h"

namespace eurofront {

cst_utterance* default_tokenization(cst_utterance* u);
cst_utterance* default_pos_tagger(cst_utterance* u);
cst_utterance* default_phrasing(cst_utterance* u);
cst_utterance* default_lexical_insertion(cst_utterance* u);
cst_utterance* default_pause_insertion(cst_utterance* u);
cst_utterance* cart_intonation(cst_utterance* u);

// The whole chain, up to the segments and their intonation; none when a
// module fails.
cst_utterance* utt_synth_chain(cst_utterance* u);
// Preprocessing, tokenization and text analysis only.
cst_utterance* utt_norm(cst_utterance* u);

// A module option ("dorv.*"): an integer feature, a string read as a decimal
// number, missing meaning off.
bool option_on(const cst_utterance* u, const char* name);

}  // namespace eurofront

#endif

// flite's counting features that the labels and the voice's trees read of
// every syllable and word (syl_in, syl_out, sub_phrases, pos_in_word,
// pos_in_phrase), with the same values, their paths walked directly: flite's
// functions look up a path of up to nine parts by its text on every call.
#ifndef EUROFRONT_FEATURE_WALKS_H
#define EUROFRONT_FEATURE_WALKS_H

#include "eurofront.h"

namespace eurofront {

// Registers the walked functions on the utterance's own function list (which
// flite searches before its voice's), each only where the voice's function
// of the name is flite's own.
void put_walked_features_first(cst_utterance* u);

}  // namespace eurofront

#endif

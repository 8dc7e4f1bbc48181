// The questions of a voice's trees (tagging, phrasing, accents, tones),
// answered without reading their feature paths again.
//
// flite's interpreter asks each node's feature path of the item anew, and
// flite's lookup of a path copies and splits its text, compares each part
// with the names of the moves and searches the function list for the
// feature at its end: some two thousand instructions a question, and each
// word or syllable asks dozens. So each path of a voice's trees is split
// once into its moves and its feature, and the trees are interpreted in
// copies whose questions name a function of the utterance that makes those
// moves and reads that feature: the same rules, the same answers.
#ifndef EUROFRONT_TREE_QUESTIONS_H
#define EUROFRONT_TREE_QUESTIONS_H

#include "eurofront.h"

namespace eurofront {

// Replaces each of `count` trees (none allowed) with its copy that asks the
// questions' functions, and puts the functions of those questions at the
// head of the utterance's function list, where flite's lookup finds them
// first; the questions of the trees asked before for the utterance leave
// it. Call before the trees are interpreted for the utterance's items; a
// tree without a table is kept as it is. With no trees, the questions only
// leave: call so once the trees are interpreted, as flite's lookups of
// other names in the list walk past them.
void ask_trees(cst_utterance* u, const cst_cart** trees, size_t count);

// What flite's feature paths answer for a feature an item lacks, or for a
// path that finds no item: flite's own shared "0".
const cst_val* missing_feature(const cst_item* item);

}  // namespace eurofront

#endif

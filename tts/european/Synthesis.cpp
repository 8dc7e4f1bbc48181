#include "Synthesis.h"

#include <iterator>
#include <utility>

#include "FeatureWalks.h"
#include "KeptWords.h"
#include "Modules.h"
#include "TreeQuestions.h"

namespace eurofront {

namespace {

// The names the voices' trees ask that are items' own features, not
// functions. flite looks a name up in the utterance's function list before
// the item's features, so each such question walked the whole list (some 80
// names) first; a function of the name that reads the feature answers
// after a few.
const char* const kItemFeatures[] = {"name", "stress", "punc", "break", "EMPH", "lisp_syl_yn_question"};

template <size_t index>
const cst_val* item_feature(const cst_item* item) {
    const cst_val* v = item_feat(item, kItemFeatures[index]);
    return v ? v : missing_feature(item);
}

// The item features' functions, first in the utterance's own function list
// (which flite searches before the voice's, linked to it). A voice's own
// function of such a name stays in force.
template <size_t... index>
void put_item_features_first(cst_utterance* u, std::index_sequence<index...>) {
    ((feat_present(u->ffunctions, kItemFeatures[index])
          ? void()
          : ff_register(u->ffunctions, kItemFeatures[index], item_feature<index>)),
     ...);
}

cst_utterance* synth(const char* text, cst_voice* voice, cst_utterance* previous, cst_uttfunc chain) {
    // Every utterance passed back in is one of ours.
    eu_utterance* u = new_utterance_for_choice(text, reinterpret_cast<const eu_utterance*>(previous));
    return u ? eurofront::flite_do_synth(&u->flite, voice, chain) : nullptr;
}

}  // namespace

cst_utterance* flite_synth_text(const char* text, cst_voice* voice, cst_utterance* previous) {
    return synth(text, voice, previous, utt_synth_chain);
}

cst_utterance* flite_do_synth(cst_utterance* u, cst_voice* voice, cst_uttfunc chain) {
    utt_init(u, voice);
    if (u->features) put_kept_words_first(u);
    if (u->ffunctions) {
        put_walked_features_first(u);
        put_item_features_first(u, std::make_index_sequence<std::size(kItemFeatures)>());
    }
    if (chain(u)) return u;
    delete_utterance(u);
    return nullptr;
}

}  // namespace eurofront

extern "C" cst_utterance* flite_norm_text(const char* text, cst_voice* voice, cst_utterance* previous) {
    return eurofront::synth(text, voice, previous, eurofront::utt_norm);
}

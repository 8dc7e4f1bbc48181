#include "Synthesis.h"

#include "Modules.h"

namespace eurofront {

namespace {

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
    if (chain(u)) return u;
    delete_utterance(u);
    return nullptr;
}

}  // namespace eurofront

extern "C" cst_utterance* flite_norm_text(const char* text, cst_voice* voice, cst_utterance* previous) {
    return eurofront::synth(text, voice, previous, eurofront::utt_norm);
}

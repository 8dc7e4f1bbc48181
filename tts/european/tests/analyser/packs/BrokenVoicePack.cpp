// A test pack whose voice makes flite report an error in every sentence: its
// "lexicon" is a string.
#include "FliteLanguages.h"

extern "C" {
__attribute__((visibility("default"))) cst_voice* initialize_g2p_frFR(void*) {
    cst_voice* voice = new_voice();
    voice->name = "broken";
    usenglish_init(voice);
    feat_set_string(voice->features, "lexicon", "not a lexicon");
    return voice;
}

__attribute__((visibility("default"))) void deinitialize_g2p_frFR(cst_voice* voice) {
    delete_voice(voice);
}
}

// Debian flite's own US English voice up to its segments, as t2p builds it:
// usenglish with cmulex and its post-lexical rules, no durations, pitch or
// waveform. The reference of the tests that compare with flite.
#ifndef EUROFRONT_TESTS_FLITE_US_VOICE_H
#define EUROFRONT_TESTS_FLITE_US_VOICE_H

#include "FliteLanguages.h"

inline cst_voice* new_flite_us_voice() {
    flite_init();
    cst_voice* voice = new_voice();
    usenglish_init(voice);
    cst_lexicon* lexicon = cmu_lex_init();
    feat_set(voice->features, "lexicon", lexicon_val(lexicon));
    feat_set(voice->features, "postlex_func", uttfunc_val(lexicon->postlex));
    feat_set_string(voice->features, "no_segment_duration_model", "1");
    feat_set_string(voice->features, "no_f0_target_model", "1");
    feat_set_string(voice->features, "no_waveform_synthesis", "1");
    return voice;
}

#endif

// A test pack that counts its initialiser's and finaliser's calls (the
// tests read the counters through dlsym) and hands out the US English voice.
#include "PackVoices.h"

extern "C" {
__attribute__((visibility("default"))) int pack_initialised = 0;
__attribute__((visibility("default"))) int pack_finalised = 0;

__attribute__((visibility("default"))) cst_voice* initialize_g2p_enUS(void*) {
    ++pack_initialised;
    return new_english_voice("counting");
}

__attribute__((visibility("default"))) void deinitialize_g2p_enUS(cst_voice* voice) {
    ++pack_finalised;
    delete_pack_voice(voice);
}
}

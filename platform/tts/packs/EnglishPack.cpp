// An English language pack: flite's US English with cmulex. The build gives
// each pack its locale (enUS, enGB, enAU) and so its entry points.
#include "PackVoices.h"

#define PACK_JOIN(a, b) a##b
#define PACK_ENTRY(prefix, locale) PACK_JOIN(prefix, locale)

extern "C" {
__attribute__((visibility("default"))) cst_voice* PACK_ENTRY(initialize_g2p_, PACK_LOCALE)(void* unused) {
    (void)unused;
    return new_english_voice(PACK_NAME);
}

__attribute__((visibility("default"))) void PACK_ENTRY(deinitialize_g2p_, PACK_LOCALE)(cst_voice* voice) {
    delete_pack_voice(voice);
}
}

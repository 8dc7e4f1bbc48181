// A language pack of a language flite has no lexicon for: flite's grapheme
// language with a small table of the language's words. The build gives each
// pack its locale, and so its entry points and its table.
#include "PackVoices.h"

#define PACK_JOIN(a, b) a##b
#define PACK_ENTRY(prefix, locale) PACK_JOIN(prefix, locale)

void PACK_ENTRY(pack_entries_, PACK_LOCALE)(eu_lexicon* lexicon);

extern "C" {
__attribute__((visibility("default"))) cst_voice* PACK_ENTRY(initialize_g2p_, PACK_LOCALE)(void* unused) {
    (void)unused;
    return new_grapheme_voice(PACK_NAME, PACK_ENTRY(pack_entries_, PACK_LOCALE));
}

__attribute__((visibility("default"))) void PACK_ENTRY(deinitialize_g2p_, PACK_LOCALE)(cst_voice* voice) {
    delete_pack_voice(voice);
}
}

// The voices of our language packs, built from Debian's flite language data
// in the front end's lexicon record. A pack's initialiser returns one; its
// finaliser deletes it.
#ifndef PLATFORM_TTS_PACKS_PACK_VOICES_H
#define PLATFORM_TTS_PACKS_PACK_VOICES_H

#include "eurofront.h"

// US English: flite's usenglish language with cmulex, one transcript per
// word, and cmulex's post-lexical rules.
cst_voice* new_english_voice(const char* name);

// A language flite has no lexicon for: flite's grapheme language and
// letter-to-sound lexicon, several transcripts per word, with the entries
// that `entries` fills in.
cst_voice* new_grapheme_voice(const char* name, void (*entries)(eu_lexicon* lexicon));

// The lexicon record of a voice made above.
eu_lexicon* pack_voice_lexicon(cst_voice* voice);

void delete_pack_voice(cst_voice* voice);

#endif

// Text in Unicode's composed form (NFC), as the grapheme packs read it: a
// letter written with combining marks becomes the one letter Unicode has
// for it ("e" and U+0301 as "é"), so that it is read, and found in a pack's
// table, as the letter typed at once is.
#ifndef PLATFORM_TTS_PACKS_COMPOSED_TEXT_H
#define PLATFORM_TTS_PACKS_COMPOSED_TEXT_H

// The composed form of a well-formed UTF-8 text, in flite's allocation
// (cst_free), or none when the text is in that form already (or ICU fails,
// which leaves it as it is). It runs inside flite's utterance chain, so it
// holds no objects with destructors, only flite's allocations.
char* composed_text(const char* text);

#endif

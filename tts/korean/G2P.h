#pragma once

#include "KoreanExport.h"

struct LingAnal;

// Turns every eojeol's normalised text into its pronunciation: pron (jamo),
// graph (its spelling), g2pTags (a tag per letter) and plu (phone units);
// -1 when a pass fails.
KOFRONT_API int ConversionG2P_kr(LingAnal* state);
// The first pass: spelling, per-letter tags, the pronunciation rules over
// the whole sentence and the split back into the eojeols.
KOFRONT_API int Conv2Phoneme_kr(LingAnal* state);
KOFRONT_API int InitG2P_kr();
KOFRONT_API int ClearG2P_kr();

#pragma once

#include "CRF.h"
#include "KoreanExport.h"
#include "Sent.h"

struct LingAnal;

// Initialises the phrase-break model and loads it from path (model.ini's
// PB). 0 also when it does not load: breaks then come from punctuation.
KOFRONT_API int InitPhraseBreak_kr(CRFModel* model, const char* path);
KOFRONT_API int ClearPhraseBreak_kr(CRFModel* model);
// Writes the tags of a tagged line ("morph/TAG morph/TAG") into tagsOut,
// blank-separated (tagsOut holds at least the line and a NUL); returns line.
KOFRONT_API char* ExtractPosTagPhraseBreak(const char* line, char* tagsOut);
// Sets breakLevel (0, 1 or 2) of every eojeol of the sentence: 2 after an
// eojeol whose last tag is SP or SF, else the model's label for the
// eojeol's features, weighed by breakWeights and the breakSyllTable entry
// for the syllables since the last punctuation. Without a usable model
// every other eojeol gets 0. Returns 0, or -1 when a record is missing.
KOFRONT_API int PredictPhraseBreak_kr(CRFModel* model, LingAnal* state, const float* breakWeights,
                                      const float* breakSyllTable);
// The feature texts of eojeol i (256-byte texts appended to features).
void PhraseBreakFeatures(Sent* sent, int i, MyVector* features);

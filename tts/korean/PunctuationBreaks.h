#pragma once

#include "KoreanExport.h"

struct LingAnal;

// Phrase breaks from punctuation alone: an eojeol whose last morpheme is
// sentence-final punctuation (SF) or a comma or colon (SP) is followed by a
// break of level 2, every other eojeol by none. 0, or -1 when a record is
// missing.
KOFRONT_API int PredictPunctuationBreaks_kr(LingAnal* state);

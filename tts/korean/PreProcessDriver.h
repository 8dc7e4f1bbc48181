#pragma once

#include "KoreanExport.h"
#include "PreProcess.h"

struct LingAnal;

// Decodes the character entities of text in place, one at a time from the
// start, so that "&amp;lt;" becomes "<" in two steps.
KOFRONT_API void preprocess_RemoveXML(char* text);
// Normalises the words of the sentence's eojeols and writes the result into
// their pron fields: a split mark of a reading makes a copy of the eojeol,
// and eojeols left without a two-byte character are removed. 0, or -1 when
// a record it needs does not exist.
KOFRONT_API int DoPreProcess_kr(PreProcess* pp, LingAnal* state);
// Writes the normalised form of in to out (kNormalisedBytes): numbers,
// symbol runs and Latin-letter words replaced by their enclosed readings,
// Hangul and blanks kept, everything else dropped. Runs longer than
// kMaxRunBytes are converted in pieces.
KOFRONT_API void preprocess_PreProcess(PreProcess* pp, const char* in, char* out);

const int kNormalisedBytes = 10240;
const int kMaxRunBytes = 40;

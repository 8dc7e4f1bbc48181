#pragma once

#include "KoreanExport.h"

struct LingAnal;

// Rewrites every eojeol's pron (pronounced letters) as the compatibility
// jamo of its canonical phone form; -1 when a record is missing.
KOFRONT_API int PhonemePostProcess(LingAnal* state);
// Writes every eojeol's phone-label units (one per phone of its canonical
// phone form, blank-separated) into plu; -1 when a record is missing.
KOFRONT_API int Conv2PLU_kr(LingAnal* state);

// The phone form of an eojeol's pron (jamo or letters): its canonical phone
// form, written into a buffer the caller frees.
char* PhoneFormOf(const char* pron);

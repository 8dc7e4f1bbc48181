#pragma once

#include "KoreanExport.h"

// The part-of-speech decision lists, asked in this order for every Hangul
// syllable. Each takes the syllable's context (syllables as their two
// EUC-KR bytes or "NULL") and copies one B-/E- label into outLabel (at
// least 29 bytes: the label, then NULs up to 29), or, lists 1 and 2 only,
// leaves outLabel as it was. List 3 always writes a label.
KOFRONT_API char* _PredictPosTag1(const char* lastTag, const char* prevLabel, const char* prevSyl,
                                  const char* curSyl, const char* nextSyl1, const char* nextSyl2,
                                  const char* nextSyl3, int runPos, int runRest, char* outLabel);
KOFRONT_API char* _PredictPosTag2(const char* lastTag, const char* prevLabel, const char* prevSyl,
                                  const char* curSyl, const char* nextSyl1, const char* nextSyl2,
                                  const char* nextSyl3, int runPos, int runRest, char* outLabel);
KOFRONT_API char* _PredictPosTag3(const char* lastTag, const char* prevLabel, const char* prevSyl,
                                  const char* curSyl, const char* nextSyl1, const char* nextSyl2,
                                  const char* nextSyl3, int runPos, int runRest, char* outLabel);

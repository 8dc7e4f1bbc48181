#pragma once

#include <stdint.h>

#include "KoreanExport.h"

// One phone or pause of a sentence: its name with two neighbours on either
// side, and positional, prosodic and part-of-speech features (positions are
// 1-based). A pause item has 0 in every number.
struct InfoLabItem {
    char prevPrevPhone[4];
    char prevPhone[4];
    char phone[4];
    char nextPhone[4];
    char nextNextPhone[4];
    int16_t sylPhoneCount;
    int16_t prevPosIndex;
    int16_t posIndex;
    int16_t nextPosIndex;
    int16_t prevMorphSylCount;
    int16_t morphSylCount;
    int16_t nextMorphSylCount;
    int16_t sylInMorphFwd;
    int16_t sylInMorphBwd;
    int16_t prevEojeolMorphCount;
    int16_t eojeolMorphCount;
    int16_t nextEojeolMorphCount;
    int16_t prevEojeolSylCount;
    int16_t eojeolSylCount;
    int16_t nextEojeolSylCount;
    int16_t sylInEojeolFwd;
    int16_t sylInEojeolBwd;
    int16_t morphInEojeolFwd;
    int16_t morphInEojeolBwd;
    int16_t phraseEojeolCount;
    int16_t eojeolInPhraseFwd;
    int16_t eojeolInPhraseBwd;
    int16_t majorPhraseEojeolCount;
    int16_t eojeolInMajorPhraseFwd;
    int16_t eojeolInMajorPhraseBwd;
    int16_t sentenceEnd;          // 1 statement, 2 "?", 3 "!", 4 "~", 0 none
    int16_t sentenceEojeolCount;  // 0 marks a pause item
    int16_t eojeolInSentenceFwd;
    int16_t eojeolInSentenceBwd;
    int16_t eojeolBreak;
    int16_t sylBreak;
};

// The label list of one sentence; the items are owned.
struct InfoLab {
    int32_t count;
    InfoLabItem* items;
};

struct LingAnal;

KOFRONT_API int InitInfoLab_kr(InfoLab* list);
KOFRONT_API int ClearInfoLab_kr(InfoLab* list);
// Fills result from the analysed sentence of state; -1 (result empty) when
// a record is missing.
KOFRONT_API int StoreResult_kr(LingAnal* state, InfoLab* result, int outputMode);
// The part-of-speech index (1-37) of a slot tag without its last character,
// 0 for any other text.
KOFRONT_API int GetPOSIndex_kr(const char* slotTag);

// Formats label line index (0 to count + 1) of list into line (lineSize
// bytes, cut to fit) and returns the full length the format yields.
int FormatLabelLine(const InfoLab* list, int index, int outputMode, char sentenceType, char* line,
                    int lineSize);

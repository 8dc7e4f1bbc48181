#pragma once

#include <stdint.h>

#include "KoreanExport.h"
#include "MyVector.h"

// One blank-delimited word of the sentence and what the pipeline derives
// from it. The record is plain bytes: it is copied whole when the sentence
// grows or records move.
struct Eojeol {
    char word[1280];     // as split from the sentence
    char graph[1280];    // the Hangul the pronunciation starts from
    char pron[1280];     // normalised text, later its pronunciation
    char plu[5120];      // phone-label units, blank-separated
    char posTag[1280];   // tagged morphemes: "text/TAG " each
    char g2pTags[5120];  // one tag token per letter
    int32_t breakLevel;  // pause after the eojeol: 0, 1, 2; -1 while unset
};

// The sentence: a MyVector of Eojeol records in sentence order.
typedef MyVector Sent;

struct LingAnal;

KOFRONT_API int InitSent_kr(Sent* sent);
KOFRONT_API int ClearSent_kr(Sent* sent);
// Releases the sentence, then makes count empty records; -1 for count < 1.
KOFRONT_API int SetEojeolSize_kr(Sent* sent, int count);
// Appends count empty records behind the existing ones.
KOFRONT_API int ExpandEojeol_kr(Sent* sent, int count);
// Splits one filtered sentence into records (parenthesised text set off by
// pauses, a gloss in parentheses removed, white space collapsed, pause
// marks dropped); -1 when it holds no word.
KOFRONT_API int FillSent_kr(LingAnal* state, char* text);
// Removes the records whose pron holds no two-byte character; the others
// keep their order. keptFrom, when given (room for every record), receives
// for each kept record the index it had.
void RemoveUnpronounced(Sent* sent, int* keptFrom = nullptr);

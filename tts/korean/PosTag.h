#pragma once

#include "KoreanExport.h"
#include "Sent.h"

KOFRONT_API int InitPosTag_kr();
KOFRONT_API int ClearPosTag_kr();
// Writes the posTag line of every eojeol; -1 when a record is missing.
KOFRONT_API int TaggingPosTag_kr(Sent* sentence);
// Tags the words of joined (joined by single blanks) into tagged (taggedSize
// bytes, every append bounded), eojeols separated by " #/S "; -1 when the
// text holds no Hangul syllable.
KOFRONT_API int PredictPosTag(const char* joined, char* tagged, int taggedSize);
// Appends the tagged form of the run of otherText at *readPos to tagged
// (which holds taggedSize bytes) and moves *readPos behind the run and its
// separating blank.
KOFRONT_API void HandleSymPosTag(const char* otherText, int* readPos, char* tagged, int taggedSize);

#pragma once

#include <stdint.h>
#include <stdio.h>

#include "CRF.h"
#include "InfoLab.h"
#include "KoreanExport.h"
#include "PreProcess.h"
#include "Sent.h"

// The analysis state: the sentence under analysis and the settings read from
// "model.ini" and "config.ini". One instance, myLingAnal, serves the
// library's one analysis object.
struct LingAnal {
    Sent sent;
    PreProcess preproc;  // the dictionary's lists and the transliterator
    CRFModel phraseBreak;
    char sbPath[1280];          // pre-processing dictionary (SB)
    char pbPath[1280];          // phrase-break model (PB)
    char maPath[1280];          // transliteration model (MA)
    float breakWeights[3];      // PBWeight
    float breakSyllTable[100];  // PBSyllCnt, by syllables since the last punctuation
    int32_t outputMode;         // CI: 1, or 2 for the labels with the sentence-type digit
    int32_t loaded;             // 1 from a complete InitLingAnal_kr to ClearLingAnal_kr
};

extern LingAnal myLingAnal;

// Reads the two configuration files and initialises the sub-modules,
// releasing first what an earlier load of state holds; -1,
// with "File not found: model.ini" or "... config.ini" on standard error,
// when a file cannot be opened (the sub-modules are then not initialised).
KOFRONT_API int InitLingAnal_kr(LingAnal* state, const char* modelIniPath, const char* configIniPath);
KOFRONT_API int ClearLingAnal_kr(LingAnal* state);
// Runs the pipeline over one filtered sentence (changed in place) and fills
// result with one record per phone and pause; -1 when the sentence yields
// nothing.
KOFRONT_API int ProcessLingAnal_kr(LingAnal* state, char* text, InfoLab* result);

// The line readers of the two files (lines of at most 10,239 bytes; a
// longer line is read in pieces, each taken as a line).
void ReadModelIni(FILE* file, LingAnal* state);
void ReadConfigIni(FILE* file, LingAnal* state);

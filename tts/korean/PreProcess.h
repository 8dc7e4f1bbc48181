#pragma once

#include <stdint.h>

#include "KoreanExport.h"

class Transliteration;

// A telephone or service number: one that begins with prefix and has
// exactly length digits is read digit by digit.
struct PNumEntry {
    const char* prefix;
    int16_t length;
};

struct WordPair {
    const char* key;
    const char* reading;
};

// The word lists of normalisation that the pre-processing dictionary
// (model.ini's SB) adds to the built-in ones. Each array ends with an empty
// entry and is owned, strings included.
struct PreProcess {
    Transliteration* transliterator;
    PNumEntry* dictPNUM;          // [pNUM]
    char** dictNMD;               // [nMD]: counters that take native numerals
    char** dictPMD;               // [pMD]: words that keep Sino-Korean numerals
    WordPair** dictSymbols;       // [symbols]
    WordPair** dictAbbreviation;  // [abbreviation]
    char** dictInitialism;        // [initialism]: words spelled out
    WordPair** dictAcronym;       // [acronym]
};

// The built-in lists, searched before the dictionary's.
extern const PNumEntry pNUM[];
extern const char* const nMD[];
extern const char* const pMD_kr[];
extern const WordPair symbols[];
extern const WordPair abbreviation[];
extern const WordPair acronym[];
extern const char* const initialism[];

// Loads the dictionary; 0 whatever happened. A file that cannot be opened
// is named on standard error once per reading pass and leaves the sections
// empty.
KOFRONT_API int InitPreProcess_kr(PreProcess* pp, const char* path);
// Reads the file in two passes, counting and then storing the entries of
// each section. Entries that break the readers' limits (a field of more
// than 63 bytes, a telephone prefix longer than its length less four) are
// named on standard error and skipped.
int Load_PreProcess(PreProcess* pp, const char* path);
KOFRONT_API int ClearPreProcess_kr(PreProcess* pp);
void Unload_PreProcess(PreProcess* pp);

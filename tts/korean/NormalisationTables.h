#pragma once

#include "PreProcess.h"

// The normaliser's constant tables, EUC-KR, generated from
// data/normalisation.txt and data/english_words.tsv. Lists end with an
// empty entry.

// Letter names of A to Z, and per digit: digit by digit (zero 공),
// Sino-Korean, native units and native tens.
extern const char* const Alphabet[26];
extern const char* const Pnumber[10];
extern const char* const Cnumber_kr[10];
extern const char* const Knumber1[10];
extern const char* const Knumber10[10];
// Per digit position from the units digit: the unit with its group's name
// (십 ... 천조), and the bare unit within its group.
extern const char* const decimal1[16];
extern const char* const decimal2[16];

// English words (small letters, ascending) and their readings.
extern const WordPair english_words_kr[];
extern const int kEnglishWordCount;

// The fixed words of the readers.
extern const char kMinus[];
extern const char kRangeJoin[];
extern const char kHour[];
extern const char kMinute[];
extern const char kScoreJoin[];
extern const char kFractionJoin[];
extern const char kPoint[];
extern const char kOne[];
extern const char kZero[];
extern const char kYear[];
extern const char kMonth[];
extern const char kDay[];
extern const char kSixMonth[];
extern const char kTenMonth[];
extern const char kTrillion[];
extern const char kAnd[];  // & between letter words (Q&A)
extern const char kAt[];   // @ of an e-mail address, a word of its own
extern const char kDegree[];  // ℃ and ° (30℃ 삼십도)
extern const char kDollar[];  // $ before a number, after it ($100 백 달러)
// The kinds of corporation written in parentheses ((주)삼성): the syllable,
// and the name it stands for; ㈜ is the first.
extern const WordPair corporations[];
extern const char kHundredMillion[];

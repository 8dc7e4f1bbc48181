#pragma once

#include <stddef.h>

#include "BoundedText.h"
#include "PreProcess.h"

// The Hangul readings of Latin-letter words, numbers and mixed runs. Each
// conversion replaces the content of result, a buffer of kResultBytes,
// with its reading enclosed in conversion marks; a number spoken in groups
// has split marks between them. A reading that would not fit is cut, its
// marks kept.
const char kConversionMark = 0x0C;
const char kSplitMark = 0x1B;
const size_t kResultBytes = 256;

// afterNumber: the word follows a number (5kg, 3 t), where a letter that
// names a unit reads as the unit; elsewhere a letter alone is its name.
void Convert_words_PreProcess(PreProcess* pp, char* word, char* result, bool afterNumber);
// following: the run after the number (it picks native numerals before a
// counter, and the month forms).
void Convert_numbers_PreProcess(PreProcess* pp, char* number, char* following, char* result);
// Changes run in place when it falls back to spelling.
void Convert_symbols_PreProcess(PreProcess* pp, char* run, char* result);
// Spells the digits and letters of run and deletes every other byte of it
// but periods.
void Default_symbols_PreProcess(char* run, BoundedText& out);

// Whether text (length bytes) is three numbers joined by separator that
// make a date year, month, day: a year of minYearDigits to four digits, a
// month 1-12 and a day 1-31 of one or two digits each.
bool IsDate(const char* text, size_t length, char separator, size_t minYearDigits);
// Whether the full stop at text[at] ends the year or the month of a date
// written with full stops and blanks, as official Korean writes it
// (2024. 12. 28.): such a stop ends no sentence, and the blank after it
// parts no number.
bool IsSpacedDateStop(const char* text, size_t length, size_t at);

// The readers append to out. Sino-Korean numerals with units and a decimal
// part; an integer part of more than 16 digits is read digit by digit.
void cnumber_PreProcess(const char* number, BoundedText& out);
// Native numerals of the last two digits.
void knumber_PreProcess(const char* number, BoundedText& out);
// Digit by digit, zero as 공; a period reads 쩜, other bytes nothing.
void pnumber_PreProcess(const char* digits, BoundedText& out);
// The letter names of the word's letters.
void alphabet_PreProcess(const char* word, BoundedText& out);

#pragma once

#include <stdint.h>

#include "KoreanExport.h"

// MYCODE, the front end's letter code: one ASCII byte per jamo, consonants
// "1"-"9" and "A"-"U", vowels "a"-"u", in the order of the compatibility
// jamo. The marks 0x0B, 0x0C and 0x16 open and close a stretch that the
// conversions copy unchanged. Output buffers are the caller's, sized by the
// input's length n as noted; the functions return 0.

// EUC-KR to letters (1.5 n + 1 bytes); a two-byte character that is no
// Hangul becomes 0xFF 0xFF 0xFF.
KOFRONT_API int KS2MYCODE_kr(const char* text, char* out);
// Letters to EUC-KR, regrouped into syllables by maximal onset (2 n + 1).
KOFRONT_API int MYCODE2KS_kr(const char* text, char* out);
// A spelling written as three symbols per syllable, "_" in empty slots (3 n + 1).
KOFRONT_API int MakeCanonicalGraphForm_kr(const char* text, char* out);
// A pronunciation in the same form: the silent initial ㅇ dropped, ㅡ given
// to a consonant without a vowel (3 n + 1).
KOFRONT_API int MakeCanonicalPhoneForm_kr(const char* text, char* out);
// The first entry of table[0, count) equal to *key, or null.
KOFRONT_API const uint32_t* SearchMyCode_kr(const uint32_t* key, const uint32_t* table, int count);

inline bool IsMycodeConsonant(unsigned char c) {
    return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'U');
}
inline bool IsMycodeVowel(unsigned char c) {
    return c >= 'a' && c <= 'u';
}
inline bool IsMycodeCluster(unsigned char c) {
    return c == '3' || c == '5' || c == '6' || (c >= 'A' && c <= 'G') || c == 'K';
}

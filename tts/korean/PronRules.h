#pragma once

#include "KoreanExport.h"

// A pronunciation rule: its letters, each with the tag it must carry (or
// "*"), the letters that stand in for the rewritten ones, and its weight:
// 1.0 settles the pronunciation, a weight between 0 and 1 asks the longer
// patterns too. A list ends with a record whose first letter is 0.
struct PronRuleLetter {
    char letter;
    const char* tag;
};

template <int N>
struct PronRule {
    PronRuleLetter pairs[N];
    const char* replacement;
    float weight;
};

// The rule lists by the pattern's first letter: consonant-indexed tables
// have 37 entries for the bytes "1" to "U" (null between "9" and "A"),
// vowel-indexed ones 21 for "a" to "u".
extern const PronRule<2>* const CV_rules[37];
extern const PronRule<2>* const CC_rules[37];
extern const PronRule<3>* const CCV_rules[37];
extern const PronRule<3>* const CSC_rules[37];
// C1 blank C2 V: asked after a CSC rule of weight below 1 when the next
// eojeol begins with a vowel (C2 the silent ㅇ), which ㄴ-insertion in a
// listed phrase and an obstruent moving over before ㅏ ㅓ ㅗ ㅜ ㅟ depend on;
// its replacement stands for C1, the blank, C2 and V.
extern const PronRule<4>* const CSCV_rules[37];
extern const PronRule<3>* const VCV_rules[21];
extern const PronRule<4>* const VCCV_rules[21];
extern const PronRule<4>* const CVCV_rules[37];
extern const PronRule<5>* const CVCVC_rules[37];
extern const PronRule<5>* const CVCCV_rules[37];
extern const PronRule<6>* const CVCCVC_rules[37];

// The junction lexicon: where a word of its own begins that spelling does
// not show. first and second are the two parts in EUC-KR; joint is '+'
// (both in one eojeol, which begins with them), ' ' (a phrase: the eojeol
// first, then one that is second or second and a particle of
// pron_particles_kr) or '-' (a phrase whose second part is a verb stem,
// followed by any ending but 니); kind is 'N' (ㄴ comes in before 이 야 여 요
// 유) or 'M' (the coda only moves over); firstLetters is the number of
// letters of the first part. The list ends with a null first.
struct PronJunction {
    const char* first;
    const char* second;
    char joint;
    char kind;
    int firstLetters;
};
extern const PronJunction pron_junctions_kr[];
extern const char* const pron_particles_kr[];  // EUC-KR; ends with null
// Words that begin a word of their own at the end of a noun (서울역, 관절염,
// 늦여름), and nouns whose end is none (번역, 생일); EUC-KR, ending with null.
extern const char* const pron_elements_kr[];
extern const char* const pron_plain_kr[];
// The endings of an ㄹ stem before which ㄹ keeps ㄷ ㅅ ㅈ lax (멀다, 알지), and
// what may follow them to the end of an eojeol (알지만, 만들도록).
extern const char* const pron_endings_kr[];
extern const char* const pron_continuations_kr[];
// Native nouns that end in ㄹ, after which ㄷ ㅅ ㅈ stay lax although both
// syllables are Hanja readings (서울시, 오늘도; one syllable before a
// particle: 말대로, 물조차); EUC-KR, ending with null.
extern const char* const pron_native_kr[];

// The letter a final consonant is read as before a pause, by its byte minus
// "0"; 0xFF for bytes without one.
extern const unsigned char coda_neutral_kr[38];

// Rule lookups: the pattern's tags, then its letters, then a result buffer
// of at least 32 bytes that receives the first matching rule's replacement.
// The result is that rule's weight, 0.0 when none matches (a first letter
// that begins no list included).
KOFRONT_API float CV_conversion(const char* t1, const char* t2, char l1, char l2, char* result);
KOFRONT_API float CC_conversion(const char* t1, const char* t2, char l1, char l2, char* result);
KOFRONT_API float CCV_conversion(const char* t1, const char* t2, const char* t3, char l1, char l2, char l3,
                                 char* result);
KOFRONT_API float CSC_conversion(const char* t1, const char* t2, const char* t3, char l1, char l2, char l3,
                                 char* result);
// The lookup of CSCV_rules, which the library uses alone (it is no name of
// its interface).
float CSCV_conversion(const char* t1, const char* t2, const char* t3, const char* t4, char l1, char l2,
                      char l3, char l4, char* result);
KOFRONT_API float VCV_conversion(const char* t1, const char* t2, const char* t3, char l1, char l2, char l3,
                                 char* result);
KOFRONT_API float VCCV_conversion(const char* t1, const char* t2, const char* t3, const char* t4, char l1,
                                  char l2, char l3, char l4, char* result);
KOFRONT_API float CVCV_conversion(const char* t1, const char* t2, const char* t3, const char* t4, char l1,
                                  char l2, char l3, char l4, char* result);
KOFRONT_API float CVCVC_conversion(const char* t1, const char* t2, const char* t3, const char* t4,
                                   const char* t5, char l1, char l2, char l3, char l4, char l5, char* result);
KOFRONT_API float CVCCV_conversion(const char* t1, const char* t2, const char* t3, const char* t4,
                                   const char* t5, char l1, char l2, char l3, char l4, char l5, char* result);
KOFRONT_API float CVCCVC_conversion(const char* t1, const char* t2, const char* t3, const char* t4,
                                    const char* t5, const char* t6, char l1, char l2, char l3, char l4,
                                    char l5, char l6, char* result);

// Rewrites the letter text of a sentence (eojeols separated by blanks) as it
// is pronounced. tagText holds one tag token per byte of letters, separated
// by blanks ("S" for a blank). The pronounced letters are appended to output
// (empty on entry, room for the letter text's length and a NUL); every blank
// of the letter text is written once, so the text splits back into its
// eojeols.
KOFRONT_API void _conv2phoneme_kr(const char* tagText, const char* letters, char* output);

#pragma once

#include "Sent.h"

// The tagger's verb stems and endings (data/verb_endings.txt, EUC-KR; each
// list ends with a null text).
struct VerbEnding {
    const char* text;
    const char* tag;
};
extern const char* const verb_stems_kr[];   // consonant stems in ㄴ ㄵ ㅁ ㄻ
extern const char* const verb_istems_kr[];  // the same that take no object
extern const VerbEnding verb_endings_kr[];  // their endings in ㄱ ㄷ ㅅ ㅈ
extern const char* const verb_nouns_kr[];   // stem + ending that is a noun too
extern const char* const verb_unsplit_kr[];  // stem + ending of another verb too
extern const char* const verb_open_kr[];    // a stem's open last syllable with ㄹ
extern const VerbEnding verb_lendings_kr[];  // what follows it of -ㄹ게 -ㄹ지 ...
extern const char* const verb_bound_kr[];   // bound nouns after the adnominal -ㄹ
extern const char* const verb_light_kr[];   // first syllables of 하다 and 되다
extern const char* const verb_before_kr[];  // first syllables of verbs after -고
extern const char* const verb_adnominals_kr[];  // -ㄹ forms before any word

// Where the decision lists tag an eojeol's Hangul as nouns (NN, or a
// particle they split off) although it is a verb stem and its ending,
// rewrites its posTag as the stem and the ending: 신고 after an object as
// 신/VV 고/EC, 할게요 as 할/VV+EF 게요/EF, 할 before a bound noun (할 수) as
// 할/VV+ETM. An eojeol of three syllables or more that ends in 할 or 될
// before another (업그레이드할 수) takes that syllable as 할/VV+ETM, whatever
// the lists tagged it. What follows the Hangul (punctuation) is kept.
void SplitVerbEndings(Sent* sentence);

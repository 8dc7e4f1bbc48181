#pragma once

#include <stddef.h>

// Finds the junctions of the lexicon (pron_junctions_kr, PronRules.h) in the
// Hangul of eojeols (their graph, EUC-KR): where a word of its own begins
// that spelling does not show. A kind is 'N' (ㄴ comes in before 이 야 여 요
// 유) or 'M' (the coda only moves over).

// Within one eojeol: the letter position of the second part's silent ㅇ,
// with its kind; kNoJunction when the eojeol begins with no listed compound.
const size_t kNoJunction = static_cast<size_t>(-1);
size_t CompoundJunction(const char* graph, char* kind);
// Within one eojeol whose lexicon names no compound: where the nouns that
// the tagger gives (posTag, "text/TAG " each) at its start make one, an ㄴ
// coming in (kind 'N'): before a noun that follows another, begins with
// 이 야 여 요 유 and is no plain word, or before an element of
// pron_elements_kr that ends a noun,
// after a final consonant each time, and not inside a plain word
// (pron_plain_kr). The letter position of the silent ㅇ, or kNoJunction.
size_t NounJunction(const char* graph, const char* posTag);
// The letter positions of the onsets that a tense junction makes tense in
// one eojeol, at most `room` of them: a listed compound's second part
// (길가, kind 'T'), and a ㄷ ㅅ ㅈ after ㄹ where two syllables that are Hanja
// readings meet (발전, 갈등), unless the second begins an ending (멀다, 알지만,
// 놀자고), repeats the first (절절) or follows a native noun (서울시, 말대로).
// g2pTags (one token per letter, SW in a converted stretch) tells numbers
// and words read out: in them only a Sino-Korean number's 일 칠 팔 makes
// its 십 or 조 tense (칠십 칠씹), or the counter after it, ending or not (1도
// 일또). Returns how many were found.
size_t TenseJunctions(const char* graph, const char* g2pTags, size_t* positions, size_t room);
// Whether an eojeol and the next one make a listed phrase; its kind.
bool PhraseJunction(const char* graph, const char* nextGraph, char* kind);

#pragma once

// The Hangul reading of every KS X 1001 Hanja: the Hanja with lead byte L
// (0xCA-0xFD) and trail byte T (0xA1-0xFE) is entry 94 (L - 0xCA) + (T - 0xA1),
// a two-byte EUC-KR syllable.
extern const char* const hanja_words[4888];

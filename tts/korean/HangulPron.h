#pragma once

#include "KoreanExport.h"

struct LingAnal;

// The normalisation the front end does so far: every eojeol's pron is the
// Hangul of its word (its two-byte characters); digits, Latin letters and
// symbols are not read out, so an eojeol of them alone has no
// pronunciation. 0, or -1 when a record is missing.
KOFRONT_API int CopyHangulToPron_kr(LingAnal* state);

#pragma once

#include <string>

namespace tts {

// UTF-8 text in EUC-KR (KS X 1001), as the Korean pack reads it, its Hangul
// composed first as NFC composes it: a syllable written as its letters
// (NFD, U+1100 ...) is the one syllable EUC-KR has. A Latin letter with
// marks that EUC-KR lacks is written with its ASCII letters (café as cafe);
// any other character that EUC-KR lacks, or a byte that is no UTF-8,
// becomes a blank.
std::string utf8ToEucKr(const std::string& text);

}  // namespace tts

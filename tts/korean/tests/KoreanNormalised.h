#pragma once

#include <string>

#include "KoreanText.h"

namespace kofront_test {

// Normalised EUC-KR text in UTF-8, the conversion mark shown as "|" and the
// split mark as "^".
inline std::string shown(const std::string& eucKr) {
    std::string out = utf8(eucKr);
    for (char& c : out) {
        if (c == '\x0c') c = '|';
        if (c == '\x1b') c = '^';
    }
    return out;
}

inline int conversionMarks(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\x0c';
    return n;
}

}  // namespace kofront_test

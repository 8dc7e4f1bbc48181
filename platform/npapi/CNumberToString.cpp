#include "CNumberToString.h"

#include <cstdio>
#include <cstdlib>

void CNumberToString::NumberToString(std::string& out, int value) {
    out = std::to_string(value);
}

void CNumberToString::NumberToString(std::string& out, float value) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    out = text;
}

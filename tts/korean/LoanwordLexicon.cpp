#include "LoanwordLexicon.h"

#include <string.h>

namespace {

// No word of the lexicon is longer.
const size_t kLongestLoanword = 40;

}  // namespace

const char* LoanwordReading(const char* word) {
    char small[kLongestLoanword + 1];
    size_t n = 0;
    for (; word[n] != 0; ++n) {
        if (n == kLongestLoanword) return nullptr;
        char c = word[n];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z') return nullptr;
        small[n] = c;
    }
    if (n == 0) return nullptr;
    small[n] = 0;
    unsigned low = 0, high = kLoanwordCount;
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        const char* entry = loanword_text_kr + loanword_index_kr[middle];
        const int order = strcmp(entry, small);
        if (order == 0) return entry + strlen(entry) + 1;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

#include "PunctuationBreaks.h"

#include <string.h>

#include "LingAnal.h"

namespace {

// The tag of the last "text/TAG" token of a posTag line.
bool lastTagIs(const char* posTag, size_t size, const char* tag) {
    size_t end = strnlen(posTag, size);
    while (end > 0 && posTag[end - 1] == ' ') --end;
    size_t start = end;
    while (start > 0 && posTag[start - 1] != '/' && posTag[start - 1] != ' ') --start;
    if (start == 0 || posTag[start - 1] != '/') return false;
    return end - start == strlen(tag) && strncmp(posTag + start, tag, end - start) == 0;
}

}  // namespace

int PredictPunctuationBreaks_kr(LingAnal* state) {
    const int count = GetSizeMyVector_kr(&state->sent);
    for (int i = 0; i < count; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(&state->sent, i));
        if (eojeol == nullptr) return -1;
        const bool punctuation = lastTagIs(eojeol->posTag, sizeof eojeol->posTag, "SF") ||
                                 lastTagIs(eojeol->posTag, sizeof eojeol->posTag, "SP");
        eojeol->breakLevel = punctuation ? 2 : 0;
    }
    return 0;
}

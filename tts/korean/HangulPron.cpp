#include "HangulPron.h"

#include <string.h>

#include "BoundedText.h"
#include "LingAnal.h"

int CopyHangulToPron_kr(LingAnal* state) {
    const int count = GetSizeMyVector_kr(&state->sent);
    for (int i = 0; i < count; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(&state->sent, i));
        if (eojeol == nullptr) return -1;
        BoundedText pron(eojeol->pron, sizeof eojeol->pron);
        const unsigned char* word = reinterpret_cast<const unsigned char*>(eojeol->word);
        const size_t length = strnlen(eojeol->word, sizeof eojeol->word);
        for (size_t at = 0; at < length;) {
            if (word[at] < 0x80) {
                ++at;
                continue;
            }
            if (at + 1 < length && word[at + 1] >= 0x80) pron.append(eojeol->word + at, 2);
            at += 2;
        }
    }
    return 0;
}

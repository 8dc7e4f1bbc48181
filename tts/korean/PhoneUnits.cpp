#include "PhoneUnits.h"

#include <stdlib.h>
#include <string.h>

#include "BoundedText.h"
#include "LingAnal.h"
#include "MyCode.h"

namespace {

char* allocate(size_t size) {
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) abort();
    buffer[0] = 0;
    return buffer;
}

const char* const kVowelUnits[21] = {"aa", "eh", "ja", "jh", "ax", "ey", "jx", "jh", "ow", "wa", "we",
                                     "wh", "jo", "uw", "wx", "we", "ui", "ju", "ww", "wi", "iy"};

// The unit of the symbol at j of a phone form (slot 1, 2, 3 by position),
// or null for a symbol that gives none.
const char* unitAt(const char* form, size_t j) {
    const char c = form[j];
    const int slot = static_cast<int>(j % 3) + 1;
    const char before = j > 0 ? form[j - 1] : 0;
    const bool afterSonorant = j > 0 && strchr("_49HN", before) != nullptr;
    switch (c) {
        case '1':
            return afterSonorant ? "g" : slot == 1 ? "k" : "kq";
        case '7':
            return afterSonorant ? "d" : slot == 1 ? "t" : "tq";
        case 'I':
            return afterSonorant ? "b" : slot == 1 ? "p" : "pq";
        case '4':
            return slot == 1 ? "n" : "nn";
        case 'H':
            return slot == 1 ? "m" : "mx";
        case '9':
            return slot == 1 || before == '_' ? "l" : "lx";
        case 'O':
            return afterSonorant ? "zh" : "z";
        case 'U':
            return afterSonorant ? "hi" : "hh";
        case 'J':
            return strncmp(form + j + 1, "i99r", 4) == 0 ? "p" : "pp";
        case '2':
            return "kk";
        case '8':
            return "tt";
        case 'L':
            return "s";
        case 'M':
            return "ss";
        case 'N':
            return "nx";
        case 'P':
            return "zz";
        case 'Q':
            return "ch";
        case 'R':
            return "kh";
        case 'S':
            return "th";
        case 'T':
            return "ph";
        default:
            return IsMycodeVowel(static_cast<unsigned char>(c)) ? kVowelUnits[c - 'a'] : nullptr;
    }
}

template <typename Each>
int forEachEojeol(LingAnal* state, Each each) {
    const int count = GetSizeMyVector_kr(&state->sent);
    for (int i = 0; i < count; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(&state->sent, i));
        if (eojeol == nullptr) return -1;
        each(eojeol);
    }
    return 0;
}

}  // namespace

char* PhoneFormOf(const char* pron) {
    const size_t n = strnlen(pron, 1280);
    char* letters = allocate(2 * n + 4);
    char copy[1281];
    CopyToField(copy, sizeof copy, pron, n);
    KS2MYCODE_kr(copy, letters);
    char* form = allocate(3 * strlen(letters) + 1);
    MakeCanonicalPhoneForm_kr(letters, form);
    free(letters);
    return form;
}

int PhonemePostProcess(LingAnal* state) {
    return forEachEojeol(state, [](Eojeol* eojeol) {
        char* form = PhoneFormOf(eojeol->pron);
        const size_t n = strlen(form);
        // A "_" after every symbol keeps each letter a jamo of its own.
        char* spaced = allocate(2 * n + 1);
        for (size_t i = 0; i < n; ++i) {
            spaced[2 * i] = form[i];
            spaced[2 * i + 1] = '_';
        }
        spaced[2 * n] = 0;
        char* jamo = allocate(4 * n + 1);
        MYCODE2KS_kr(spaced, jamo);
        size_t kept = 0;
        for (const char* p = jamo; *p != 0; ++p)
            if (*p != '_') jamo[kept++] = *p;
        CopyToField(eojeol->pron, sizeof eojeol->pron, jamo, kept);
        free(jamo);
        free(spaced);
        free(form);
    });
}

int Conv2PLU_kr(LingAnal* state) {
    return forEachEojeol(state, [](Eojeol* eojeol) {
        char* form = PhoneFormOf(eojeol->pron);
        BoundedText units(eojeol->plu, sizeof eojeol->plu);
        for (size_t j = 0; form[j] != 0; ++j) {
            const char* unit = unitAt(form, j);
            if (unit == nullptr) continue;
            if (units.length() > 0) units.push(' ');
            units.append(unit);
        }
        free(form);
    });
}

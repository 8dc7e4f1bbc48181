#include "LetterFolds.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <unicode/uchar.h>

// This runs inside the utterance chain, where an error of flite jumps out:
// it holds no objects with destructors, only flite's allocations.

namespace {

// The most letters read for one character: a name ("shorti") or a code
// point ("u10ffff"), and the text's own bytes.
constexpr size_t kMostPerCharacter = 16;

// The code point of the UTF-8 character at text and its length (the text
// that reaches the lexicon is well-formed).
uint32_t decode(const char* text, size_t* length) {
    const unsigned char b = static_cast<unsigned char>(text[0]);
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    uint32_t code = n == 1 ? b : b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            n = i;
            break;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    *length = n;
    return code;
}

const char* folded(uint32_t code) {
    const LetterFold* end = kLetterFolds + kLetterFoldCount;
    const LetterFold* at =
        std::lower_bound(kLetterFolds, end, code, [](const LetterFold& f, uint32_t c) { return f.code < c; });
    return at != end && at->code == code ? at->letters : nullptr;
}

using Rules = cst_val* (*)(const char*);

struct Reading {
    Rules rules;
    char* piece;  // the letters not yet read, in a buffer big enough for all
    size_t length;
    cst_val* phones;
};

void flush(Reading& r) {
    if (r.length == 0) return;
    r.piece[r.length] = '\0';
    if (cst_val* phones = r.rules(r.piece)) r.phones = val_append(r.phones, phones);
    r.length = 0;
}

void add(Reading& r, const char* text, size_t length) {
    memcpy(r.piece + r.length, text, length);
    r.length += length;
}

bool read_alone(const Reading& r, const char* character, size_t length) {
    char alone[8] = {};
    memcpy(alone, character, length);
    cst_val* phones = r.rules(alone);
    delete_val(phones);
    return phones != nullptr;
}

void read_letters(Reading& r, const char* text, const char* const digit_names[10]) {
    for (const char* c = text; *c;) {
        size_t length = 0;
        const uint32_t code = decode(c, &length);
        const char* character = c;
        c += length;
        if (code >= '0' && code <= '9' && digit_names) {
            flush(r);
            read_letters(r, digit_names[code - '0'], nullptr);
            flush(r);
        } else if (code < 0x80 || read_alone(r, character, length)) {
            add(r, character, length);
        } else if (const char* fold = folded(code)) {
            add(r, fold, strlen(fold));
        } else if (U_GET_GC_MASK(static_cast<UChar32>(code)) & U_GC_M_MASK) {
            // A combining mark that composes with no letter before it (the
            // pack reads composed text) is read with its letter, as the
            // marks of the folded letters are: not at all.
        } else {
            // Spelled by its code point, whose digits are read by name too.
            char spelled[kMostPerCharacter];
            snprintf(spelled, sizeof spelled, "u%x", code);
            read_letters(r, spelled, digit_names);
        }
    }
}

}  // namespace

cst_val* grapheme_phones(Rules rules, const char* word, const char* const digit_names[10]) {
    // A digit's name is read on its own, so the buffer holds at most the
    // longest reading of each character.
    size_t longest_name = 0;
    for (int d = 0; digit_names && d < 10; ++d) longest_name = std::max(longest_name, strlen(digit_names[d]));
    const size_t size = strlen(word) * kMostPerCharacter + longest_name * kMostPerCharacter + 1;
    Reading r{rules, cst_alloc(char, size), 0, nullptr};
    read_letters(r, word, digit_names);
    flush(r);
    cst_free(r.piece);
    return r.phones;
}

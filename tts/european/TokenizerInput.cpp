#include "TokenizerInput.h"

#include <string.h>

#include "eurofront.h"

namespace eurofront {

namespace {

bool in_set(const char* set, char c) {
    return c != '\0' && set && strchr(set, c) != nullptr;
}

bool is_punctuation(const TokenizerSets& sets, char c) {
    return in_set(sets.prepunctuation, c) || in_set(sets.postpunctuation, c) || in_set(sets.singlechar, c);
}

// The bytes of the UTF-8 character that c begins; 0 for a byte that
// continues one.
size_t character_length(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) return 0;
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// Hands each byte of the bounded text to keep(byte), in order. A piece of
// a divided token ends where its next character would pass kMaxTokenBytes,
// so with multibyte characters it holds fewer bytes: the count of blanks
// follows the pieces, not the text's length.
template <typename Keep>
void bound(const char* text, const TokenizerSets& sets, Keep keep) {
    const char divider = in_set(sets.whitespace, ' ') ? ' ' : sets.whitespace ? sets.whitespace[0] : '\0';
    size_t white_run = 0;
    size_t punctuation_run = 0;
    size_t token = 0;
    for (const char* c = text; *c; ++c) {
        if (in_set(sets.whitespace, *c)) {
            punctuation_run = 0;
            token = 0;
            if (white_run++ < kMaxWhitespaceRun) keep(*c);
            continue;
        }
        white_run = 0;
        if (is_punctuation(sets, *c)) {
            if (punctuation_run++ >= kMaxPunctuationRun) continue;
        } else {
            punctuation_run = 0;
        }
        const size_t width = character_length(*c);
        if (width > 0 && token > 0 && token + width > kMaxTokenBytes && divider) {
            keep(divider);
            token = 0;
        }
        keep(*c);
        ++token;
    }
}

}  // namespace

char* bounded_tokenizer_input(const char* text, const TokenizerSets& sets) {
    size_t length = 0;
    bound(text, sets, [&length](char) { ++length; });
    char* out = cst_alloc(char, length + 1);
    size_t n = 0;
    bound(text, sets, [out, &n](char c) { out[n++] = c; });
    out[n] = '\0';
    return out;
}

}  // namespace eurofront

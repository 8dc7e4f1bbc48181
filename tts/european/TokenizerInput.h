// What the front end hands flite's tokenizer.
//
// flite 2.2's tokenizer (ts_get) writes past a buffer of its own when a
// token ends in 307 or more characters of its post-punctuation set ("Chapter
// one" and 307 full stops, 400 closing brackets): valgrind sees the first
// invalid write at 307, the allocator notices it only some runs later, if at
// all. Runs of 306 are safe. Debian's flite has the fault, so no outside text
// may reach it: the tokenizer gets no run of punctuation longer than
// kMaxPunctuationRun, no run of white space longer than kMaxWhitespaceRun and
// no token longer than kMaxTokenBytes.
#ifndef EUROFRONT_TOKENIZER_INPUT_H
#define EUROFRONT_TOKENIZER_INPUT_H

#include <stddef.h>

namespace eurofront {

constexpr size_t kMaxPunctuationRun = 16;
constexpr size_t kMaxWhitespaceRun = 16;
constexpr size_t kMaxTokenBytes = 64;

// The character sets of the tokenizer, as the voice gives them to it.
struct TokenizerSets {
    const char* whitespace;
    const char* singlechar;
    const char* prepunctuation;
    const char* postpunctuation;
};

// text within those bounds, in flite's allocation (cst_free): a run of
// punctuation (any character of the pre-, post-punctuation or single
// character sets) keeps its first kMaxPunctuationRun characters, a run of
// white space its first kMaxWhitespaceRun, and a longer token is divided by
// blanks into pieces of at most kMaxTokenBytes, between UTF-8 characters
// (text that reaches flite has well-formed UTF-8).
// Letters, digits and every other character are kept.
char* bounded_tokenizer_input(const char* text, const TokenizerSets& sets);

}  // namespace eurofront

#endif

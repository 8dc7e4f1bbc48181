// Our reading of flite's grapheme letter rules against the library's own
// function, character by character, over the characters of its table: the
// same rows, each character's phones in the table's order (the library reads
// a character of several phones backwards: "x" as "s k").
#include "GraphemeLetters.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "CapturedOutput.h"
#include "FliteLanguages.h"

namespace {

std::string utf8(uint32_t code) {
    char bytes[U8_MAX_LENGTH];
    size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, code);
    return std::string(bytes, length);
}

// The character a row of the table is looked up for ("u00F1p", "let_a"), or
// 0 for a key no character forms.
uint32_t character_of(const char* key) {
    if (strlen(key) == 5 && strncmp(key, "let_", 4) == 0 && key[4] >= 'a' && key[4] <= 'z') return key[4];
    unsigned code = 0;
    char end = 0;
    return sscanf(key, "u%4X%c", &code, &end) == 2 && end == 'p' ? code : 0;
}

std::vector<uint32_t> some_row_characters(bool every) {
    std::vector<uint32_t> codes;
    std::set<std::string> keys;
    for (int i = 0; i < num_unicode_sampa_mapping; ++i) {
        const char* const* row = unicode_sampa_mapping[i];
        // Every 16th row, and those of four phones and of a key seen before
        // (some with other phones: the first row is read).
        const bool four = row[4] != nullptr;
        const bool twice = !keys.insert(row[0]).second;
        if (every || i % 16 == 0 || four || twice)
            if (const uint32_t code = character_of(row[0])) codes.push_back(code);
    }
    return codes;
}

bool long_tests() {
    const char* const set = getenv("ZV_LONG_TESTS");
    return set && strcmp(set, "1") == 0;
}

// The words read: one character each of ASCII, the Latin letters (every
// character of the Basic Multilingual Plane with ZV_LONG_TESTS=1), the rows
// and a few beyond the plane; all of them as one word; and no character.
std::vector<std::string> words_of(const std::vector<uint32_t>& rows) {
    std::vector<uint32_t> codes;
    for (uint32_t code = 1; code < (long_tests() ? 0x10000u : 0x250u); ++code)
        if (code < 0xD800 || code > 0xDFFF) codes.push_back(code);
    codes.insert(codes.end(), rows.begin(), rows.end());
    for (uint32_t code : {0x10000u, 0x1D11Eu, 0x1F600u, 0x20000u, 0x10FFFDu}) codes.push_back(code);
    std::vector<std::string> words;
    std::string all;
    for (uint32_t code : codes) {
        words.push_back(utf8(code));
        all += words.back();
    }
    words.push_back(all);
    words.push_back("");
    return words;
}

std::string text_of(cst_val* phones) {
    std::string text;
    for (const cst_val* p = phones; p; p = val_cdr(p)) (text += val_string(val_car(p))) += ' ';
    delete_val(phones);
    return text;
}

// A word's characters, as UTF-8.
std::vector<std::string> characters_of(const std::string& word) {
    std::vector<std::string> characters;
    for (int32_t at = 0; at < int32_t(word.size());) {
        const int32_t start = at;
        UChar32 code;
        U8_NEXT(word.data(), at, int32_t(word.size()), code);
        characters.push_back(word.substr(size_t(start), size_t(at - start)));
    }
    return characters;
}

// Standard output is captured while the readings are made, and compared
// after: the test's own reports go there too.
TEST(GraphemeLetters, ReadCharactersAsFlitesOwnRulesDoAndPrintNothing) {
    const std::vector<uint32_t> rows = some_row_characters(long_tests());
    const std::vector<std::string> read = words_of(rows);
    const cst_lexicon* flite = cmu_grapheme_lex_init();
    std::vector<std::string> theirs, ours;
    std::string printed_by_flite, printed_by_ours;
    {
        quorvex::test::CapturedOutput printed;
        for (const std::string& word : read) {
            std::string phones;
            for (const std::string& character : characters_of(word))
                phones += text_of(val_reverse(flite->lts_function(flite, character.c_str(), "", nullptr)));
            theirs.push_back(phones);
        }
        printed_by_flite = printed.text();
    }
    {
        quorvex::test::CapturedOutput printed;
        for (const std::string& word : read) ours.push_back(text_of(grapheme_letter_phones(word.c_str())));
        printed_by_ours = printed.text();
    }
    // The library prints a line for each character.
    EXPECT_NE(printed_by_flite, "");
    EXPECT_EQ(printed_by_ours, "");
    size_t read_some = 0;
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(ours[i], theirs[i]) << read[i].substr(0, 16);
        if (!theirs[i].empty()) ++read_some;
    }
    // Not a comparison of nothing: more words read something than there are
    // rows' characters (a few rows hold no phone; ASCII letters are more).
    EXPECT_GT(read_some, rows.size());
}

}  // namespace

// Helpers of the packs' token-to-words functions: spelling and
// pronounceability driven by voice features, string pieces, currency signs
// and month names.
#include <string.h>

#include "FliteLanguages.h"
#include "eurofront.h"

namespace {

// flite's table of typed values leaves these two numbers free.
constexpr int kStringTableType = 39;
constexpr int kAswdFuncType = 55;

const cst_features* voice_features(const cst_item* item) {
    cst_utterance* u = item ? item_utt(item) : nullptr;
    return u ? u->features : nullptr;
}

}  // namespace

extern "C" {

const eu_stringtable* val_stringtable(const cst_val* v) {
    return static_cast<const eu_stringtable*>(val_generic(v, kStringTableType, "stringtable"));
}

cst_val* stringtable_val(const eu_stringtable* table) {
    return val_new_typed(kStringTableType, const_cast<eu_stringtable*>(table));
}

cst_aswdfunc val_aswdfunc(const cst_val* v) {
    return reinterpret_cast<cst_aswdfunc>(val_generic(v, kAswdFuncType, "aswdfunc"));
}

cst_val* aswdfunc_val(cst_aswdfunc f) {
    return val_new_typed(kAswdFuncType, reinterpret_cast<void*>(f));
}

cst_val* generic_spell_letters(const cst_item* word) {
    const cst_features* features = voice_features(word);
    const cst_val* spell = features ? feat_val(features, "spelling_func") : nullptr;
    if (spell) return val_itemfunc(spell)(const_cast<cst_item*>(word));
    const cst_val* table_val = features ? feat_val(features, "spelling_table") : nullptr;
    if (!table_val) {
        fprintf(stderr, "Cannot find feature value 'spelling_table'. Please specify the feature value.\n");
        return nullptr;
    }
    const eu_stringtable* table = val_stringtable(table_val);
    cst_val* phones = nullptr;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(item_feat_string(word, "name")); *c;
         ++c) {
        const char* entry = table->entry[*c];
        if (!entry || !entry[0]) continue;
        // Names are separated by single blanks; two in a row give an empty one.
        for (const char* piece = entry;;) {
            const char* blank = strchr(piece, ' ');
            size_t length = blank ? static_cast<size_t>(blank - piece) : strlen(piece);
            char* name = cst_substr(piece, 0, static_cast<int>(length));
            phones = cons_val(string_val(name), phones);
            cst_free(name);
            if (!blank) break;
            piece = blank + 1;
        }
    }
    return val_reverse(phones);
}

const cst_val* default_aswd(const cst_item* word, const char* text) {
    const cst_features* features = voice_features(word);
    const char* vowels = features ? get_param_string(features, "vowel_string", "aeiou") : "aeiou";
    for (const char* c = text; *c; ++c)
        if (strchr(vowels, *c)) return &val_int_1;
    return &val_int_0;
}

const cst_val* generic_aswd(const cst_item* word, const char* text) {
    const cst_features* features = voice_features(word);
    const cst_val* f = features ? feat_val(features, "aswd_func") : nullptr;
    return f ? val_aswdfunc(f)(word, text) : default_aswd(word, text);
}

cst_val* default_exp_letters(const cst_item* token, const char* word) {
    (void)token;
    // A word with features, which text analysis copies onto the word item:
    // lexical insertion spells an acronym.
    cst_features* features = new_features();
    feat_set_string(features, "acronym", "1");
    return cons_val(cons_val(string_val(word), features_val(features)), nullptr);
}

char* string_split(const char* text, const char* delimiters, int* count) {
    char* pieces = cst_strdup(text);
    int n = 1;
    for (char* c = pieces; *c; ++c) {
        if (strchr(delimiters, *c)) {
            *c = '\0';
            ++n;
        }
    }
    if (count) *count = n;
    return pieces;
}

const char* string_n(const char* pieces, int n) {
    const char* p = pieces;
    for (int i = 0; i < n; ++i) p += strlen(p) + 1;
    return p;
}

// The euro, pound and yen signs share their first UTF-8 byte, so a sign is
// told by its whole sequence.
const char* money_symbol_to_iso(const char* text) {
    static const char* const kCurrencies[][2] = {
        {"$", "USD"}, {"\xC2\xA4", "EUR"}, {"\xC2\xA3", "GBP"}, {"\xC2\xA5", "JPY"}};
    for (const auto& currency : kCurrencies)
        if (strncmp(text, currency[0], strlen(currency[0])) == 0) return currency[1];
    return nullptr;
}

int month_like(const cst_item* item) {
    static const char* const kMonths[] = {"january",  "february", "march",  "april",     "may",
                                          "june",     "july",     "august", "september", "october",
                                          "november", "december", nullptr};
    if (!item) return 0;
    char* name = cst_downcase(item_feat_string(item, "name"));
    int found = cst_member_string(name, kMonths);
    cst_free(name);
    return found ? 1 : 0;
}

int en_aswd(const char* word) {
    return us_aswd(word);
}
}

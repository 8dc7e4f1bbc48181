#include "KeptWords.h"

#include <string.h>

#include <initializer_list>
#include <memory>

#include "FliteLanguages.h"
#include "NameTable.h"

namespace eurofront {

namespace {

// What else a lexicon's answers depend on than the word: its entries and
// its added words. A lexicon whose record is freed and another made at the
// same address keeps none of the other's names unless it has the same.
struct LexiconData {
    const unsigned char* entries = nullptr;
    char*** addenda = nullptr;
    const cst_val* lex_addenda = nullptr;
    bool operator==(const LexiconData& other) const {
        return entries == other.entries && addenda == other.addenda && lex_addenda == other.lex_addenda;
    }
};

constexpr size_t kNameSize = 24;
// The names a thread's tokens read as themselves, by lexicon (the text kept
// is empty). Allocated when the thread first asks: a library's thread-local
// data are better small.
using SelfReadNames = NameTable<LexiconData, kNameSize, 1, 4096>;

bool ends_with(const char* name, size_t length, const char* suffix) {
    const size_t n = strlen(suffix);
    return length >= n && memcmp(name + length - n, suffix, n) == 0;
}

// A name of lower-case letters whose words flite finds from the name and
// the lexicon alone: not one of those it reads after the neighbours, and
// short enough to keep.
bool context_free(const char* name) {
    size_t length = 0;
    for (; name[length]; ++length)
        if (name[length] < 'a' || name[length] > 'z' || length + 1 >= kNameSize) return false;
    if (length == 0) return false;
    for (const char* reads_by_context : {"a", "am", "dr", "st"})
        if (strcmp(name, reads_by_context) == 0) return false;
    return !ends_with(name, length, "illion");
}

bool reads_as(const cst_val* words, const char* name) {
    if (!words || val_cdr(words)) return false;
    const cst_val* word = val_car(words);
    return word && val_stringp(word) && strcmp(val_string(word), name) == 0;
}

}  // namespace

void put_kept_words_first(cst_utterance* u) {
    const cst_val* words = feat_val(u->features, "tokentowords_func");
    if (words && val_itemfunc(words) == us_tokentowords)
        feat_set(u->features, "tokentowords_func", itemfunc_val(kept_us_tokentowords));
}

cst_val* kept_us_tokentowords(cst_item* token) {
    const cst_val* lexicon_value = feat_val(item_utt(token)->features, "lexicon");
    const cst_val* name_value = item_feat(token, "name");
    // A token with phones or a class of its own reads otherwise.
    if (!lexicon_value || !name_value || !val_stringp(name_value) || item_feat_present(token, "phones") ||
        item_feat_present(token, "nsw"))
        return us_tokentowords(token);
    char name[kNameSize];
    if (!context_free(val_string(name_value))) return us_tokentowords(token);
    strcpy(name, val_string(name_value));
    const cst_lexicon* lexicon = ::val_lexicon(lexicon_value);
    const LexiconData data{lexicon->data, lexicon->addenda, lexicon->lex_addenda};
    thread_local std::unique_ptr<SelfReadNames> kept(new SelfReadNames);
    if (kept->find(data, name)) return cons_val(string_val(name), nullptr);
    cst_val* words = us_tokentowords(token);
    if (reads_as(words, name)) kept->keep(data, name, "");
    return words;
}

}  // namespace eurofront

#include "Lexicon.h"

#include <string.h>

#include <memory>

#include "NameTable.h"

namespace eurofront {

namespace {

// Longest key text read from the entry data, with its terminator.
constexpr int kKeySize = 64;
constexpr unsigned char kSeparator = 255;

// A lookup key: the part of speech's first letter ('0' without one), then the
// word. Allocated by flite, so that an allocation failure takes flite's error
// path like every other allocation of a lookup.
char* make_key(const char* word, const char* pos) {
    size_t length = strlen(word);
    char* key = cst_alloc(char, length + 2);
    key[0] = (pos && pos[0]) ? pos[0] : '0';
    memcpy(key + 1, word, length + 1);
    return key;
}

// The word of a key, without its part-of-speech letter.
const char* key_word(const char* key) {
    return key[0] ? key + 1 : key;
}

// The text of the key that starts at pos, a character at a time: with an
// entry code table, the joined strings of its bytes up to 62 characters;
// without one, its bytes up to 63.
class KeyText {
public:
    KeyText(const cst_lexicon& l, int pos) : l_(l), at_(pos) {}

    // The next character, or -1 after the last.
    int next() {
        if (ended_) return -1;
        if (!l_.entry_hufftable) {
            if (at_ >= l_.num_bytes || !l_.data[at_] || length_ >= kKeySize - 1) return end();
            ++length_;
            return l_.data[at_++];
        }
        while (!piece_ || !*piece_) {
            if (at_ >= l_.num_bytes || !l_.data[at_]) return end();
            piece_ = l_.entry_hufftable[l_.data[at_++]];
            int length = piece_ ? static_cast<int>(strlen(piece_)) : 0;
            // A piece that would make the text too long ends it.
            if (length_ + length > kKeySize - 2) return end();
            length_ += length;
        }
        return static_cast<unsigned char>(*piece_++);
    }

private:
    int end() {
        ended_ = true;
        return -1;
    }

    const cst_lexicon& l_;
    int at_;
    const char* piece_ = nullptr;
    int length_ = 0;
    bool ended_ = false;
};

// Compares the word of the key at pos with a lookup key's word in byte order
// (strcmp's sign), reading the key only as far as they agree; *letter gets
// the key's part-of-speech letter.
int compare_key(const cst_lexicon& l, int pos, const char* key, char* letter) {
    KeyText text(l, pos);
    int first = text.next();
    *letter = first < 0 ? '\0' : static_cast<char>(first);
    const unsigned char* word = reinterpret_cast<const unsigned char*>(key_word(key));
    for (;; ++word) {
        int c = first < 0 ? -1 : text.next();
        if (c < 0) return *word ? -1 : 0;
        if (c != *word) return c - *word;
    }
}

// How the key at pos stands to a lookup key.
enum class Match { kOtherWord, kSameWord, kSameKey };

Match match_at(const cst_lexicon& l, int pos, const char* key) {
    char letter;
    if (compare_key(l, pos, key, &letter) != 0) return Match::kOtherWord;
    return letter == key[0] ? Match::kSameKey : Match::kSameWord;
}

bool same_word(const cst_lexicon& l, int pos, const char* key) {
    return match_at(l, pos, key) != Match::kOtherWord;
}

// The first key start after pos (a position whose preceding byte is the
// separator), or end.
int next_key_start(const cst_lexicon& l, int pos, int end) {
    for (int p = pos + 1; p < end; ++p)
        if (l.data[p - 1] == kSeparator) return p;
    return end;
}

// The last key start before pos, or start.
int prev_key_start(const cst_lexicon& l, int pos, int start) {
    for (int p = pos - 1; p > start; --p)
        if (l.data[p - 1] == kSeparator) return p;
    return start;
}

// The key start nearest to mid within (start, end): forward first at each
// distance; start when the backward walk reaches it.
int nearest_key_start(const cst_lexicon& l, int mid, int start, int end) {
    if (!(start < mid && mid < end) || l.data[mid - 1] == kSeparator) return mid;
    for (int k = 0;; ++k) {
        if (mid + k + 1 < end && l.data[mid + k] == kSeparator) return mid + k + 1;
        int back = mid - 1 - k;
        if (back <= start) return start;
        if (l.data[back - 1] == kSeparator) return back;
    }
}

// From an entry of key's word, the entry the lookup answers with.
int choose_entry(const eu_lexicon& lex, int mid, const char* key, int n) {
    const cst_lexicon& l = lex.flite;
    if (lex.multi_transcript) {
        int first = mid;
        for (int p = prev_key_start(l, first, 0); p > 0 && same_word(l, p, key); p = prev_key_start(l, p, 0))
            first = p;
        int chosen = first;
        for (int step = 0; step < n; ++step) {
            chosen = next_key_start(l, chosen, l.num_bytes);
            if (chosen >= l.num_bytes || !same_word(l, chosen, key)) return -1;
        }
        return chosen;
    }
    // One transcript per word: prefer the entry whose part of speech
    // matches, else the word's first entry.
    int first = mid;
    int match = -1;
    for (int w = mid; w > 0; w = prev_key_start(l, w, 0)) {
        Match m = match_at(l, w, key);
        if (m == Match::kOtherWord) break;
        first = w;
        if (m == Match::kSameKey) match = w;
    }
    if (match >= 0) return match;
    for (int w = next_key_start(l, mid, l.num_bytes); w < l.num_bytes;
         w = next_key_start(l, w, l.num_bytes)) {
        Match m = match_at(l, w, key);
        if (m == Match::kOtherWord) break;
        if (m == Match::kSameKey) return w;
    }
    return first;
}

// Phones stand backwards before the separator that precedes their key.
cst_val* entry_phones(const cst_lexicon& l, int key_pos) {
    cst_val* phones = nullptr;
    for (int p = key_pos - 2; p >= 0 && l.data[p]; --p) {
        if (l.phone_hufftable) {
            for (const char* q = l.phone_hufftable[l.data[p]]; q && *q; ++q)
                phones = cons_val(string_val(l.phone_table[static_cast<unsigned char>(*q)]), phones);
        } else {
            phones = cons_val(string_val(l.phone_table[l.data[p]]), phones);
        }
    }
    return val_reverse(phones);
}

// Addenda and entry data only: the phones, and whether the word was there.
cst_val* lookup_dictionaries(const eu_lexicon& lexicon, const char* word, const char* pos, int n,
                             bool* found) {
    char* key = make_key(word, pos);
    cst_val* phones = nullptr;
    *found = false;
    if (lexicon.flite.addenda) phones = find_in_addenda(&lexicon, key, found);
    if (!*found) {
        int entry = find_lexicon_entry(&lexicon, key, n);
        if (entry >= 0) {
            phones = entry_phones(lexicon.flite, entry);
            *found = true;
        }
    }
    cst_free(key);
    return phones;
}

// The phones, between spaces, that a thread's words had by the rules: the
// rule sets are the libraries' constant data, so a word's phones are fixed
// by the rules and the word, and prose repeats its words. Allocated when the
// thread first asks: a library's thread-local data are better small.
using RulePhones = NameTable<const cst_lts_rules*, 32, 96, 2048>;

cst_val* phones_of_text(const char* text) {
    cst_val* phones = nullptr;
    for (const char* p = text; *p;) {
        const char* end = strchr(p, ' ');
        const size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
        char phone[96];
        memcpy(phone, p, length);
        phone[length] = '\0';
        phones = cons_val(string_val(phone), phones);
        p += length + (end ? 1 : 0);
    }
    return val_reverse(phones);
}

// The phones as one text, when every one is a string and they fit.
bool text_of_phones(const cst_val* phones, char* text, size_t size) {
    size_t length = 0;
    text[0] = '\0';
    for (const cst_val* p = phones; p; p = val_cdr(p)) {
        const cst_val* phone = val_car(p);
        if (!phone || !val_stringp(phone)) return false;
        const char* name = val_string(phone);
        const size_t n = strlen(name);
        if (n == 0 || strchr(name, ' ') || length + n + 2 > size) return false;
        if (length) text[length++] = ' ';
        memcpy(text + length, name, n + 1);
        length += n;
    }
    return true;
}

cst_val* phones_by_rules(const char* word, const cst_lts_rules* rules) {
    thread_local std::unique_ptr<RulePhones> kept(new RulePhones);
    if (const char* text = kept->find(rules, word)) return phones_of_text(text);
    cst_val* phones = lts_apply(word, "", rules);
    char text[96];
    if (text_of_phones(phones, text, sizeof text)) kept->keep(rules, word, text);
    return phones;
}

}  // namespace

cst_val* find_in_addenda(const eu_lexicon* lexicon, const char* key, bool* found) {
    *found = false;
    char*** addenda = lexicon->flite.addenda;
    for (int i = 0; addenda && addenda[i]; ++i) {
        const char* entry_key = addenda[i][0];
        if (!entry_key || !entry_key[0]) continue;
        // An entry without a part of speech ('0') stands for every one.
        bool letter_matches = key[0] == '0' || entry_key[0] == '0' || key[0] == entry_key[0];
        if (letter_matches && strcmp(key_word(key), entry_key + 1) == 0) {
            cst_val* phones = nullptr;
            for (int j = 1; addenda[i][j]; ++j) phones = cons_val(string_val(addenda[i][j]), phones);
            *found = true;
            return val_reverse(phones);
        }
    }
    return nullptr;
}

int find_lexicon_entry(const eu_lexicon* lexicon, const char* key, int n) {
    const cst_lexicon& l = lexicon->flite;
    int start = 0;
    int end = l.num_bytes;
    if (end <= 0 || !l.data) return -1;
    // Every pass shrinks [start, end), so the search ends on any data.
    for (;;) {
        int mid = nearest_key_start(l, (start + end) / 2, start, end);
        // Only a position after a separator holds a key; the data's first
        // byte holds none and counts as smaller than every word.
        int c = -1;
        char letter;
        if (mid > 0 && l.data[mid - 1] == kSeparator) c = compare_key(l, mid, key, &letter);
        if (c == 0) return choose_entry(*lexicon, mid, key, n);
        if (c > 0) {
            if (mid <= start) return -1;
            end = mid;
        } else {
            start = mid + 2;
            if (start >= end) return -1;
            while (start < end && l.data[start - 1] != kSeparator) ++start;
            if (start >= end) return -1;
        }
    }
}

cst_val* lex_lookup(const eu_lexicon* lexicon, const char* word, const char* pos, int n, int* found) {
    bool in_dictionary = false;
    cst_val* phones = lookup_dictionaries(*lexicon, word, pos, n, &in_dictionary);
    if (found) *found = phones != nullptr;
    if (phones) return phones;
    if (lexicon->flite.lts_function) return lexicon->flite.lts_function(&lexicon->flite, word, "", nullptr);
    if (lexicon->flite.lts_rule_set) return phones_by_rules(word, lexicon->flite.lts_rule_set);
    return nullptr;
}

int in_lex(const eu_lexicon* lexicon, const char* word, const char* pos) {
    char* key = make_key(word, pos);
    bool found = false;
    delete_val(find_in_addenda(lexicon, key, &found));
    if (!found) found = find_lexicon_entry(lexicon, key, 0) >= 0;
    cst_free(key);
    return found ? 1 : 0;
}

eu_lexicon* val_lexicon(const cst_val* v) {
    return reinterpret_cast<eu_lexicon*>(::val_lexicon(v));
}

cst_val* lexicon_val(const eu_lexicon* lexicon) {
    return ::lexicon_val(&lexicon->flite);
}

}  // namespace eurofront

using namespace eurofront;

extern "C" {

cst_val* lex_lookup_dictionaries(const eu_lexicon* lexicon, const char* word, const char* pos, int n) {
    bool found = false;
    return lookup_dictionaries(*lexicon, word, pos, n, &found);
}

int lex_count_transcripts(const eu_lexicon* lexicon, const char* word, const char* pos) {
    // A lexicon of one transcript per word has one for every word.
    if (!lexicon->multi_transcript) return 1;
    char* key = make_key(word, pos);
    bool in_addenda = false;
    delete_val(find_in_addenda(lexicon, key, &in_addenda));
    int count = 1;
    if (!in_addenda) {
        // The word's entries are neighbours: count them from its first.
        const cst_lexicon& l = lexicon->flite;
        int entry = find_lexicon_entry(lexicon, key, 0);
        if (entry >= 0) {
            for (int p = next_key_start(l, entry, l.num_bytes); p < l.num_bytes && same_word(l, p, key);
                 p = next_key_start(l, p, l.num_bytes))
                ++count;
        }
    }
    cst_free(key);
    return count;
}
}

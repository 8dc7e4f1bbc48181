#include "SearchScore.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace quilb {

namespace {

const size_t kMaxTextBytes = 65536;
const size_t kMaxSearchWords = 64;
static_assert(kMaxSearchWords <= 64, "a score keeps one bit per search word");

bool isSeparator(unsigned char c) {
    return c < 0x80 && (c <= ' ' || c == 0x7F || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') ||
                        (c >= '[' && c <= '`') || (c >= '{' && c <= '~'));
}

unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Whether the folded word begins the text's bytes [at, end).
bool begins(const std::string& word, const std::string& text, size_t at, size_t end) {
    if (end - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (fold(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

void searchScoreFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const unsigned char* text = sqlite3_value_text(argv[0]);
    const unsigned char* search = sqlite3_value_text(argv[1]);
    if (!text || !search) {
        sqlite3_result_int64(context, 0);
        return;
    }
    // The search is a bound value, the same for every row: SQLite keeps its
    // words with the statement for as long as it stays so.
    const SearchWords* words = static_cast<const SearchWords*>(sqlite3_get_auxdata(context, 1));
    std::unique_ptr<SearchWords> made;
    if (!words) {
        made.reset(new (std::nothrow) SearchWords(std::string(
            reinterpret_cast<const char*>(search), static_cast<size_t>(sqlite3_value_bytes(argv[1])))));
        if (!made) {
            sqlite3_result_error_nomem(context);
            return;
        }
        words = made.get();
    }
    sqlite3_result_int64(context,
                         words->score(std::string(reinterpret_cast<const char*>(text),
                                                  static_cast<size_t>(sqlite3_value_bytes(argv[0])))));
    // Last: SQLite may release what it is given at once.
    if (made)
        sqlite3_set_auxdata(context, 1, made.release(), [](void* p) { delete static_cast<SearchWords*>(p); });
}

}  // namespace

SearchWords::SearchWords(const std::string& search) {
    std::string word;
    const size_t end = std::min(search.size(), kMaxTextBytes);
    for (size_t i = 0; i <= end && m_words.size() < kMaxSearchWords; ++i) {
        const unsigned char c = i < end ? static_cast<unsigned char>(search[i]) : ' ';
        if (!isSeparator(c)) {
            word.push_back(static_cast<char>(fold(c)));
        } else if (!word.empty()) {
            m_words.push_back(word);
            word.clear();
        }
    }
}

long long SearchWords::score(const std::string& text) const {
    if (m_words.empty()) return 0;
    uint64_t found = 0;  // one bit per search word
    const size_t end = std::min(text.size(), kMaxTextBytes);
    size_t at = 0;
    while (at < end) {
        while (at < end && isSeparator(static_cast<unsigned char>(text[at]))) ++at;
        size_t wordEnd = at;
        while (wordEnd < end && !isSeparator(static_cast<unsigned char>(text[wordEnd]))) ++wordEnd;
        if (wordEnd > at)
            for (size_t w = 0; w < m_words.size(); ++w)
                if (!(found >> w & 1) && begins(m_words[w], text, at, wordEnd)) found |= uint64_t(1) << w;
        at = wordEnd;
    }
    return __builtin_popcountll(found);
}

long long searchScore(const std::string& text, const std::string& search) {
    return SearchWords(search).score(text);
}

bool registerSearchScore(sqlite3* db) {
    return sqlite3_create_function_v2(db, "SEARCH_SCORE", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      searchScoreFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quilb

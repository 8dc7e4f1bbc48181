#include "SearchScore.h"

#include <vector>

namespace quilb {

namespace {

const size_t kMaxTextBytes = 65536;
const size_t kMaxSearchWords = 64;

bool isSeparator(unsigned char c) {
    return c < 0x80 && (c <= ' ' || c == 0x7F || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') ||
                        (c >= '[' && c <= '`') || (c >= '{' && c <= '~'));
}

unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (isSeparator(c)) {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(fold(c)));
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

void searchScoreFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const unsigned char* text = sqlite3_value_text(argv[0]);
    const unsigned char* search = sqlite3_value_text(argv[1]);
    if (!text || !search) {
        sqlite3_result_int64(context, 0);
        return;
    }
    sqlite3_result_int64(context,
                         searchScore(std::string(reinterpret_cast<const char*>(text),
                                                 static_cast<size_t>(sqlite3_value_bytes(argv[0]))),
                                     std::string(reinterpret_cast<const char*>(search),
                                                 static_cast<size_t>(sqlite3_value_bytes(argv[1])))));
}

}  // namespace

long long searchScore(const std::string& text, const std::string& search) {
    const std::vector<std::string> textWords = words(text.substr(0, kMaxTextBytes));
    std::vector<std::string> searchWords = words(search.substr(0, kMaxTextBytes));
    if (searchWords.size() > kMaxSearchWords) searchWords.resize(kMaxSearchWords);
    long long score = 0;
    for (const std::string& wanted : searchWords) {
        for (const std::string& word : textWords) {
            if (word.compare(0, wanted.size(), wanted) == 0) {
                ++score;
                break;
            }
        }
    }
    return score;
}

bool registerSearchScore(sqlite3* db) {
    return sqlite3_create_function_v2(db, "SEARCH_SCORE", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      searchScoreFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quilb

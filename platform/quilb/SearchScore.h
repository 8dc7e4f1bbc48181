#ifndef QUILB_SEARCHSCORE_H
#define QUILB_SEARCHSCORE_H

#include <sqlite3.h>

#include <string>
#include <vector>

namespace quilb {

// SEARCH_SCORE(text, search): how many words of search begin some word of
// text. A word is a longest run of bytes that are neither ASCII white space
// nor ASCII punctuation (so every byte of a non-ASCII character belongs to a
// word). Words are compared with ASCII letters folded to one case; other
// bytes compare exactly. A search word that occurs twice counts twice. NULL
// or empty arguments score 0. The work is bounded: only the first 65536
// bytes of text and the first 64 words of search are looked at. Examples:
// ("Evening News", "news") 1, ("Evening News", "eve new") 2,
// ("Newsroom", "news") 1, ("Renews", "news") 0.
long long searchScore(const std::string& text, const std::string& search);

// A search split into its (at most 64) folded words once, for scoring many
// texts: a statement that scores every row against one bound search keeps
// this for the search instead of splitting it again for each row.
class SearchWords {
public:
    explicit SearchWords(const std::string& search);
    long long score(const std::string& text) const;

private:
    std::vector<std::string> m_words;
};

// Registers SEARCH_SCORE on the connection; false when SQLite refused.
bool registerSearchScore(sqlite3* db);

}  // namespace quilb

#endif

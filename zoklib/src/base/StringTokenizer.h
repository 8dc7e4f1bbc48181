#ifndef QUORVEX_BASE_STRINGTOKENIZER_H
#define QUORVEX_BASE_STRINGTOKENIZER_H

#include <string>
#include <vector>

namespace quorvex {
namespace base {

class StringTokenizer {
public:
    // The text without the leading and trailing characters of the set.
    static std::string trim(const std::string& text, const std::string& characters);

    // Appends the non-empty pieces of the text between delimiter characters.
    static void tokenize(const std::string& text, std::vector<std::string>& tokens,
                         const std::string& delimiters);
};

}  // namespace base
}  // namespace quorvex

#endif

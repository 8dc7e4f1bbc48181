// Splits arbitrary console lines into words and checks what every split
// must give: no empty word, plain words free of blanks, tabs and quotes,
// quoted words that begin with a quote and either end at the next one or
// run to the end of the line, and no character lost or invented.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZEQCommandHandler.h"

using quorvex::zeq::ZEQ;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> words = ZEQ::CommandHandler::splitWords(line);
    std::string kept;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.empty()) __builtin_trap();
        if (word[0] == '"') {
            const size_t close = word.find('"', 1);
            const bool closed = close == word.size() - 1;
            // Only the last word may lack its closing quote.
            if (!closed && (close != std::string::npos || i + 1 != words.size())) __builtin_trap();
        } else if (word.find_first_of(" \t\"") != std::string::npos) {
            __builtin_trap();
        }
        kept += word;
    }
    // Outside quotes only blanks and tabs are dropped.
    std::string expected;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (quoted || c == '"' || (c != ' ' && c != '\t')) expected += c;
    }
    if (kept != expected) __builtin_trap();
    return 0;
}

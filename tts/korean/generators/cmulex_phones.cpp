// Writes the pronunciation that flite's English lexicon (cmulex) gives each
// word of a word list, made small: "word<TAB>held<TAB>phones" a line, held
// 1 when the lexicon holds the word itself and 0 when its letter rules read
// it, the phones blank-separated with their stress digits (ah0, ey1). The
// lexicon keeps only the words its letter rules would read wrongly, so the
// two together are its pronunciation. Words with
// other than Latin letters, longer than 40 letters or met before are left
// out.
// A build tool: gen_loanword_lexicon.py turns its output into the Korean
// front end's table of English words.
//
//   cmulex_phones <word list> <output>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

extern "C" {
#include <flite/flite.h>
cst_lexicon* cmu_lex_init(void);
}

namespace {

const size_t kLongestWord = 40;

// Makes the word small; false when it is no plain word.
bool plainWord(char* word) {
    const size_t n = strlen(word);
    if (n == 0 || n > kLongestWord) return false;
    for (size_t i = 0; i < n; ++i) {
        if (word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] - 'A' + 'a');
        if (word[i] < 'a' || word[i] > 'z') return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: cmulex_phones <word list> <output>\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "r");
    if (in == nullptr) {
        fprintf(stderr, "cmulex_phones: cannot read %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "w");
    if (out == nullptr) {
        fprintf(stderr, "cmulex_phones: cannot write %s\n", argv[2]);
        fclose(in);
        return 1;
    }
    cst_lexicon* lexicon = cmu_lex_init();
    char line[256];
    std::set<std::string> seen;
    while (fgets(line, sizeof line, in) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (!plainWord(line) || !seen.insert(line).second) continue;
        cst_val* phones = lex_lookup(lexicon, line, nullptr, nullptr);
        fprintf(out, "%s\t%d\t", line, in_lex(lexicon, line, nullptr, nullptr) ? 1 : 0);
        for (const cst_val* p = phones; p != nullptr; p = val_cdr(p)) {
            if (p != phones) fputc(' ', out);
            fputs(val_string(val_car(p)), out);
        }
        fputc('\n', out);
        delete_val(phones);
    }
    fclose(in);
    const bool written = fclose(out) == 0;
    if (!written) fprintf(stderr, "cmulex_phones: cannot write %s\n", argv[2]);
    return written ? 0 : 1;
}

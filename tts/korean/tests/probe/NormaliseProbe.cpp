// Reads the normaliser's conversions for the python reader
// (number_check.py): each line on standard input is a kind (n: a number,
// s: a symbol run, w: a word), a tab, the text, a tab and the text that
// follows it; each answer is one line, the reading as it is (EUC-KR, with
// its marks).
#include <stdio.h>
#include <string.h>

#include "ConvertPreProcess.h"

int main() {
    PreProcess pp;
    memset(&pp, 0, sizeof pp);
    InitPreProcess_kr(&pp, "");
    char line[4096];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        line[strcspn(line, "\n")] = 0;
        char* text = strchr(line, '\t');
        char* following = text != nullptr ? strchr(text + 1, '\t') : nullptr;
        if (following == nullptr) return 2;
        *text++ = 0;
        *following++ = 0;
        char result[kResultBytes];
        if (line[0] == 'n')
            Convert_numbers_PreProcess(&pp, text, following, result);
        else if (line[0] == 's')
            Convert_symbols_PreProcess(&pp, text, result);
        else
            Convert_words_PreProcess(&pp, text, result, false);
        printf("%s\n", result);
    }
    ClearPreProcess_kr(&pp);
    return 0;
}

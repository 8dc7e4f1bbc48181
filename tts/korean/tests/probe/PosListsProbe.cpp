// Answers syllable contexts with the three decision lists, for the model's
// python interpreter to compare. A line on standard input is
//   lastTag prevLabel prevSyl curSyl nextSyl1 nextSyl2 nextSyl3 runPos runRest
// with syllables as their EUC-KR code in hex (B0A1) or NULL; the answer is
// the three lists' labels, "-" where a list writes nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PosLists.h"

namespace {

// A syllable field: its two EUC-KR bytes from four hex digits, or NULL as
// the lists compare it. False for anything else.
bool syllable(const char* text, char out[8]) {
    if (strcmp(text, "NULL") == 0) {
        memcpy(out, "NULL", 5);
        return true;
    }
    if (strlen(text) != 4 || strspn(text, "0123456789abcdefABCDEF") != 4) return false;
    const unsigned long code = strtoul(text, nullptr, 16);
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code & 0xFF);
    out[2] = 0;
    return true;
}

}  // namespace

int main() {
    char line[512];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        char tag[64], label[64], words[5][16];
        int runPos = 0, runRest = 0;
        if (sscanf(line, "%63s %63s %15s %15s %15s %15s %15s %d %d", tag, label, words[0], words[1], words[2],
                   words[3], words[4], &runPos, &runRest) != 9) {
            fprintf(stderr, "pos probe: bad line: %s", line);
            return 2;
        }
        char s[5][8];
        for (int i = 0; i < 5; ++i) {
            if (!syllable(words[i], s[i])) {
                fprintf(stderr, "pos probe: bad syllable %s: %s", words[i], line);
                return 2;
            }
        }
        char out[3][32];
        for (auto& o : out) memset(o, 0, sizeof o);
        _PredictPosTag1(tag, label, s[0], s[1], s[2], s[3], s[4], runPos, runRest, out[0]);
        _PredictPosTag2(tag, label, s[0], s[1], s[2], s[3], s[4], runPos, runRest, out[1]);
        _PredictPosTag3(tag, label, s[0], s[1], s[2], s[3], s[4], runPos, runRest, out[2]);
        printf("%s %s %s\n", out[0][0] ? out[0] : "-", out[1][0] ? out[1] : "-", out[2][0] ? out[2] : "-");
    }
    return 0;
}

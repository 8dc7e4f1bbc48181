#include "MyCode.h"

#include <stdio.h>

#include "JohabTables.h"

namespace {

const unsigned kInitialFill = 1;
const unsigned kMedialFill = 2;
const unsigned kFinalFill = 1;

bool isMark(unsigned char c) {
    return c == 0x0B || c == 0x0C || c == 0x16;
}

uint32_t johabCode(unsigned initial, unsigned medial, unsigned final) {
    return 0x8000u | (initial << 10) | (medial << 5) | final;
}

// The Johab code of one EUC-KR character, 0 for one that is no Hangul.
uint32_t codeOf(unsigned char lead, unsigned char trail) {
    if (lead == 0xA4 && trail >= 0xA1 && trail <= 0xD3) return johab_jamo_kr[trail - 0xA1];
    if (lead >= 0xB0 && lead <= 0xC8 && trail >= 0xA1 && trail <= 0xFE)
        return johab_syllables_kr[(lead - 0xB0) * 94 + (trail - 0xA1)];
    return 0;
}

// The syllable code being regrouped by MYCODE2KS_kr: a slot is 0 while
// empty, else the fill or a letter's index.
struct Pending {
    unsigned initial = 0, medial = 0, final = 0;

    bool empty() const { return initial == 0 && medial == 0 && final == 0; }
    bool complete() const { return initial != 0 && medial != 0 && final != 0; }
    void fill() {
        if (initial == 0) initial = kInitialFill;
        if (medial == 0) medial = kMedialFill;
        if (final == 0) final = kFinalFill;
    }
};

// The entry of a syllable's code in johab_syllables_kr, or null. The table
// rises (its generator checks it), so a bisection finds what the linear
// SearchMyCode_kr finds, with a dozen comparisons instead of up to 2,350.
const uint32_t* findSyllable(uint32_t code) {
    const uint32_t* low = johab_syllables_kr;
    const uint32_t* high = johab_syllables_kr + 2350;
    while (low < high) {
        const uint32_t* middle = low + (high - low) / 2;
        if (*middle < code)
            low = middle + 1;
        else
            high = middle;
    }
    return low < johab_syllables_kr + 2350 && *low == code ? low : nullptr;
}

unsigned char* writeSyllable(unsigned char* out, const uint32_t* entry) {
    const long k = entry - johab_syllables_kr;
    *out++ = static_cast<unsigned char>(0xB0 + k / 94);
    *out++ = static_cast<unsigned char>(0xA1 + k % 94);
    return out;
}

unsigned char* writeJamo(unsigned char* out, uint32_t code) {
    const uint32_t* entry = SearchMyCode_kr(&code, johab_jamo_kr, 51);
    if (entry == nullptr) return out;
    *out++ = 0xA4;
    *out++ = static_cast<unsigned char>(0xA1 + (entry - johab_jamo_kr));
    return out;
}

// Writes the pending syllable; returns true when its final letter must be
// read again as the start of the next syllable.
bool emit(Pending& p, unsigned char*& out, bool beforeMark) {
    bool reread = false;
    const uint32_t whole = johabCode(p.initial, p.medial, p.final);
    const uint32_t open = johabCode(p.initial, p.medial, kFinalFill);
    if (const uint32_t* entry = findSyllable(whole)) {
        out = writeSyllable(out, entry);
    } else if (const uint32_t* openEntry = findSyllable(open)) {
        out = writeSyllable(out, openEntry);
        reread = !beforeMark;
    } else {
        if (p.initial != kInitialFill) out = writeJamo(out, johabCode(p.initial, kMedialFill, kFinalFill));
        if (p.medial != kMedialFill) out = writeJamo(out, johabCode(kInitialFill, p.medial, kFinalFill));
        if (p.final != kFinalFill) out = writeJamo(out, johabCode(kInitialFill, kMedialFill, p.final));
    }
    p = Pending();
    return reread;
}

}  // namespace

const uint32_t* SearchMyCode_kr(const uint32_t* key, const uint32_t* table, int count) {
    for (int i = 0; i < count; ++i)
        if (table[i] == *key) return table + i;
    return nullptr;
}

int KS2MYCODE_kr(const char* text, char* out) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    bool verbatim = false;
    while (*in != 0) {
        const unsigned char c = *in;
        if (verbatim || isMark(c)) {
            *o++ = c;
            ++in;
            if (isMark(c)) verbatim = !verbatim;
            continue;
        }
        if (c <= 0x7E) {
            *o++ = c;
            ++in;
            continue;
        }
        // A lead byte at the very end has no second byte to take.
        const unsigned char trail = in[1];
        in += trail == 0 ? 1 : 2;
        const uint32_t code = codeOf(c, trail);
        if (code == 0) {
            *o++ = 0xFF;
            *o++ = 0xFF;
            *o++ = 0xFF;
            continue;
        }
        const unsigned char letters[3] = {mycode_initial_kr[(code >> 10) & 31],
                                          mycode_medial_kr[(code >> 5) & 31], mycode_final_kr[code & 31]};
        for (unsigned char letter : letters)
            if (letter != '0') *o++ = letter;
    }
    *o = 0;
    return 0;
}

int MYCODE2KS_kr(const char* text, char* out) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    Pending p;
    bool verbatim = false;
    size_t at = 0;
    while (in[at] != 0) {
        const unsigned char ch = in[at];
        const unsigned char nx = in[at + 1];
        if (verbatim || isMark(ch)) {
            *o++ = ch;
            ++at;
            if (isMark(ch)) verbatim = !verbatim;
            continue;
        }
        bool consumed = false;
        bool tookFinal = false;
        if (IsMycodeConsonant(ch)) {
            if (p.initial == 0 && p.medial == 0) {
                if (IsMycodeCluster(ch)) {
                    p.initial = kInitialFill;
                    p.medial = kMedialFill;
                    p.final = final_index_kr[ch];
                } else {
                    p.initial = initial_index_kr[ch];
                }
                consumed = true;
            } else if (p.medial == 0) {
                p.medial = kMedialFill;
                p.final = kFinalFill;
            } else if (IsMycodeVowel(nx)) {
                p.final = kFinalFill;
            } else {
                p.final = final_index_kr[ch];
                consumed = tookFinal = true;
            }
        } else if (IsMycodeVowel(ch)) {
            if (p.empty()) {
                p.initial = kInitialFill;
                p.medial = medial_index_kr[ch];
                p.final = kFinalFill;
                consumed = true;
            } else if (p.medial != 0) {
                p.final = kFinalFill;
            } else {
                p.medial = medial_index_kr[ch];
                consumed = true;
            }
        } else if (p.empty()) {
            *o++ = ch;
            ++at;
            continue;
        } else {
            p.fill();
        }
        if (nx == 0) p.fill();
        if (consumed) ++at;
        const unsigned char after = in[at];
        const bool beforeMark = after == 0x0B || after == 0x0C;
        if (beforeMark || p.complete()) {
            if (emit(p, o, beforeMark) && tookFinal) --at;
        }
    }
    *o = 0;
    return 0;
}

int MakeCanonicalGraphForm_kr(const char* text, char* out) {
    enum { Start, AfterInitial, AfterVowel } state = Start;
    char* o = out;
    for (const char* p = text; *p != 0; ++p) {
        const unsigned char c = *p;
        const bool vowel = IsMycodeVowel(c);
        const bool blank = c == ' ';
        switch (state) {
            case Start:
                if (blank) {
                    *o++ = ' ';
                } else if (vowel) {
                    *o++ = '_';
                    *o++ = c;
                    state = AfterVowel;
                } else {
                    *o++ = c;
                    state = AfterInitial;
                }
                break;
            case AfterInitial:
                if (blank) {
                    fprintf(stderr, "Unexpected state: %s\n", text);
                } else if (vowel) {
                    *o++ = c;
                    state = AfterVowel;
                } else {
                    *o++ = '_';
                    *o++ = '_';
                    *o++ = c;
                }
                break;
            case AfterVowel:
                if (blank) {
                    *o++ = '_';
                    *o++ = ' ';
                    state = Start;
                } else if (vowel) {
                    *o++ = '_';
                    *o++ = '_';
                    *o++ = c;
                } else if (IsMycodeVowel(static_cast<unsigned char>(p[1]))) {
                    *o++ = '_';
                    *o++ = c;
                    state = AfterInitial;
                } else {
                    *o++ = c;
                    state = Start;
                }
                break;
        }
    }
    if (state == AfterInitial) {
        *o++ = '_';
        *o++ = '_';
    } else if (state == AfterVowel) {
        *o++ = '_';
    }
    *o = 0;
    return 0;
}

int MakeCanonicalPhoneForm_kr(const char* text, char* out) {
    enum { Start, AfterInitial, AfterVowel } state = Start;
    char* o = out;
    for (const char* p = text; *p != 0; ++p) {
        const unsigned char c = *p;
        const bool vowel = IsMycodeVowel(c);
        const bool blank = c == ' ';
        const bool finalAble =
            c == '1' || c == '4' || c == '7' || c == '9' || c == 'H' || c == 'I' || c == 'N';
        switch (state) {
            case Start:
                if (blank) {
                    *o++ = ' ';
                } else if (vowel) {
                    *o++ = '_';
                    *o++ = c;
                    state = AfterVowel;
                } else if (c != 'N') {
                    *o++ = c;
                    state = AfterInitial;
                }
                break;
            case AfterInitial:
                if (blank) {
                    *o++ = 's';
                    *o++ = '_';
                    *o++ = ' ';
                    state = Start;
                } else if (vowel) {
                    *o++ = c;
                    state = AfterVowel;
                } else if (finalAble) {
                    *o++ = 's';
                    *o++ = c;
                    state = Start;
                } else {
                    *o++ = 's';
                    *o++ = '_';
                    *o++ = c;
                }
                break;
            case AfterVowel:
                if (blank) {
                    *o++ = '_';
                    *o++ = ' ';
                    state = Start;
                } else if (vowel) {
                    *o++ = '_';
                    *o++ = '_';
                    *o++ = c;
                } else if (c == 'N') {
                    *o++ = c;
                    state = Start;
                } else if (IsMycodeVowel(static_cast<unsigned char>(p[1]))) {
                    *o++ = '_';
                    *o++ = c;
                    state = AfterInitial;
                } else if (finalAble) {
                    *o++ = c;
                    state = Start;
                } else {
                    *o++ = '_';
                    *o++ = c;
                    state = AfterInitial;
                }
                break;
        }
    }
    if (state == AfterInitial) {
        *o++ = 's';
        *o++ = '_';
    } else if (state == AfterVowel) {
        *o++ = '_';
    }
    *o = 0;
    return 0;
}

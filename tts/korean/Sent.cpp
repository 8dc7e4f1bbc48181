#include "Sent.h"

#include <stdlib.h>
#include <string.h>

#include "BoundedText.h"
#include "HanjaWords.h"
#include "KoreanLimits.h"
#include "LingAnal.h"

namespace {

const Eojeol kEmptyEojeol = {{0}, {0}, {0}, {0}, {0}, {0}, -1};

const size_t kWorkBytes = 10240;
const int kParenthesisDepth = 6;

// Whether the group text[open + 1, close) repeats the Hangul just before
// text[open]: a gloss, its Hanja (read by hanja_words) or its Hangul the
// same syllables (학교(學校), 학교(학교)).
bool isGloss(const char* text, size_t open, size_t close) {
    const size_t length = close - open - 1;
    if (length == 0 || length % 2 != 0 || length > open) return false;
    const unsigned char* group = reinterpret_cast<const unsigned char*>(text) + open + 1;
    const char* before = text + open - length;
    for (size_t k = 0; k < length; k += 2) {
        const unsigned char lead = group[k], trail = group[k + 1];
        const char* syllable = reinterpret_cast<const char*>(group + k);
        if (lead >= 0xCA && lead <= 0xFD && trail >= 0xA1 && trail <= 0xFE)
            syllable = hanja_words[94 * (lead - 0xCA) + (trail - 0xA1)];
        else if (lead < 0xB0 || lead > 0xC8)
            return false;
        if (memcmp(syllable, before + k, 2) != 0) return false;
    }
    return true;
}

bool isLatinLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHangulLead(unsigned char c) {
    return c >= 0xB0 && c <= 0xC8;
}

// Whether the group text[open, close] stands inside a word: right after
// its Hangul or letters and right before Hangul, a particle or an ending
// of the word before it (서울(수도)은, 10일(월)에).
bool continuesWord(const char* text, size_t open, size_t close) {
    const unsigned char before = open > 0 ? static_cast<unsigned char>(text[open - 1]) : 0;
    return (before >= 0x80 || isLatinLetter(before)) &&
           isHangulLead(static_cast<unsigned char>(text[close + 1]));
}

// Parenthesised text is read, set off by pauses: the parentheses of a
// closed group become ", " (one comma where groups meet), but the ")" of a
// group inside a word goes without a pause, so that the particle or ending
// joins the group's last word ("질문(그리고 답)을" 질문, 그리고 답을). A group that
// is a gloss of the word before it goes, with what it holds. Only six open
// parentheses are remembered: a deeper "(" stays as a plain character (its
// ")" then closes the innermost remembered one), and so does a "(" that no
// ")" closes, or a ")" with none open.
void setOffParentheses(const char* text, BoundedText& out) {
    enum Mark : char { Keep, Drop, SetOff };
    const size_t length = strlen(text);
    char* marks = static_cast<char*>(calloc(length + 1, 1));
    if (marks == nullptr) abort();
    size_t open[kParenthesisDepth];
    int depth = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ')' && depth > 0) {
            const size_t at = open[--depth];
            if (isGloss(text, at, i)) {
                memset(marks + at, Drop, i - at + 1);
            } else {
                marks[at] = SetOff;
                marks[i] = continuesWord(text, at, i) ? Drop : SetOff;
            }
        } else if (text[i] == '(' && depth < kParenthesisDepth) {
            open[depth++] = i;
        }
    }
    for (size_t i = 0; i < length; ++i) {
        if (marks[i] == Drop) continue;
        if (marks[i] == Keep) {
            out.push(text[i]);
            continue;
        }
        size_t n = out.length();
        while (n > 0 && out.text()[n - 1] == ' ') --n;
        out.truncate(n);
        if (n > 0 && out.text()[n - 1] != ',') out.push(',');
        out.push(' ');
    }
    free(marks);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Each run of white space becomes one line feed when it holds a line end,
// else one blank; line ends at the end go.
void collapseWhiteSpace(const char* text, BoundedText& out) {
    for (const char* p = text; *p != 0;) {
        if (!isSpace(*p)) {
            out.push(*p++);
            continue;
        }
        bool lineEnd = false;
        for (; isSpace(*p); ++p) lineEnd = lineEnd || *p == '\n' || *p == '\r';
        out.push(lineEnd ? '\n' : ' ');
    }
    size_t n = out.length();
    while (n > 0 && (out.text()[n - 1] == '\n' || out.text()[n - 1] == '\r')) --n;
    out.truncate(n);
}

bool isPauseMark(const char* token, size_t length) {
    return length == 5 && (strncmp(token, "[sp0]", 5) == 0 || strncmp(token, "[sp1]", 5) == 0 ||
                           strncmp(token, "[sp2]", 5) == 0);
}

// Calls visit(token, length) for every word token (blank-separated, not
// empty, not a pause mark), at most limit of them; returns how many.
template <typename Visit>
int forEachWord(const char* text, int limit, Visit visit) {
    int words = 0;
    for (const char* p = text; *p != 0 && words < limit;) {
        const char* end = strchr(p, ' ');
        const size_t length = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
        if (length > 0 && !isPauseMark(p, length)) visit(words++, p, length);
        if (end == nullptr) break;
        p = end + 1;
    }
    return words;
}

}  // namespace

// Records without a two-byte character in pron have no pronunciation; the
// others keep their order.
void RemoveUnpronounced(Sent* sent, int* keptFrom) {
    const int count = GetSizeMyVector_kr(sent);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sent, i));
        bool pronounced = false;
        for (size_t k = 0; k < sizeof eojeol->pron && eojeol->pron[k] != 0 && !pronounced; ++k)
            pronounced = static_cast<unsigned char>(eojeol->pron[k]) >= 0x80;
        if (!pronounced) continue;
        if (kept != i) SetValueMyVector_kr(sent, eojeol, kept);
        if (keptFrom != nullptr) keptFrom[kept] = i;
        ++kept;
    }
    sent->count = kept;
}

int InitSent_kr(Sent* sent) {
    return InitMyVector_kr(sent, sizeof(Eojeol));
}

int ClearSent_kr(Sent* sent) {
    return ClearMyVector_kr(sent);
}

int SetEojeolSize_kr(Sent* sent, int count) {
    ClearSent_kr(sent);
    if (count < 1) return -1;
    for (int i = 0; i < count; ++i) PushBackMyVector_kr(sent, &kEmptyEojeol);
    return 0;
}

int ExpandEojeol_kr(Sent* sent, int count) {
    const int old = GetSizeMyVector_kr(sent);
    SetSizeMyVector_kr(sent, old + count);
    for (int i = 0; i < count; ++i) SetValueMyVector_kr(sent, &kEmptyEojeol, old + i);
    return 0;
}

int FillSent_kr(LingAnal* state, char* text) {
    char read[kWorkBytes];
    BoundedText parenthesised(read, sizeof read);
    setOffParentheses(text, parenthesised);
    char work[kWorkBytes];
    BoundedText collapsed(work, sizeof work);
    collapseWhiteSpace(read, collapsed);

    const int count = forEachWord(work, kMaxEojeols, [](int, const char*, size_t) {});
    if (count == 0) {
        ClearSent_kr(&state->sent);
        return -1;
    }
    SetEojeolSize_kr(&state->sent, count);
    forEachWord(work, count, [state](int index, const char* token, size_t length) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(&state->sent, index));
        CopyToField(eojeol->word, sizeof eojeol->word, token, length);
    });
    return 0;
}

#include "Sent.h"

#include <string.h>

#include "BoundedText.h"
#include "KoreanLimits.h"
#include "LingAnal.h"

namespace {

const Eojeol kEmptyEojeol = {{0}, {0}, {0}, {0}, {0}, {0}, -1};

const size_t kWorkBytes = 10240;
const int kParenthesisDepth = 6;

// Removes every closed parenthesised group, nested ones with their outer
// group. Only six open parentheses are remembered: a deeper "(" stays as a
// plain character (its ")" then closes the innermost remembered one).
void removeParentheses(char* text) {
    char* open[kParenthesisDepth];
    int depth = 0;
    char* out = text;
    for (const char* in = text; *in != 0; ++in) {
        if (*in == ')' && depth > 0) {
            out = open[--depth];
            continue;
        }
        if (*in == '(' && depth < kParenthesisDepth) open[depth++] = out;
        *out++ = *in;
    }
    *out = 0;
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
    removeParentheses(text);
    char work[kWorkBytes];
    BoundedText collapsed(work, sizeof work);
    collapseWhiteSpace(text, collapsed);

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

#include "G2P.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BoundedText.h"
#include "LingAnal.h"
#include "MyCode.h"
#include "PhoneUnits.h"
#include "PronJunctions.h"
#include "PronRules.h"

namespace {

const char kConversionMark = 0x0C;
const size_t kCellBytes = 10;

char* allocate(size_t size) {
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) abort();
    buffer[0] = 0;
    return buffer;
}

// Calls each(text, length) for every character of pron: a two-byte
// character (a byte of 0x80 or above and the byte after it) or one byte.
// A lead byte without a second byte is no character.
template <typename Each>
void forEachCharacter(const char* pron, size_t size, Each each) {
    const size_t n = strnlen(pron, size);
    for (size_t i = 0; i < n;) {
        if (static_cast<unsigned char>(pron[i]) >= 0x80) {
            if (i + 1 < n) each(pron + i, 2);
            i += 2;
        } else {
            each(pron + i, 1);
            ++i;
        }
    }
}

char* lettersOf(const char* text) {
    char* letters = allocate(2 * strlen(text) + 4);
    KS2MYCODE_kr(text, letters);
    return letters;
}

// The per-letter tag cells of one eojeol while it is tagged.
class Cells {
public:
    explicit Cells(const char* letters) : m_letters(letters), m_count(strlen(letters)) {
        m_cells = static_cast<char(*)[kCellBytes]>(malloc((m_count + 1) * kCellBytes));
        if (m_cells == nullptr) abort();
        for (size_t p = 0; p < m_count; ++p) set(p, "?");
    }
    ~Cells() { free(m_cells); }
    Cells(const Cells&) = delete;
    Cells& operator=(const Cells&) = delete;

    size_t count() const { return m_count; }
    char letter(size_t p) const { return m_letters[p]; }
    const char* cell(size_t p) const { return m_cells[p]; }
    void set(size_t p, const char* text) { CopyToField(m_cells[p], kCellBytes, text); }
    void setTag(size_t p, const char* tag, int number) {
        char text[64];
        snprintf(text, sizeof text, "%.40s%d", tag, number);
        set(p, text);
    }
    bool unassigned(size_t p) const { return strcmp(m_cells[p], "?") == 0; }

private:
    const char* m_letters;
    size_t m_count;
    char (*m_cells)[kCellBytes];
};

// The morpheme's letters claim the first place where they stand and whose
// cell is unassigned; true when found.
bool claim(Cells& cells, const char* morphemeLetters, const char* tag, int number) {
    const size_t length = strlen(morphemeLetters);
    if (length == 0 || length > cells.count()) return false;
    for (size_t p = 0; p + length <= cells.count(); ++p) {
        if (cells.cell(p)[0] != '?') continue;
        bool same = true;
        for (size_t k = 0; k < length && same; ++k) same = cells.letter(p + k) == morphemeLetters[k];
        if (!same) continue;
        for (size_t k = 0; k < length; ++k) cells.setTag(p + k, tag, number);
        return true;
    }
    return false;
}

// A morpheme whose letters do not occur (a converted number or word) tags
// the letters of the next converted stretch: from its opening tab up to
// its closing one, which spends the number.
void bracketRule(Cells& cells, const char* tag, int& number) {
    bool opened = false;
    for (size_t p = 0; p < cells.count(); ++p) {
        if (!cells.unassigned(p)) continue;
        const bool tab = cells.letter(p) == '\t';
        if (!opened) {
            if (!tab) continue;
            cells.set(p, "\t");
            opened = true;
        } else if (tab) {
            cells.set(p, "\t");
            number = (number + 1) % 10;
            return;
        } else {
            cells.setTag(p, tag, number);
        }
    }
}

// Tags the letters of one eojeol into its g2pTags; false when its posTag
// holds no token (g2pTags is then left as it was).
bool tagEojeol(Eojeol* eojeol, bool& stretch) {
    BoundedText text(2 * sizeof eojeol->pron);
    forEachCharacter(eojeol->pron, sizeof eojeol->pron, [&](const char* c, size_t n) {
        if (n == 1 && *c == kConversionMark) {
            text.push('\t');
        } else {
            text.append(c, n);
        }
    });
    char* letters = lettersOf(text.text());
    Cells cells(letters);
    for (size_t p = 0; p < cells.count(); ++p) {
        if (cells.letter(p) == '\t') {
            stretch = !stretch;
        } else if (stretch) {
            cells.set(p, "SW0");
        }
    }

    char tokens[sizeof eojeol->posTag + 1];
    CopyToField(tokens, sizeof tokens, eojeol->posTag, strnlen(eojeol->posTag, sizeof eojeol->posTag));
    int number = 0;
    bool anyToken = false;
    for (char* token = strtok(tokens, " "); token != nullptr; token = strtok(nullptr, " ")) {
        anyToken = true;
        char* slash = strrchr(token, '/');
        if (slash == nullptr) continue;
        *slash = 0;
        const char* tag = slash + 1;
        char* morpheme = lettersOf(token);
        if (claim(cells, morpheme, tag, number)) {
            number = (number + 1) % 10;
        } else {
            bracketRule(cells, tag, number);
        }
        free(morpheme);
    }
    if (!anyToken) {
        free(letters);
        return false;
    }
    for (size_t p = 0; p < cells.count(); ++p) {
        if (!cells.unassigned(p)) continue;
        char text[16];
        snprintf(text, sizeof text, "?NN%d", number);
        cells.set(p, text);
        number = (number + 1) % 10;
    }

    BoundedText line(eojeol->g2pTags, sizeof eojeol->g2pTags);
    for (size_t p = 0; p < cells.count(); ++p) {
        const char c = cells.letter(p);
        if (c == '\t' || c == ' ') continue;
        const char* cell = cells.cell(p);
        if (cell[0] == '?') ++cell;
        // A cell is a tag token: a tab in it goes with the byte after it.
        char token[kCellBytes];
        size_t kept = 0;
        for (const char* q = cell; *q != 0; ++q) {
            if (*q == '\t') {
                if (q[1] == 0) break;
                ++q;
                continue;
            }
            token[kept++] = *q;
        }
        token[kept] = 0;
        // Whole tokens only: a line too long for the field ends at the last
        // one that fits.
        if (line.length() + (line.length() > 0) + kept + 1 > line.size()) break;
        if (line.length() > 0) line.push(' ');
        line.append(token);
    }
    free(letters);
    return true;
}

// What the rules see of one eojeol: its letters and, for each, the tag of
// its g2pTags token without the morpheme number, unless a junction of the
// lexicon puts its own tag there. Plain data: an array of them starts
// zero-filled and is released with release().
class RuleView {
public:
    void release() { free(m_letters); }

    void spell(const char* graph) {
        m_graph = graph;
        m_letters = lettersOf(graph);
    }
    const char* graph() const { return m_graph; }
    const char* letters() const { return m_letters; }
    size_t length() const { return strlen(m_letters); }
    void setTagged(bool tagged) { m_tagged = tagged; }
    // The tag for the letter at position (counted from the first letter).
    void override(size_t position, const char* tag) {
        if (m_overrides < kMaxOverrides) m_override[m_overrides++] = {position, tag};
    }

    // Appends the eojeol's tag tokens and the blank's "S" to a tag text;
    // nothing for an eojeol without tokens.
    void appendTags(const char* g2pTags, BoundedText& tagText) const {
        if (!m_tagged) return;
        size_t position = 0;
        for (const char* p = g2pTags; *p != 0;) {
            while (*p == ' ') ++p;
            if (*p == 0) break;
            const char* end = p;
            while (*end != 0 && *end != ' ') ++end;
            const char* tag = overridden(position);
            if (tag != nullptr) {
                tagText.append(tag);
            } else {
                for (const char* q = p; q < end; ++q)
                    if (*q < '0' || *q > '9') tagText.push(*q);
            }
            tagText.push(' ');
            ++position;
            p = end;
        }
        tagText.append("S ");
    }

private:
    static const int kMaxOverrides = 16;
    struct Override {
        size_t position;
        const char* tag;
    };

    const char* overridden(size_t position) const {
        for (int k = m_overrides - 1; k >= 0; --k)
            if (m_override[k].position == position) return m_override[k].tag;
        return nullptr;
    }

    const char* m_graph;
    char* m_letters;
    bool m_tagged;
    Override m_override[kMaxOverrides];
    int m_overrides;
};

// The tense junctions marked in one eojeol.
const size_t kMaxTenseJunctions = 4;

const char* junctionTag(char kind) {
    return kind == 'N' ? "JN" : "JM";
}

// Puts the junctions of the lexicon, and those of the nouns the tagger
// gives, into the eojeols' rule views: the junction's silent ㅇ tagged JN or
// JM, the letters on either side NN; a tense junction's onset tagged JT,
// its coda NN.
void markJunctions(Sent* sent, RuleView* views, int count) {
    for (int i = 0; i < count; ++i) {
        char kind = 'N';
        size_t at = CompoundJunction(views[i].graph(), &kind);
        if (at == kNoJunction)
            at = NounJunction(views[i].graph(), static_cast<Eojeol*>(GetValueMyVector_kr(sent, i))->posTag);
        if (at != kNoJunction) {
            views[i].override(at - 1, "NN");
            views[i].override(at, junctionTag(kind));
            views[i].override(at + 1, "NN");
        }
        size_t tense[kMaxTenseJunctions];
        const Eojeol* eojeol = static_cast<const Eojeol*>(GetValueMyVector_kr(sent, i));
        const size_t tenseCount =
            TenseJunctions(views[i].graph(), eojeol->g2pTags, tense, kMaxTenseJunctions);
        for (size_t k = 0; k < tenseCount; ++k) {
            views[i].override(tense[k] - 1, "NN");
            views[i].override(tense[k], "JT");
        }
        if (i + 1 < count && views[i].length() > 0 &&
            PhraseJunction(views[i].graph(), views[i + 1].graph(), &kind)) {
            views[i].override(views[i].length() - 1, "NN");
            views[i + 1].override(0, junctionTag(kind));
            views[i + 1].override(1, "NN");
        }
    }
}

// The rules over eojeols [first, last] as one stretch of speech, and the
// split of their result back into the eojeols' pron.
void pronounce(Sent* sent, const RuleView* views, int first, int last) {
    size_t total = 1;
    for (int i = first; i <= last; ++i) total += views[i].length() + 1;
    BoundedText letters(total);
    // A tag token of at most 9 characters and a blank per letter.
    BoundedText tagText(10 * total + 16);
    for (int i = first; i <= last; ++i) {
        if (i > first) letters.push(' ');
        letters.append(views[i].letters());
        views[i].appendTags(static_cast<Eojeol*>(GetValueMyVector_kr(sent, i))->g2pTags, tagText);
    }
    // The last eojeol's "S " and a blank before it go.
    if (tagText.length() > 1) tagText.truncate(tagText.length() - 2);
    if (tagText.endsWith(' ')) tagText.truncate(tagText.length() - 1);

    char* pronounced = allocate(letters.length() + 1);
    _conv2phoneme_kr(tagText.text(), letters.text(), pronounced);
    for (int i = first; i <= last; ++i) static_cast<Eojeol*>(GetValueMyVector_kr(sent, i))->pron[0] = 0;
    int index = first;
    size_t length = 0;
    for (const char* p = pronounced; *p != 0; ++p) {
        if (*p == ' ') {
            ++index;
            length = 0;
            continue;
        }
        if (index > last) continue;
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sent, index));
        if (length + 1 >= sizeof eojeol->pron) continue;
        eojeol->pron[length++] = *p;
        eojeol->pron[length] = 0;
    }
    free(pronounced);
}

}  // namespace

int InitG2P_kr() {
    return 0;
}

int ClearG2P_kr() {
    return 0;
}

int Conv2Phoneme_kr(LingAnal* state) {
    Sent* sent = &state->sent;
    const int count = GetSizeMyVector_kr(sent);
    for (int i = 0; i < count; ++i)
        if (GetValueMyVector_kr(sent, i) == nullptr) return -1;
    if (count <= 0) return 0;
    RuleView* views = static_cast<RuleView*>(calloc(static_cast<size_t>(count), sizeof(RuleView)));
    if (views == nullptr) abort();
    for (int i = 0; i < count; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sent, i));
        BoundedText graph(eojeol->graph, sizeof eojeol->graph);
        forEachCharacter(eojeol->pron, sizeof eojeol->pron, [&](const char* c, size_t n) {
            if (n == 2) graph.append(c, n);
        });
        views[i].spell(eojeol->graph);
    }
    bool stretch = false;
    for (int i = 0; i < count; ++i)
        views[i].setTagged(tagEojeol(static_cast<Eojeol*>(GetValueMyVector_kr(sent, i)), stretch));
    markJunctions(sent, views, count);
    // The rules join eojeols across their blank, but not across a pause:
    // each stretch between pauses is pronounced by itself.
    for (int first = 0; first < count;) {
        int last = first;
        while (last + 1 < count) {
            const int level = static_cast<Eojeol*>(GetValueMyVector_kr(sent, last))->breakLevel;
            if (level == 1 || level == 2) break;
            ++last;
        }
        pronounce(sent, views, first, last);
        first = last + 1;
    }
    for (int i = 0; i < count; ++i) views[i].release();
    free(views);
    return 0;
}

int ConversionG2P_kr(LingAnal* state) {
    if (Conv2Phoneme_kr(state) != 0) return -1;
    if (PhonemePostProcess(state) != 0) return -1;
    return Conv2PLU_kr(state) != 0 ? -1 : 0;
}

#include "PosTag.h"

#include <stdlib.h>
#include <string.h>

#include "BoundedText.h"
#include "PosLists.h"
#include "VerbEndings.h"

namespace {

const char kWordMark = '#';
const char kOtherMark = '%';
const size_t kLabelBytes = 32;

bool isHigh(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLatin(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void emit(BoundedText& out, const char* text, size_t length, const char* tag) {
    out.append(text, length);
    out.push('/');
    out.append(tag);
    out.push(' ');
}

// A run of Latin letters (and '-') with at most an opening and a closing
// mark is a word (SL) with its marks; anything else is a symbol run (SW).
void tagWordRun(const char* run, size_t length, BoundedText& out) {
    const bool opening = run[0] == '"' || run[0] == '(' || run[0] == '\'';
    bool letters = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = run[i];
        if (isLatin(c)) {
            letters = true;
            continue;
        }
        if (c == '-' || (i == 0 && opening)) continue;
        const bool closing =
            c == '.' || c == ',' || c == ':' || c == '"' || c == '\'' || c == '(' || c == ')';
        if (closing && i == length - 1 && letters && c != '(') {
            const size_t from = opening ? 1 : 0;
            if (opening) emit(out, run, 1, "SS");
            emit(out, run + from, i - from, "SL");
            emit(out, run + i, 1, c == '.' ? "SF" : (c == ',' || c == ':') ? "SP" : "SS");
            return;
        }
        emit(out, run, length, "SW");
        return;
    }
    if (!letters) {
        emit(out, run, length, "SW");
    } else if (opening) {
        emit(out, run, 1, "SS");
        emit(out, run + 1, length - 1, "SL");
    } else {
        emit(out, run, length, "SL");
    }
}

void tagRun(const char* run, size_t length, BoundedText& out) {
    if (length == 0) return;
    if (length == 1) {
        const char c = run[0];
        if (c == '.' || c == '?' || c == '!') return emit(out, run, 1, "SF");
        if (c == ',' || c == ':') return emit(out, run, 1, "SP");
        if (c == '"' || c == '\'' || c == '(' || c == ')') return emit(out, run, 1, "SS");
    }
    size_t n = 0;
    bool digits = false;
    for (; n < length && (isDigit(run[n]) || run[n] == ',' || run[n] == '.'); ++n)
        digits = digits || isDigit(run[n]);
    if (n == length && digits) return emit(out, run, length, "SN");
    if (n > 0 && n < length) {
        // The rest starts with a character that is no part of a number, so
        // it is tagged as a word or a single mark.
        emit(out, run, n, "SN");
        const size_t rest = length - n;
        return tagRun(run + n, rest < 256 ? rest : 256, out);
    }
    tagWordRun(run, length, out);
}

void handleSym(const char* otherText, size_t* readPos, BoundedText& out) {
    const char* run = otherText + *readPos;
    const char* blank = strchr(run, ' ');
    const size_t length = blank == nullptr ? strlen(run) : static_cast<size_t>(blank - run);
    tagRun(run, length, out);
    *readPos += length + (blank == nullptr ? 0 : 1);
}

// The units of the marked text: two bytes each, a Hangul character or a
// word or other-text mark.
struct MarkedText {
    explicit MarkedText(size_t textLength) : units(2 * textLength + 2), other(2 * textLength + 2) {}
    BoundedText units;
    BoundedText other;

    size_t count() const { return units.length() / 2; }
    const char* unit(size_t k) const { return units.text() + 2 * k; }
    bool isMark(size_t k) const { return unit(k)[0] == kWordMark || unit(k)[0] == kOtherMark; }
    void push(char a, char b) {
        const char pair[2] = {a, b};
        units.append(pair, 2);
    }
    void endRun() {
        if (other.length() > 0 && !other.endsWith(' ')) other.push(' ');
    }
};

void mark(const char* joined, MarkedText& marked) {
    for (const char* p = joined; *p != 0;) {
        if (isHigh(*p)) {
            if (p[1] == 0) break;  // a lead byte without its second byte is no character
            marked.endRun();
            marked.push(p[0], p[1]);
            p += 2;
        } else if (*p == ' ') {
            marked.endRun();
            marked.push(kWordMark, kWordMark);
            ++p;
        } else {
            if (marked.other.length() == 0 || marked.other.endsWith(' ')) marked.push(kOtherMark, kOtherMark);
            marked.other.push(*p++);
        }
    }
}

void copyBounded(char* to, size_t size, const char* from, size_t limit) {
    const size_t n = strnlen(from, limit);
    memcpy(to, from, n);
    memset(to + n, 0, size - n);
}

// The context of syllable unit k, as the decision lists read it.
struct SyllableContext {
    char prev[5], cur[5], next1[5], next2[5], next3[5];
    int runPos = 0, runRest = 0;
};

void unitText(const MarkedText& marked, long k, char* out) {
    if (k < 0 || static_cast<size_t>(k) >= marked.count() || marked.isMark(static_cast<size_t>(k))) {
        memcpy(out, "NULL", 5);
        return;
    }
    out[0] = marked.unit(k)[0];
    out[1] = marked.unit(k)[1];
    out[2] = 0;
}

SyllableContext contextOf(const MarkedText& marked, size_t k) {
    SyllableContext c;
    const long at = static_cast<long>(k);
    unitText(marked, at - 1, c.prev);
    unitText(marked, at, c.cur);
    unitText(marked, at + 1, c.next1);
    unitText(marked, at + 2, c.next2);
    unitText(marked, at + 3, c.next3);
    for (size_t j = k; j > 0 && !marked.isMark(j - 1); --j) ++c.runPos;
    for (size_t j = k + 1; j < marked.count() && !marked.isMark(j); ++j) ++c.runRest;
    return c;
}

// Labels every syllable unit; returns the labels, kLabelBytes each.
char* labelSyllables(const MarkedText& marked, size_t* labelCount) {
    char* labels = static_cast<char*>(calloc(marked.count() + 1, kLabelBytes));
    if (labels == nullptr) abort();
    char prevLabel[kLabelBytes] = "NULL";
    char lastTag[8] = "NULL";
    size_t n = 0;
    for (size_t k = 0; k < marked.count(); ++k) {
        if (marked.isMark(k)) {
            copyBounded(prevLabel, sizeof prevLabel, "NULL", 30);
            continue;
        }
        const SyllableContext c = contextOf(marked, k);
        char label[kLabelBytes] = {0};
        _PredictPosTag1(lastTag, prevLabel, c.prev, c.cur, c.next1, c.next2, c.next3, c.runPos, c.runRest,
                        label);
        if (label[0] == 0)
            _PredictPosTag2(lastTag, prevLabel, c.prev, c.cur, c.next1, c.next2, c.next3, c.runPos, c.runRest,
                            label);
        if (label[0] == 0)
            _PredictPosTag3(lastTag, prevLabel, c.prev, c.cur, c.next1, c.next2, c.next3, c.runPos, c.runRest,
                            label);
        label[kLabelBytes - 1] = 0;
        copyBounded(prevLabel, sizeof prevLabel, label, 30);
        if (label[0] == 'E' && strlen(label) >= 2) {
            const char* last = strrchr(label + 2, '+');
            copyBounded(lastTag, sizeof lastTag, last == nullptr ? label + 2 : last + 1, 5);
        }
        copyBounded(labels + n * kLabelBytes, kLabelBytes, label, 30);
        ++n;
    }
    *labelCount = n;
    return labels;
}

int predict(const char* joined, BoundedText& tagged) {
    MarkedText marked(strlen(joined));
    mark(joined, marked);
    size_t labelCount = 0;
    char* labels = labelSyllables(marked, &labelCount);

    tagged.clear();
    size_t readPos = 0;
    const char* tag = "NN";
    // The marks behind a syllable (or before the first one) up to the next
    // syllable unit.
    auto handleMarks = [&](size_t& k) {
        for (; k < marked.count() && marked.isMark(k); ++k) {
            if (marked.unit(k)[0] == kWordMark) {
                if (!tagged.endsWith(' ')) emit(tagged, "", 0, tag);
                tagged.append("#/S ");
            } else {
                if (tagged.length() > 0 && !tagged.endsWith(' ')) emit(tagged, "", 0, tag);
                handleSym(marked.other.text(), &readPos, tagged);
            }
        }
    };
    size_t k = 0;
    handleMarks(k);
    if (labelCount == 0) {
        free(labels);
        return -1;
    }
    for (size_t i = 0; i < labelCount && k < marked.count(); ++i) {
        const char* label = labels + i * kLabelBytes;
        tag = strlen(label) >= 2 ? label + 2 : "";
        tagged.append(marked.unit(k), 2);
        if (label[0] == 'E') emit(tagged, "", 0, tag);
        ++k;
        handleMarks(k);
    }
    if (!tagged.endsWith(' ')) emit(tagged, "", 0, tag);
    free(labels);
    return 0;
}

// Stores one line of the tagged text in posTag, ending with a blank; a
// line too long for the field keeps its whole morphemes that fit.
void storeLine(char* posTag, size_t size, const char* line, size_t length) {
    memset(posTag, 0, size);
    if (length + 1 < size) {
        memcpy(posTag, line, length);
        if (length == 0 || line[length - 1] != ' ') posTag[length] = ' ';
        return;
    }
    size_t keep = size - 1;
    while (keep > 0 && line[keep - 1] != ' ') --keep;
    if (keep == 0) keep = CharBoundaryPrefix(line, length, size - 2);
    memcpy(posTag, line, keep);
    if (posTag[keep - 1] != ' ') posTag[keep] = ' ';
}

}  // namespace

int InitPosTag_kr() {
    return 0;
}

int ClearPosTag_kr() {
    return 0;
}

int PredictPosTag(const char* joined, char* tagged, int taggedSize) {
    BoundedText out(tagged, static_cast<size_t>(taggedSize));
    return predict(joined, out);
}

void HandleSymPosTag(const char* otherText, int* readPos, char* tagged, int taggedSize) {
    BoundedText out = BoundedText::adopt(tagged, static_cast<size_t>(taggedSize));
    size_t position = static_cast<size_t>(*readPos);
    handleSym(otherText, &position, out);
    *readPos = static_cast<int>(position);
}

int TaggingPosTag_kr(Sent* sentence) {
    const int count = GetSizeMyVector_kr(sentence);
    size_t total = 1;
    for (int j = 0; j < count; ++j) {
        const Eojeol* eojeol = static_cast<const Eojeol*>(GetValueMyVector_kr(sentence, j));
        if (eojeol == nullptr) return -1;
        total += strnlen(eojeol->word, sizeof eojeol->word) + 1;
    }
    BoundedText joined(total);
    for (int j = 0; j < count; ++j) {
        const Eojeol* eojeol = static_cast<const Eojeol*>(GetValueMyVector_kr(sentence, j));
        joined.append(eojeol->word, strnlen(eojeol->word, sizeof eojeol->word));
        joined.push(' ');
    }
    if (joined.length() > 0) joined.truncate(joined.length() - 1);

    // Room for the longest tagging of any text: a tag and marks per character.
    BoundedText tagged(24 * total + 64);
    predict(joined.text(), tagged);

    const char* text = tagged.text();
    const size_t length = tagged.length();
    int index = 0;
    size_t lineStart = 0;
    for (size_t at = 0; at <= length;) {
        const bool separator = at + 5 <= length && memcmp(text + at, " #/S ", 5) == 0;
        if (!separator && at < length) {
            ++at;
            continue;
        }
        if (at > lineStart) {
            Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sentence, index));
            if (eojeol == nullptr) return -1;
            storeLine(eojeol->posTag, sizeof eojeol->posTag, text + lineStart, at - lineStart);
            ++index;
        }
        if (at == length) break;
        at += 5;
        lineStart = at;
    }
    SplitVerbEndings(sentence);
    return 0;
}

#include "LangAnalKor.h"

#include <stdlib.h>
#include <string.h>

#include "ConvertPreProcess.h"
#include "HanjaWords.h"
#include "KoreanLimits.h"
#include "LingAnal.h"
#include "NormalisationTables.h"
#include "PronRules.h"

namespace {

const int kInitialLines = 1024;

// The object whose InitialLoad the library's one analysis state,
// myLingAnal, holds; none when nothing is loaded.
const CLangAnalKor* stateOwner = nullptr;
const int kLineBytes = 40;
const size_t kSplitAfter = 150;

bool isSentenceMark(char c) {
    return c == '.' || c == '!' || c == '?';
}
bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
// The number that ①-⑮ or ⑴-⒂ at text stands for; 0 for any other text.
int circledNumber(const unsigned char* text, size_t length) {
    if (length < 2 || (text[0] != 0xA8 && text[0] != 0xA9) || text[1] < 0xE7 || text[1] > 0xF5) return 0;
    return text[1] - 0xE6;
}

bool isAlnum(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Copies text (n bytes) into out (n + 1 bytes) with its full-width digits
// and letters (row 0xA3 of KS X 1001) as their ASCII characters, and a
// full-width comma, full stop, colon, slash, hyphen or tilde between two
// digits likewise; every other byte as it is.
void foldFullWidth(const unsigned char* text, size_t n, char* out) {
    auto fullWidth = [&](size_t at) {
        return at + 1 < n && text[at] == 0xA3 && text[at + 1] >= 0xA1 && text[at + 1] <= 0xFE;
    };
    auto digitAt = [&](size_t at) {
        return at < n && (isDigit(text[at]) || (fullWidth(at) && isDigit(text[at + 1] - 0x80)));
    };
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        if (fullWidth(i)) {
            const unsigned char c = text[i + 1] - 0x80;
            const bool betweenDigits = o > 0 && isDigit(out[o - 1]) && digitAt(i + 2);
            if (isAlnum(c) || (strchr(",.:/-~", c) != nullptr && betweenDigits)) {
                out[o++] = static_cast<char>(c);
                i += 2;
                continue;
            }
        }
        const size_t width = text[i] >= 0x82 && i + 1 < n ? 2 : 1;
        for (size_t k = 0; k < width; ++k) out[o++] = static_cast<char>(text[i + k]);
        i += width;
    }
    out[o] = 0;
}

char** allocateLines(int count, int size) {
    char** lines = static_cast<char**>(malloc(static_cast<size_t>(count) * sizeof(char*)));
    if (lines == nullptr) abort();
    for (int i = 0; i < count; ++i) {
        lines[i] = static_cast<char*>(calloc(static_cast<size_t>(size), 1));
        if (lines[i] == nullptr) abort();
    }
    return lines;
}

}  // namespace

CLangAnalKor::CLangAnalKor()
    : labels(nullptr),
      lineCount(0),
      sentenceType(0),
      inputDone(1),
      phoneList(nullptr),
      lineCapacity(0),
      lineSize(0),
      textBuffer(nullptr),
      sentence(nullptr),
      nextSentence(nullptr) {}

CLangAnalKor::~CLangAnalKor() {
    free(textBuffer);
    textBuffer = nullptr;
    CloseModule();
}

void CLangAnalKor::InitialVariable() {
    lineSize = kLineBytes;
    lineCount = 0;
    lineCapacity = kInitialLines;
    labels = allocateLines(lineCapacity, lineSize);
    sentenceType = 0;
}

void CLangAnalKor::InitialLoad(char* modelIniPath, char* configIniPath) {
    // A second load replaces the first: what that one holds is released.
    if (labels != nullptr || phoneList != nullptr || stateOwner == this) CloseModule();
    InitialVariable();
    // The analysis state is the library's one, so one object is loaded at
    // a time: loading this one releases what another loaded, and that one
    // analyses nothing until it is loaded again.
    stateOwner = InitLingAnal_kr(&myLingAnal, modelIniPath, configIniPath) == 0 ? this : nullptr;
    phoneList = static_cast<InfoLab*>(malloc(sizeof(InfoLab)));
    if (phoneList == nullptr) abort();
    InitInfoLab_kr(phoneList);
}

void CLangAnalKor::freeLabels() {
    if (labels != nullptr) {
        for (int i = 0; i < lineCapacity; ++i) free(labels[i]);
        free(labels);
    }
    labels = nullptr;
    lineCapacity = 0;
    lineCount = 0;
}

void CLangAnalKor::CloseModule() {
    if (stateOwner == this) {
        ClearLingAnal_kr(&myLingAnal);
        stateOwner = nullptr;
    }
    freeLabels();
    if (phoneList != nullptr) {
        ClearInfoLab_kr(phoneList);
        free(phoneList);
        phoneList = nullptr;
    }
}

void CLangAnalKor::RefreshInput() {
    free(textBuffer);
    textBuffer = nullptr;
    sentence = nullptr;
    nextSentence = nullptr;
    m_textEnd = nullptr;
    m_heldAt = nullptr;
    inputDone = 1;
}

void CLangAnalKor::takeText(const char* text) {
    if (nextSentence != nullptr) {
        sentence = nextSentence;
        if (m_heldAt != nullptr) *m_heldAt = m_heldByte;
        m_heldAt = nullptr;
    } else {
        free(textBuffer);
        const size_t length = text == nullptr ? 0 : strlen(text);
        textBuffer = static_cast<char*>(malloc(length + 1));
        if (textBuffer == nullptr) abort();
        if (length > 0) memcpy(textBuffer, text, length);
        textBuffer[length] = 0;
        sentence = textBuffer;
        m_textEnd = textBuffer + length;
    }
    inputDone = 1;
}

void CLangAnalKor::splitSentence() {
    char* start = sentence;
    char* end = m_textEnd;
    nextSentence = nullptr;
    char* boundary = start;
    for (char* p = start; p < end; ++p) {
        const size_t remaining = static_cast<size_t>(end - p);
        char* remainder = nullptr;
        if (remaining >= 3 && isSentenceMark(*p) && isSpace(p[1]) &&
            !IsSpacedDateStop(start, static_cast<size_t>(end - start), static_cast<size_t>(p - start))) {
            p[1] = 0;
            remainder = p + 2;
        } else if (remaining >= 4 && isSentenceMark(*p) && p[1] == '"' && isSpace(p[2])) {
            p[2] = 0;
            remainder = p + 3;
        } else if (remaining >= 3 && isLineEnd(*p) && isLineEnd(p[1])) {
            *p = 0;
            remainder = p + 2;
        } else if (static_cast<size_t>(p - start) >= kSplitAfter && *p == ' ') {
            *p = 0;
            remainder = p + 1;
        } else if (p == boundary) {
            // A stretch without a split point ends at a character boundary
            // within kMaxSentenceBytes; its remainder is the next sentence.
            const size_t length = static_cast<unsigned char>(*p) >= 0x82 && p + 1 < end ? 2 : 1;
            if (static_cast<size_t>(p - start) + length > kMaxSentenceBytes) {
                m_heldAt = p;
                m_heldByte = *p;
                *p = 0;
                remainder = p;
            }
            boundary = p + length;
        }
        if (remainder != nullptr) {
            nextSentence = remainder;
            inputDone = 0;
            return;
        }
    }
}

int CLangAnalKor::TextAnalyzePreprocess(char* src, char* dst) {
    // Full-width digits and letters read as their ASCII forms.
    const size_t length = strlen(src);
    char* folded = static_cast<char*>(malloc(length + 1));
    if (folded == nullptr) abort();
    foldFullWidth(reinterpret_cast<const unsigned char*>(src), length, folded);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(folded);
    const size_t n = strlen(folded);
    size_t o = 0;
    int count = 0;
    // Taking back a blank: the blank copied just before is overwritten.
    auto takeBack = [&](size_t i) {
        if (i > 0 && in[i - 1] == ' ' && o > 0) --o;
    };
    auto put = [&](const char* text) {
        for (; *text != 0; ++text) dst[o++] = *text;
    };
    // Whether the character of `width` bytes at i has a digit just before
    // and just after it.
    auto betweenDigits = [&](size_t i, size_t width) {
        return i > 0 && i + width < n && isDigit(in[i - 1]) && isDigit(in[i + width]);
    };
    // Whether the full stop at i closes a date written with full stops
    // (2024.12.28.): it is part of the date, not the end of a sentence.
    // The same for the date with blanks (2024. 12. 28.): the stop after the
    // day, two or three bytes behind the month's.
    const char* text = reinterpret_cast<const char*>(in);
    auto closesDate = [&](size_t i) {
        size_t start = i;
        while (start > 0 && (isDigit(in[start - 1]) || in[start - 1] == '.')) --start;
        if (IsDate(text + start, i - start, '.', 4)) return true;
        for (size_t back = 3; back <= 4; ++back)
            if (i >= back && in[i - back + 1] == ' ' && IsSpacedDateStop(text, n, i - back) &&
                !IsSpacedDateStop(text, n, i))
                return true;
        return false;
    };
    // Whether the closing quotation mark or bracket of `width` bytes at i
    // ends a word that a particle or an ending follows at once ("안녕"이라고,
    // 「춘향전」을): it goes without a pause, so that the two stay one word.
    auto closesWord = [&](size_t i, size_t width) {
        return i > 0 && in[i - 1] != ' ' && i + width + 1 < n && in[i + width] >= 0xB0 &&
               in[i + width] <= 0xC8;
    };
    // The same for a bracket of a tag, only before a particle that ends the
    // word ([공지]를, <일요일>이다); a word after it is one of its own
    // ([속보]지진이, 【단독】대통령).
    auto closesTag = [&](size_t i, size_t width) {
        if (!closesWord(i, width)) return false;
        const unsigned char* rest = in + i + width;
        for (const char* const* p = pron_particles_kr; *p != nullptr; ++p) {
            const size_t k = strlen(*p);
            if (i + width + k <= n && memcmp(rest, *p, k) == 0 && rest[k] < 0x80) return true;
        }
        return false;
    };
    // The kind of corporation that "(주)" at i stands for, or null.
    auto corporation = [&](size_t i) -> const char* {
        if (in[i] != '(' || i + 3 >= n || in[i + 3] != ')') return nullptr;
        for (const WordPair* p = corporations; p->key[0] != 0; ++p)
            if (memcmp(p->key, in + i + 1, 2) == 0) return p->reading;
        return nullptr;
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = in[i];
        if (c >= 0x82) {
            if (i + 1 >= n) {  // a lead byte without its second byte is no character
                dst[o++] = ' ';
                ++i;
                continue;
            }
            const unsigned char t = in[i + 1];
            // Symbols that are read as words: ℃ ° ℉ as 도 (a C or F after °
            // goes with it), ①-⑮ and ⑴-⒂ as their numbers, ㈜ as 주식회사.
            if ((c == 0xA1 && (t == 0xC9 || t == 0xC6)) || (c == 0xA2 && t == 0xB5)) {
                put(kDegree);
                ++count;
                i += 2;
                if (t == 0xC6 && i < n && (in[i] == 'C' || in[i] == 'F')) ++i;
                continue;
            }
            if (circledNumber(in + i, n - i) > 0) {
                const int number = circledNumber(in + i, n - i);
                if (number >= 10) dst[o++] = static_cast<char>('0' + number / 10);
                dst[o++] = static_cast<char>('0' + number % 10);
                ++count;
                i += 2;
                // ①②③ are three numbers, not 123.
                if (i < n && (isDigit(in[i]) || circledNumber(in + i, n - i) > 0)) dst[o++] = ' ';
                continue;
            }
            if (c == 0xA2 && t == 0xDF) {
                put(" ");
                put(corporations[0].reading);
                put(" ");
                ++count;
                i += 2;
                continue;
            }
            if ((c >= 0xB0 && c <= 0xC8) || (c == 0xA4 && t != 0xFD)) {
                dst[o++] = static_cast<char>(c);
                dst[o++] = static_cast<char>(t);
                ++count;
            } else if (c >= 0xCA && c <= 0xFD && t >= 0xA1 && t <= 0xFE) {
                put(hanja_words[94 * (c - 0xCA) + (t - 0xA1)]);
                ++count;
            } else if (c == 0xA1 && t == 0xAD && betweenDigits(i, 2)) {
                // The wide tilde of a range (3∼5) stays for the normaliser.
                dst[o++] = static_cast<char>(c);
                dst[o++] = static_cast<char>(t);
            } else if (c == 0xA1 && t >= 0xAF && t <= 0xBD && t % 2 == 1 &&
                       (t == 0xB3 || t == 0xBD ? closesTag(i, 2) : closesWord(i, 2))) {
                // ’ ” 〉 》 」 』 before the word's particle or ending, 〕 】
                // before its particle: nothing.
            } else if (c == 0xA4 || (c == 0xA1 && t > 0xA1) || (c == 0xA2 && t >= 0xA1 && t <= 0xE5)) {
                takeBack(i);
                put(", ");
            } else {
                put("  ");
            }
            i += 2;
            continue;
        }
        if (c == '$' && i + 1 < n && isDigit(in[i + 1])) {
            // $100 is read 100달러: the number, then the currency.
            for (++i; i < n && (isDigit(in[i]) || ((in[i] == ',' || in[i] == '.') && betweenDigits(i, 1)));
                 ++i)
                dst[o++] = static_cast<char>(in[i]);
            put(kDollar);
            ++count;
            continue;
        }
        if (const char* reading = corporation(i)) {
            // A word of its own before a name ((주)삼성); after one the
            // particle that follows joins it (삼성(주)는).
            const bool afterName = i > 0 && (in[i - 1] >= 0x80 || isAlnum(in[i - 1]));
            put(" ");
            put(reading);
            i += 4;
            if (!afterName || i >= n || in[i] < 0xB0 || in[i] > 0xC8) put(" ");
            ++count;
            continue;
        }
        if (isAlnum(c)) {
            dst[o++] = static_cast<char>(c);
            ++count;
        } else if (c == '.' || c == ',' || c == '?' || c == '!') {
            if (betweenDigits(i, 1)) {
                dst[o++] = static_cast<char>(c);
            } else if (c == '.' && closesDate(i)) {
                // Nothing: the date goes on to what follows (2024.12.28.에).
            } else {
                takeBack(i);
                dst[o++] = static_cast<char>(c);
                dst[o++] = ' ';
            }
        } else if (c == '/' && betweenDigits(i, 1)) {
            // The slash of a fraction (1/2) stays for the normaliser.
            dst[o++] = static_cast<char>(c);
        } else if (((c == '\'' || c == '"') && closesWord(i, 1)) ||
                   ((c == '>' || c == ']') && closesTag(i, 1))) {
            // The same for ' " before the word's particle or ending, > ]
            // before its particle.
        } else if (c == '\'' || c == '"' || c == '<' || c == '>' || c == '[' || c == ']' || c == '/') {
            takeBack(i);
            put(", ");
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F || c == 0x80) {
            dst[o++] = ' ';
        } else {
            dst[o++] = static_cast<char>(c);
        }
        ++i;
    }
    dst[o] = 0;
    free(folded);
    return count;
}

int CLangAnalKor::CheckType(char* text) {
    const size_t n = strlen(text);
    if (n < 2) return 'A';
    return text[n - 1] == '?' || text[n - 2] == '?' ? 'B' : 'A';
}

int32_t CLangAnalKor::formatLines() {
    const int n = phoneList->count;
    int32_t length = 0;
    for (int i = 0; i < n + 2; ++i)
        length = FormatLabelLine(phoneList, i, myLingAnal.outputMode, sentenceType, labels[i], lineSize);
    return length;
}

int32_t CLangAnalKor::TextAnalyze(const char* text) {
    if (stateOwner != this || labels == nullptr || phoneList == nullptr) {
        // Nothing is loaded, so nothing can be analysed: the text is used up.
        RefreshInput();
        return 0;
    }
    takeText(text);
    splitSentence();

    const size_t length = strlen(sentence);
    char* filtered = static_cast<char*>(calloc(kFilterExpansion * length + 1, 1));
    if (filtered == nullptr) abort();
    if (TextAnalyzePreprocess(sentence, filtered) == 0) {
        free(filtered);
        return 0;
    }
    sentenceType = static_cast<char>(CheckType(sentence));
    ClearInfoLab_kr(phoneList);
    ProcessLingAnal_kr(&myLingAnal, filtered, phoneList);
    free(filtered);

    lineCount = phoneList->count + 2;
    if (lineCount > lineCapacity) {
        for (int i = 0; i < lineCapacity; ++i) free(labels[i]);
        free(labels);
        lineCapacity = lineCount;
        labels = allocateLines(lineCapacity, lineSize);
    }
    for (int i = 0; i < lineCapacity; ++i) memset(labels[i], 0, static_cast<size_t>(lineSize));
    if (phoneList->count == 0) return 0;
    return formatLines();
}

CLangAnalKorBase* CreateLangKorean() {
    return new CLangAnalKor();
}

void DestroyLangKorean(CLangAnalKorBase* object) {
    delete object;
}

#include "PronJunctions.h"

#include <stdlib.h>
#include <string.h>

#include "HanjaWords.h"
#include "MyCode.h"
#include "PronRules.h"

namespace {

// Both texts are whole two-byte characters, so a byte prefix ends on a
// syllable.
bool beginsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool isParticle(const char* text) {
    for (const char* const* p = pron_particles_kr; *p != nullptr; ++p)
        if (strcmp(*p, text) == 0) return true;
    return false;
}

// 니, which after 입 makes the copula 입니다.
const char kNi[] = "\xb4\xcf";

// Whether byte `at` of the first `length` bytes of graph falls inside a
// plain word (번역, 불필요): no word of its own begins there.
bool withinPlain(const char* graph, size_t length, size_t at) {
    for (const char* const* w = pron_plain_kr; *w != nullptr; ++w) {
        const size_t n = strlen(*w);
        for (size_t start = 0; start + n <= length && start < at; start += 2)
            if (at < start + n && memcmp(graph + start, *w, n) == 0) return true;
    }
    return false;
}

// Whether the `length` bytes at text are a plain word.
bool plainWord(const char* text, size_t length) {
    for (const char* const* w = pron_plain_kr; *w != nullptr; ++w)
        if (strlen(*w) == length && memcmp(text, *w, length) == 0) return true;
    return false;
}

// The letters (MYCODE) of the first `bytes` bytes of graph; the caller
// frees them.
char* lettersOf(const char* graph, size_t bytes) {
    char* text = static_cast<char*>(malloc(bytes + 1));
    char* letters = static_cast<char*>(malloc(2 * bytes + 4));
    if (text == nullptr || letters == nullptr) abort();
    memcpy(text, graph, bytes);
    text[bytes] = 0;
    KS2MYCODE_kr(text, letters);
    free(text);
    return letters;
}

// The letter position of a word that begins at byte `at` of graph, when
// the syllable before it is closed by a final consonant; kNoJunction when
// it is open.
size_t afterFinal(const char* graph, size_t at) {
    char* letters = lettersOf(graph, at);
    const size_t n = strlen(letters);
    const bool closed = n >= 2 && IsMycodeConsonant(letters[n - 1]) && IsMycodeVowel(letters[n - 2]);
    free(letters);
    return closed ? n : kNoJunction;
}

// Whether the syllable at text begins with 이 야 여 요 유 (or 얘 예).
bool iotic(const char* text) {
    char* letters = lettersOf(text, 2);
    const bool begins = letters[0] == 'N' && letters[1] != 0 && strchr("ucgmrdh", letters[1]) != nullptr;
    free(letters);
    return begins;
}

// The letters of the Hangul syllable at text (up to three, NUL-ended); an
// empty text for anything else.
void syllableLetters(const char* text, char* letters) {
    letters[0] = 0;
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0xB0 || lead > 0xC8) return;
    char* spelled = lettersOf(text, 2);
    if (strlen(spelled) <= 3) strcpy(letters, spelled);
    free(spelled);
}

const char kRieul = '9';
// ㄷ ㅅ ㅈ, which ㄹ makes tense in Sino-Korean words.
const char kSinoTense[] = "7LO";
const size_t kGraphBytes = 1280;

// Whether the syllable at text is the reading of some Hanja.
bool hanjaReading(const char* text) {
    for (const char* reading : hanja_words)
        if (memcmp(reading, text, 2) == 0) return true;
    return false;
}

// Whether the `length` bytes at text begin with an ending of an ㄹ stem: 다
// 지 자 도 던 더 든 죠, alone or with what may follow them to the end (알지만,
// 놀자고, 만들도록).
bool beginsEnding(const char* text, size_t length) {
    for (const char* const* e = pron_endings_kr; *e != nullptr; ++e) {
        if (memcmp(text, *e, 2) != 0) continue;
        if (length == 2) return true;
        for (const char* const* c = pron_continuations_kr; *c != nullptr; ++c)
            if (strlen(*c) == length - 2 && memcmp(text + 2, *c, length - 2) == 0) return true;
    }
    return false;
}

// Whether the eojeol begins with a native noun that ends at byte `end` (the
// end of the junction's first syllable): one of several syllables whatever
// follows it, one of one syllable when a particle follows it to the end.
bool afterNativeNoun(const char* graph, size_t end, size_t length) {
    for (const char* const* w = pron_native_kr; *w != nullptr; ++w) {
        const size_t n = strlen(*w);
        if (n != end || memcmp(graph, *w, n) != 0) continue;
        if (n > 2) return true;
        char rest[kGraphBytes + 1];
        memcpy(rest, graph + n, length - n);
        rest[length - n] = 0;
        if (isParticle(rest)) return true;
    }
    return false;
}

// The syllables of a Sino-Korean number's reading (삼십, 칠백, 일조, 일쩜오).
const char kSinoNumeral[] =
    "\xbf\xb5\xc0\xcf\xc0\xcc\xbb\xef\xbb\xe7\xbf\xc0\xc0\xb0\xc4\xa5\xc6\xc8\xb1\xb8"
    "\xbd\xca\xb9\xe9\xc3\xb5\xb8\xb8\xbe\xef\xc1\xb6\xc2\xc0";
// 일 칠 팔, its digits that end in ㄹ; 십 and 조, its units that begin with
// ㄷ ㅅ ㅈ.
const char kSinoRieul[] = "\xc0\xcf\xc4\xa5\xc6\xc8";
const char kSinoTenseUnit[] = "\xbd\xca\xc1\xb6";

bool among(const char* syllables, const char* syllable) {
    for (const char* s = syllables; *s != 0; s += 2)
        if (memcmp(s, syllable, 2) == 0) return true;
    return false;
}

// The syllables of an eojeol's graph: where each one's letters begin, and
// whether it was read out by a conversion (its first letter's token is SW).
class Syllables {
public:
    Syllables(const char* graph, size_t length, const char* g2pTags) : m_count(length / 2) {
        m_start = static_cast<size_t*>(malloc((m_count + 1) * sizeof(size_t)));
        m_converted = static_cast<bool*>(malloc(m_count + 1));
        if (m_start == nullptr || m_converted == nullptr) abort();
        size_t letters = 0;
        for (size_t k = 0; k < m_count; ++k) {
            m_start[k] = letters;
            char* spelled = lettersOf(graph + 2 * k, 2);
            letters += strlen(spelled);
            free(spelled);
        }
        m_start[m_count] = letters;
        size_t k = 0, position = 0;
        for (const char* p = g2pTags; *p != 0 && k < m_count;) {
            while (*p == ' ') ++p;
            if (*p == 0) break;
            if (position == m_start[k]) m_converted[k++] = strncmp(p, "SW", 2) == 0;
            ++position;
            while (*p != 0 && *p != ' ') ++p;
        }
        for (; k < m_count; ++k) m_converted[k] = false;
    }
    ~Syllables() {
        free(m_start);
        free(m_converted);
    }
    Syllables(const Syllables&) = delete;
    Syllables& operator=(const Syllables&) = delete;

    size_t start(size_t k) const { return m_start[k]; }
    bool converted(size_t k) const { return m_converted[k]; }

private:
    size_t m_count;
    size_t* m_start;
    bool* m_converted;
};

}  // namespace

size_t NounJunction(const char* graph, const char* posTag) {
    // The nouns at the eojeol's start, as byte ranges of graph.
    const int kMaxNouns = 8;
    size_t at[kMaxNouns], length[kMaxNouns];
    int count = 0;
    size_t covered = 0;
    for (const char* p = posTag; count < kMaxNouns;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end != 0 && *end != ' ') ++end;
        const char* tag = end;
        while (tag > p && tag[-1] != '/') --tag;
        if (tag - p < 3 || end - tag != 2 || strncmp(tag, "NN", 2) != 0) break;
        const size_t n = static_cast<size_t>(tag - 1 - p);
        if (n % 2 != 0 || strncmp(graph + covered, p, n) != 0) break;
        at[count] = covered;
        length[count++] = n;
        covered += n;
        p = end;
    }
    // A word of its own at byte `start`: its letter position, or none.
    auto wordAt = [&](size_t start) {
        return withinPlain(graph, covered, start) ? kNoJunction : afterFinal(graph, start);
    };
    for (int k = 0; k < count; ++k) {
        // A plain word that the tagger gives as a noun of its own (일 日,
        // 율 率) reads by liaison.
        if (k > 0 && iotic(graph + at[k]) && !plainWord(graph + at[k], length[k])) {
            const size_t position = wordAt(at[k]);
            if (position != kNoJunction) return position;
        }
        for (const char* const* e = pron_elements_kr; *e != nullptr; ++e) {
            const size_t n = strlen(*e);
            if (n >= length[k] || memcmp(graph + at[k] + length[k] - n, *e, n) != 0) continue;
            const size_t position = wordAt(at[k] + length[k] - n);
            if (position != kNoJunction) return position;
        }
    }
    return kNoJunction;
}

size_t CompoundJunction(const char* graph, char* kind) {
    for (const PronJunction* j = pron_junctions_kr; j->first != nullptr; ++j) {
        if (j->joint != '+' || j->kind == 'T' || !beginsWith(graph, j->first) ||
            !beginsWith(graph + strlen(j->first), j->second))
            continue;
        *kind = j->kind;
        return static_cast<size_t>(j->firstLetters);
    }
    return kNoJunction;
}

size_t TenseJunctions(const char* graph, const char* g2pTags, size_t* positions, size_t room) {
    size_t found = 0;
    for (const PronJunction* j = pron_junctions_kr; j->first != nullptr && found < room; ++j) {
        if (j->kind == 'T' && beginsWith(graph, j->first) &&
            beginsWith(graph + strlen(j->first), j->second)) {
            positions[found++] = static_cast<size_t>(j->firstLetters);
            break;
        }
    }
    const size_t length = strnlen(graph, kGraphBytes) & ~static_cast<size_t>(1);
    const Syllables syllables(graph, length, g2pTags);
    // Where the present run of a Sino-Korean number's syllables began, as a
    // syllable index; none while the syllable is no such one.
    size_t numberFrom = kNoJunction;
    for (size_t at = 0, k = 0; at + 4 <= length && found < room; at += 2, ++k) {
        const bool numeral = syllables.converted(k) && among(kSinoNumeral, graph + at);
        if (!numeral)
            numberFrom = kNoJunction;
        else if (numberFrom == kNoJunction)
            numberFrom = k;
        char first[4], second[4];
        syllableLetters(graph + at, first);
        syllableLetters(graph + at + 2, second);
        if (strlen(first) != 3 || first[2] != kRieul || second[0] == 0 ||
            strchr(kSinoTense, second[0]) == nullptr || memcmp(graph + at, graph + at + 2, 2) == 0 ||
            !hanjaReading(graph + at) || !hanjaReading(graph + at + 2))
            continue;
        // In what a conversion read out, only a Sino-Korean number (its
        // converted syllables from the stretch's start all its own) makes ㄷ
        // ㅅ ㅈ tense: its 일 칠 팔 before its own 십 or 조 (칠십 칠씹) or before
        // the counter after it, which is no ending (1도 일또, 8세 팔쎄). A word
        // read out (메일도) or a native number (열두) has none.
        const bool number = numeral && (numberFrom == 0 || !syllables.converted(numberFrom - 1)) &&
                            among(kSinoRieul, graph + at);
        if (syllables.converted(k + 1)) {
            if (!number || !among(kSinoTenseUnit, graph + at + 2)) continue;
        } else if (syllables.converted(k)) {
            if (!number) continue;
        } else if (beginsEnding(graph + at + 2, length - at - 2) || afterNativeNoun(graph, at + 2, length)) {
            continue;
        }
        positions[found++] = syllables.start(k + 1);
    }
    return found;
}

bool PhraseJunction(const char* graph, const char* nextGraph, char* kind) {
    for (const PronJunction* j = pron_junctions_kr; j->first != nullptr; ++j) {
        if (j->joint == '+' || strcmp(graph, j->first) != 0 || !beginsWith(nextGraph, j->second)) continue;
        const char* rest = nextGraph + strlen(j->second);
        // A noun stands alone or with a particle; a verb stem takes any
        // ending but 니 (입니다 is the copula, not 입다).
        const bool fits = j->joint == ' ' ? *rest == 0 || isParticle(rest) : !beginsWith(rest, kNi);
        if (!fits) continue;
        *kind = j->kind;
        return true;
    }
    return false;
}

#include "VerbEndings.h"

#include <string.h>

#include <initializer_list>

#include "BoundedText.h"
#include "MyCode.h"
#include "PronRules.h"

namespace {

bool isHigh(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

bool listed(const char* const* list, const char* text, size_t length) {
    for (const char* const* w = list; *w != nullptr; ++w)
        if (strlen(*w) == length && memcmp(*w, text, length) == 0) return true;
    return false;
}

const VerbEnding* endingOf(const VerbEnding* list, const char* text, size_t length) {
    for (const VerbEnding* e = list; e->text != nullptr; ++e)
        if (strlen(e->text) == length && memcmp(e->text, text, length) == 0) return e;
    return nullptr;
}

// 을, the adnominal -ㄹ (or -ㄹ게 ...) after a consonant stem.
const char kEul[] = "\xc0\xbb";

// The eojeol's Hangul as the tagger cut it: the leading tokens whose text
// is Hangul, joined; only when each of them is tagged as a noun or a
// particle, the tags of the decision lists' fallback. rest is the tokens
// behind them; particle marks the syllables that begin a particle's token.
struct TaggedHangul {
    char text[sizeof(Eojeol::posTag)];
    bool particle[sizeof(Eojeol::posTag) / 2];
    size_t length;
    const char* rest;
};

bool fallbackHangul(const char* posTag, TaggedHangul* out) {
    out->length = 0;
    const char* p = posTag;
    while (*p != 0 && isHigh(*p)) {
        const char* end = strchr(p, ' ');
        if (end == nullptr) return false;
        const char* slash = end;
        while (slash > p && slash[-1] != '/') --slash;
        if (slash == p) return false;
        const size_t tagLength = static_cast<size_t>(end - slash);
        const bool noun = tagLength == 2 && memcmp(slash, "NN", 2) == 0;
        const bool particle = tagLength == 2 && (memcmp(slash, "JK", 2) == 0 || memcmp(slash, "JX", 2) == 0);
        const bool fallback = noun || particle;
        const size_t n = static_cast<size_t>(slash - 1 - p);
        if (!fallback || n % 2 != 0) return false;
        for (size_t k = 0; k < n; ++k)
            if (!isHigh(p[k])) return false;
        out->particle[out->length / 2] = particle;
        for (size_t k = 2; k < n; k += 2) out->particle[(out->length + k) / 2] = false;
        memcpy(out->text + out->length, p, n);
        out->length += n;
        p = end + 1;
    }
    out->text[out->length] = 0;
    out->rest = p;
    return out->length > 0;
}

// The Hangul that a word begins with (up to its first other byte).
size_t hangulPrefix(const char* word) {
    size_t n = 0;
    while (isHigh(word[n]) && isHigh(word[n + 1])) n += 2;
    return n;
}

// Whether the Hangul of a word ends with 을 or 를, the object particles.
bool endsWithObject(const char* word) {
    const size_t n = hangulPrefix(word);
    return n >= 2 && (memcmp(word + n - 2, kEul, 2) == 0 || memcmp(word + n - 2, "\xb8\xa6", 2) == 0);
}

bool beginsLightVerb(const char* word) {
    return hangulPrefix(word) >= 2 && listed(verb_light_kr, word, 2);
}

bool beginsVerbAfterGo(const char* word) {
    return hangulPrefix(word) >= 2 && listed(verb_before_kr, word, 2);
}

// Whether a word is a bound noun alone or with a particle (수, 것은).
bool boundNoun(const char* word) {
    const size_t n = hangulPrefix(word);
    for (const char* const* b = verb_bound_kr; *b != nullptr; ++b) {
        const size_t m = strlen(*b);
        if (m > n || memcmp(word, *b, m) != 0) continue;
        if (m == n || listed(pron_particles_kr, word + m, n - m)) return true;
    }
    return false;
}

// The syllable before byte `at` holds a stem's end and the -ㄹ of its
// ending: an open stem's syllable with ㄹ, or 을 that the tagger did not cut
// off as the object particle (요구사항/NN 을/JK).
bool stemWithRieul(const TaggedHangul& h, size_t at) {
    if (at < 2) return false;
    if (memcmp(h.text + at - 2, kEul, 2) == 0) return at > 2 && !h.particle[at / 2 - 1];
    return listed(verb_open_kr, h.text + at - 2, 2);
}

// Whether the syllable at text ends in ㄹ (its letters in MYCODE: ㄹ is '9').
bool endsInRieul(const char* text) {
    char syllable[3] = {text[0], text[1], 0};
    char letters[8];
    KS2MYCODE_kr(syllable, letters);
    return strlen(letters) == 3 && letters[2] == '9';
}

// Whether the Hangul ends in the adnominal -ㄹ of a stem in ㄹ or of any
// other verb (알 수, 만들 수, 생길 수, 도울 수, 아닐 수): a syllable in ㄹ
// before a bound noun, unless the tagger cut it off as a particle (이름을,
// 요구사항을 줄입니다) or the Hangul is a native noun of several syllables
// that such a noun may follow (오늘 거, 서울 것).
bool adnominalRieul(const TaggedHangul& h) {
    if (h.length < 2 || !endsInRieul(h.text + h.length - 2) || h.particle[h.length / 2 - 1]) return false;
    return h.length == 2 || !listed(pron_native_kr, h.text, h.length);
}

void appendToken(BoundedText& line, const char* text, size_t length, const char* tag, const char* tag2) {
    line.append(text, length);
    line.push('/');
    line.append(tag);
    if (tag2 != nullptr) {
        line.push('+');
        line.append(tag2);
    }
    line.push(' ');
}

// The posTag of one eojeol as a stem and its ending; false when the
// Hangul is none of them.
bool split(const TaggedHangul& h, const char* previous, const char* next, BoundedText& line) {
    if (listed(verb_unsplit_kr, h.text, h.length)) return false;
    for (const char* const* const list : {verb_stems_kr, verb_istems_kr}) {
        for (const char* const* s = list; *s != nullptr; ++s) {
            const size_t n = strlen(*s);
            if (n >= h.length || memcmp(h.text, *s, n) != 0) continue;
            const VerbEnding* ending = endingOf(verb_endings_kr, h.text + n, h.length - n);
            if (ending == nullptr) continue;
            // A spelling that is a noun as well (하드웨어가 감지, 참고 자료) is
            // the verb after an object or before a verb that -고 goes with,
            // and stays the noun before 하다.
            const bool noun = listed(verb_nouns_kr, h.text, h.length);
            if (noun && (previous == nullptr || !endsWithObject(previous)) &&
                (next == nullptr || !beginsVerbAfterGo(next)))
                return false;
            if (noun && next != nullptr && beginsLightVerb(next)) return false;
            appendToken(line, h.text, n, "VV", nullptr);
            appendToken(line, h.text + n, h.length - n, ending->tag, nullptr);
            return true;
        }
    }
    for (const VerbEnding* e = verb_lendings_kr; e->text != nullptr; ++e) {
        const size_t n = strlen(e->text);
        if (n >= h.length || memcmp(h.text + h.length - n, e->text, n) != 0) continue;
        const size_t stem = h.length - n;
        if (!stemWithRieul(h, stem)) continue;
        appendToken(line, h.text, stem, "VV", e->tag);
        appendToken(line, h.text + stem, n, e->tag, nullptr);
        return true;
    }
    if (next != nullptr && (((stemWithRieul(h, h.length) || adnominalRieul(h)) && boundNoun(next)) ||
                            listed(verb_adnominals_kr, h.text, h.length))) {
        appendToken(line, h.text, h.length, "VV", "ETM");
        return true;
    }
    return false;
}

// 할 and 될, the adnominal -ㄹ of 하다 and 되다.
const char kHal[] = "\xc7\xd2";
const char kDoel[] = "\xb5\xc9";

// An eojeol of three syllables or more whose Hangul ends in 할 or 될 before
// another eojeol is a verb in 하다 or 되다 in its adnominal form, whatever
// the decision lists tagged it (업그레이드할 수, 설치할 패키지): its last
// syllable becomes the morpheme 할/VV+ETM or 될/VV+ETM, cut from the token
// that held it. False when the eojeol is none such.
bool retagAdnominal(Eojeol* eojeol) {
    const size_t n = hangulPrefix(eojeol->word);
    if (n < 6 || (memcmp(eojeol->word + n - 2, kHal, 2) != 0 && memcmp(eojeol->word + n - 2, kDoel, 2) != 0))
        return false;
    // The last token of Hangul, which must end in that syllable.
    const char* line = eojeol->posTag;
    const char* last = nullptr;
    size_t lastLength = 0;
    for (const char* p = line; *p != 0;) {
        const char* end = strchr(p, ' ');
        if (end == nullptr) break;
        if (isHigh(*p)) {
            last = p;
            lastLength = static_cast<size_t>(end - p);
        }
        p = end + 1;
    }
    if (last == nullptr) return false;
    const char* slash = last + lastLength;
    while (slash > last && slash[-1] != '/') --slash;
    if (slash == last) return false;
    const size_t text = static_cast<size_t>(slash - 1 - last);
    if (text < 2 || memcmp(last + text - 2, eojeol->word + n - 2, 2) != 0) return false;
    char out[sizeof eojeol->posTag];
    BoundedText retagged(out, sizeof out);
    retagged.append(line, static_cast<size_t>(last - line));
    if (text > 2) {
        retagged.append(last, text - 2);
        retagged.append(last + text, lastLength - text);
        retagged.push(' ');
    }
    appendToken(retagged, last + text - 2, 2, "VV", "ETM");
    retagged.append(last + lastLength + 1);
    if (retagged.cut() || retagged.length() + 1 >= sizeof eojeol->posTag) return false;
    memset(eojeol->posTag, 0, sizeof eojeol->posTag);
    memcpy(eojeol->posTag, retagged.text(), retagged.length());
    return true;
}

}  // namespace

void SplitVerbEndings(Sent* sentence) {
    const int count = GetSizeMyVector_kr(sentence);
    for (int j = 0; j < count; ++j) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sentence, j));
        if (eojeol == nullptr) continue;
        if (j + 1 < count && retagAdnominal(eojeol)) continue;
        TaggedHangul hangul;
        if (!fallbackHangul(eojeol->posTag, &hangul)) continue;
        const Eojeol* previous =
            j > 0 ? static_cast<const Eojeol*>(GetValueMyVector_kr(sentence, j - 1)) : nullptr;
        const Eojeol* next = static_cast<const Eojeol*>(GetValueMyVector_kr(sentence, j + 1));
        char text[sizeof eojeol->posTag];
        BoundedText line(text, sizeof text);
        if (!split(hangul, previous != nullptr ? previous->word : nullptr,
                   next != nullptr ? next->word : nullptr, line))
            continue;
        line.append(hangul.rest);
        // A line that no longer fits its field keeps the tagger's morphemes.
        if (line.cut() || line.length() + 1 >= sizeof eojeol->posTag) continue;
        memset(eojeol->posTag, 0, sizeof eojeol->posTag);
        memcpy(eojeol->posTag, line.text(), line.length());
    }
}

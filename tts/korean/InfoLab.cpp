#include "InfoLab.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BoundedText.h"
#include "LingAnal.h"
#include "MyCode.h"
#include "PhoneUnits.h"

namespace {

const size_t kSlotTagBytes = 16;
const char* const kPosTags[37] = {
    "EC",       "EC+EF", "EC+ETM", "EF",    "ETM",    "ETN",    "IC",     "JK",    "JK+JX", "JKG",
    "JKV",      "JX",    "MA",     "MM",    "NN",     "NN+JK",  "NN+JKG", "NN+JX", "NN+VX", "NN+VX+EC",
    "NN+VX+EF", "VV",    "VV+EC",  "VV+EF", "VV+ETM", "VV+ETN", "VX",     "VX+EC", "VX+EF", "VX+ETM",
    "VX+ETN",   "SF",    "SP",     "SS",    "SN",     "SL",     "SW"};

template <typename T>
T* allocate(size_t count) {
    T* block = static_cast<T*>(calloc(count + 1, sizeof(T)));
    if (block == nullptr) abort();
    return block;
}

typedef char SlotTag[kSlotTagBytes];

// What the labels need of one eojeol: its phone form, a tag per slot, its
// morphemes (runs of equal slot tags) and its counts.
struct EojeolForm {
    char* phoneForm = nullptr;
    size_t slots = 0;
    SlotTag* tags = nullptr;
    int morphemes = 0;
    int syllables = 0;
    int breakLevel = 0;

    // The first slot of the morpheme that holds slot k, and the first slot
    // behind it.
    size_t morphemeStart(size_t k) const {
        while (k > 0 && strcmp(tags[k], tags[k - 1]) == 0) --k;
        return k;
    }
    size_t morphemeEnd(size_t k) const {
        while (k + 1 < slots && strcmp(tags[k + 1], tags[k]) == 0) ++k;
        return k + 1;
    }
    int boundariesIn(size_t from, size_t to) const {  // m in [from, to) with T[m] != T[m - 1]
        int n = 0;
        for (size_t m = from < 1 ? 1 : from; m < to; ++m) n += strcmp(tags[m], tags[m - 1]) != 0;
        return n;
    }
};

int twoByteCharacters(const char* text, size_t size) {
    int n = 0;
    const size_t length = strnlen(text, size);
    for (size_t i = 0; i < length;) {
        if (static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < length) {
            ++n;
            i += 2;
        } else {
            ++i;
        }
    }
    return n;
}

void setSlotTag(SlotTag& slot, const char* tag, size_t length) {
    if (length > 0 && tag[0] == '?') {
        CopyToField(slot, kSlotTagBytes, "NN*");
        return;
    }
    CopyToField(slot, kSlotTagBytes, tag, length);
}

void prepare(const Eojeol* eojeol, EojeolForm& form) {
    char* letters = static_cast<char*>(malloc(2 * sizeof eojeol->graph + 4));
    if (letters == nullptr) abort();
    char graphCopy[sizeof eojeol->graph + 1];
    CopyToField(graphCopy, sizeof graphCopy, eojeol->graph, strnlen(eojeol->graph, sizeof eojeol->graph));
    KS2MYCODE_kr(graphCopy, letters);
    char* graphForm = static_cast<char*>(malloc(3 * strlen(letters) + 1));
    if (graphForm == nullptr) abort();
    MakeCanonicalGraphForm_kr(letters, graphForm);
    free(letters);

    // One tag per syllable of the spelling: the token at its first letter.
    const char* tokens = eojeol->g2pTags;
    const size_t tokensLength = strnlen(tokens, sizeof eojeol->g2pTags);
    const size_t graphSyllables = strlen(graphForm) / 3;
    SlotTag* syllableTags = allocate<SlotTag>(graphSyllables);
    size_t at = 0;
    for (size_t s = 0; s < graphSyllables; ++s) {
        while (at < tokensLength && tokens[at] == ' ') ++at;
        if (at >= tokensLength) {
            CopyToField(syllableTags[s], kSlotTagBytes, s == 0 ? "NN*" : syllableTags[s - 1]);
            continue;
        }
        const char* end = static_cast<const char*>(memchr(tokens + at, ' ', tokensLength - at));
        const size_t length = end == nullptr ? tokensLength - at : static_cast<size_t>(end - (tokens + at));
        setSlotTag(syllableTags[s], tokens + at, length);
        // One token per letter of the syllable.
        for (int k = 0; k < 3; ++k) {
            if (graphForm[3 * s + k] == '_') continue;
            while (at < tokensLength && tokens[at] == ' ') ++at;
            while (at < tokensLength && tokens[at] != ' ') ++at;
        }
    }
    free(graphForm);

    form.phoneForm = PhoneFormOf(eojeol->pron);
    form.slots = strlen(form.phoneForm);
    form.tags = allocate<SlotTag>(form.slots);
    for (size_t k = 0; k < form.slots; ++k) {
        const size_t s = k / 3;
        if (s < graphSyllables) {
            CopyToField(form.tags[k], kSlotTagBytes, syllableTags[s]);
        } else {
            CopyToField(form.tags[k], kSlotTagBytes, k == 0 ? "NN*" : form.tags[k - 1]);
        }
    }
    free(syllableTags);
    form.morphemes = 1 + form.boundariesIn(1, form.slots);
    form.syllables = twoByteCharacters(eojeol->graph, sizeof eojeol->graph);
    form.breakLevel = eojeol->breakLevel;
}

int sentenceEnd(const Eojeol* last, const EojeolForm& form) {
    const size_t length = strnlen(last->word, sizeof last->word);
    switch (length == 0 ? 0 : last->word[length - 1]) {
        case '.':
            return 1;
        case '?':
            return 2;
        case '!':
            return 3;
        case '~':
            return 4;
        default:
            break;
    }
    if (form.slots == 0) return 0;
    const char* tag = form.tags[form.slots - 1];
    return (strstr(tag, "EF") != nullptr || strstr(tag, "EC") != nullptr) ? 1 : 0;
}

int16_t i16(long value) {
    return static_cast<int16_t>(value);
}

void copyName(char (&name)[4], const char* text) {
    CopyToField(name, sizeof name, text);
}

// The morpheme next to the one that holds slot k of eojeol e: its tag and
// its syllables, or nothing past a closed eojeol boundary.
struct Neighbour {
    const char* tag = nullptr;
    int syllables = 0;
};

Neighbour neighbour(const EojeolForm& f, size_t start, size_t length) {
    Neighbour n;
    n.tag = f.tags[start];
    n.syllables = static_cast<int>(length / 3);
    return n;
}

}  // namespace

int InitInfoLab_kr(InfoLab* list) {
    list->count = 0;
    list->items = nullptr;
    return 0;
}

int ClearInfoLab_kr(InfoLab* list) {
    if (list->count > 0) free(list->items);
    list->count = 0;
    list->items = nullptr;
    return 0;
}

int GetPOSIndex_kr(const char* slotTag) {
    char tag[17];
    const size_t length = strnlen(slotTag, 16);
    if (length == 0 || length >= 16) return 0;
    memcpy(tag, slotTag, length - 1);
    tag[length - 1] = 0;
    for (int i = 0; i < 37; ++i)
        if (strcmp(tag, kPosTags[i]) == 0) return i + 1;
    return 0;
}

int StoreResult_kr(LingAnal* state, InfoLab* result, int outputMode) {
    ClearInfoLab_kr(result);
    const int count = GetSizeMyVector_kr(&state->sent);
    if (count < 1) return -1;
    EojeolForm* forms = allocate<EojeolForm>(static_cast<size_t>(count));
    int status = 0;
    size_t phoneNames = 0;
    for (int e = 0; e < count && status == 0; ++e) {
        const Eojeol* eojeol = static_cast<const Eojeol*>(GetValueMyVector_kr(&state->sent, e));
        if (eojeol == nullptr) {
            status = -1;
            break;
        }
        prepare(eojeol, forms[e]);
        phoneNames += strnlen(eojeol->plu, sizeof eojeol->plu) / 2 + 1;
    }
    // The phone names of the sentence, in order (step 1).
    char(*names)[4] = nullptr;
    size_t nameCount = 0;
    if (status == 0) {
        names = allocate<char[4]>(phoneNames);
        for (int e = 0; e < count; ++e) {
            const Eojeol* eojeol = static_cast<const Eojeol*>(GetValueMyVector_kr(&state->sent, e));
            const size_t length = strnlen(eojeol->plu, sizeof eojeol->plu);
            for (size_t i = 0; i < length;) {
                while (i < length && eojeol->plu[i] == ' ') ++i;
                const size_t start = i;
                while (i < length && eojeol->plu[i] != ' ') ++i;
                if (i > start && nameCount < phoneNames)
                    CopyToField(names[nameCount++], 4, eojeol->plu + start, i - start);
            }
        }
    }
    size_t phones = 0;
    for (int e = 0; e < count && status == 0; ++e)
        for (size_t k = 0; k < forms[e].slots; ++k) phones += forms[e].phoneForm[k] != '_';
    InfoLabItem* items = status == 0 ? allocate<InfoLabItem>(2 * phones + 1) : nullptr;
    size_t n = 0;
    if (status == 0) {
        const Eojeol* last = static_cast<const Eojeol*>(GetValueMyVector_kr(&state->sent, count - 1));
        const int end = sentenceEnd(last, forms[count - 1]);
        int* phrase = allocate<int>(static_cast<size_t>(count));
        int* major = allocate<int>(static_cast<size_t>(count));
        for (int e = 1; e < count; ++e) {
            const int level = forms[e - 1].breakLevel;
            phrase[e] = phrase[e - 1] + (level == 1 || level == 2);
            major[e] = major[e - 1] + (level == 2);
        }
        size_t nameIndex = 0;
        for (int e = 0; e < count; ++e) {
            const EojeolForm& f = forms[e];
            const bool openPrev = e > 0 && (forms[e - 1].breakLevel == 0 || forms[e - 1].breakLevel == 1);
            const bool openNext = e < count - 1 && (f.breakLevel == 0 || f.breakLevel == 1);
            int phraseCount = 0, phraseFwd = 0, phraseBwd = 0, majorCount = 0, majorFwd = 0, majorBwd = 0;
            for (int o = 0; o < count; ++o) {
                if (phrase[o] == phrase[e]) {
                    ++phraseCount;
                    phraseFwd += o <= e;
                    phraseBwd += o >= e;
                }
                if (major[o] == major[e]) {
                    ++majorCount;
                    majorFwd += o <= e;
                    majorBwd += o >= e;
                }
            }
            size_t lastPhone = f.slots;
            for (size_t k = 0; k < f.slots; ++k)
                if (f.phoneForm[k] != '_') lastPhone = k;
            for (size_t k = 0; k < f.slots; ++k) {
                if (f.phoneForm[k] == '_') continue;
                InfoLabItem& item = items[n++];
                char name[8];
                CopyToField(name, sizeof name, nameIndex < nameCount ? names[nameIndex] : "x");
                ++nameIndex;
                if (outputMode == 1 && k == lastPhone) strcat(name, ":");
                copyName(item.phone, name);

                const size_t s = k / 3;
                const size_t ms = f.morphemeStart(k);
                const size_t me = f.morphemeEnd(k);
                Neighbour prev, next;
                if (ms > 0) {
                    const size_t ps = f.morphemeStart(ms - 1);
                    prev = neighbour(f, ps, ms - ps);
                } else if (openPrev && forms[e - 1].slots > 0) {
                    const EojeolForm& p = forms[e - 1];
                    const size_t ps = p.morphemeStart(p.slots - 1);
                    prev = neighbour(p, ps, p.slots - ps);
                }
                if (me < f.slots) {
                    next = neighbour(f, me, f.morphemeEnd(me) - me);
                } else if (openNext && forms[e + 1].slots > 0) {
                    const EojeolForm& q = forms[e + 1];
                    next = neighbour(q, 0, q.morphemeEnd(0));
                }
                int phonesInSyllable = 0;
                for (size_t j = 3 * s; j < 3 * s + 3 && j < f.slots; ++j)
                    phonesInSyllable += f.phoneForm[j] != '_';
                item.sylPhoneCount = i16(phonesInSyllable);
                item.prevPosIndex = i16(prev.tag == nullptr ? 0 : GetPOSIndex_kr(prev.tag));
                item.posIndex = i16(GetPOSIndex_kr(f.tags[k]));
                item.nextPosIndex = i16(next.tag == nullptr ? 0 : GetPOSIndex_kr(next.tag));
                item.prevMorphSylCount = i16(prev.syllables);
                item.morphSylCount = i16(static_cast<long>(me - ms) / 3);
                item.nextMorphSylCount = i16(next.syllables);
                item.sylInMorphFwd = i16(static_cast<long>(k - ms) / 3 + 1);
                item.sylInMorphBwd = i16(static_cast<long>(me - k - 1) / 3 + 1);
                item.prevEojeolMorphCount = i16(openPrev ? forms[e - 1].morphemes : 0);
                item.eojeolMorphCount = i16(f.morphemes);
                item.nextEojeolMorphCount = i16(openNext ? forms[e + 1].morphemes : 0);
                item.prevEojeolSylCount = i16(openPrev ? forms[e - 1].syllables : 0);
                item.eojeolSylCount = i16(f.syllables);
                item.nextEojeolSylCount = i16(openNext ? forms[e + 1].syllables : 0);
                item.sylInEojeolFwd = i16(static_cast<long>(s) + 1);
                item.sylInEojeolBwd = i16(f.syllables - static_cast<long>(s));
                item.morphInEojeolFwd = i16(1 + f.boundariesIn(1, k + 1));
                item.morphInEojeolBwd = i16(1 + f.boundariesIn(k + 1, f.slots));
                item.phraseEojeolCount = i16(phraseCount);
                item.eojeolInPhraseFwd = i16(phraseFwd);
                item.eojeolInPhraseBwd = i16(phraseBwd);
                item.majorPhraseEojeolCount = i16(majorCount);
                item.eojeolInMajorPhraseFwd = i16(majorFwd);
                item.eojeolInMajorPhraseBwd = i16(majorBwd);
                item.sentenceEnd = i16(end);
                item.sentenceEojeolCount = i16(count);
                item.eojeolInSentenceFwd = i16(e + 1);
                item.eojeolInSentenceBwd = i16(count - e);
                item.eojeolBreak = i16(f.breakLevel + 1);
                item.sylBreak = i16(k + 3 >= f.slots ? f.breakLevel + 1 : 0);
            }
            const bool lastEojeol = e == count - 1;
            if (!lastEojeol && lastPhone < f.slots && (f.breakLevel == 1 || f.breakLevel == 2))
                copyName(items[n++].phone, f.breakLevel == 1 ? "#s" : "#l");
        }
        free(phrase);
        free(major);
    }
    // No pause follows the sentence's last phone.
    while (n > 0 && items[n - 1].sentenceEojeolCount == 0) --n;
    for (size_t l = 0; l < n; ++l) {
        InfoLabItem& item = items[l];
        copyName(item.prevPrevPhone, l == 0 ? "x" : l == 1 ? "#" : items[l - 2].phone);
        copyName(item.prevPhone, l == 0 ? "#" : items[l - 1].phone);
        copyName(item.nextPhone, l + 1 < n ? items[l + 1].phone : "#e");
        copyName(item.nextNextPhone, l + 2 < n ? items[l + 2].phone : l + 2 == n ? "#e" : "x");
    }
    for (int e = 0; e < count; ++e) {
        free(forms[e].phoneForm);
        free(forms[e].tags);
    }
    free(forms);
    free(names);
    if (status != 0 || n == 0) {
        free(items);
        return status;
    }
    result->count = static_cast<int32_t>(n);
    result->items = items;
    return 0;
}

int FormatLabelLine(const InfoLab* list, int index, int outputMode, char sentenceType, char* line,
                    int lineSize) {
    const int n = list->count;
    const char* placeholder =
        outputMode == 2 ? "%s^%s-%s+%s=%s/S:x@x_x/U:x_x|x-x" : "%s^%s-%s+%s=%s/S:x@x_x/U:x_x|x";
    const size_t size = static_cast<size_t>(lineSize);
    if (index == 0) {
        const InfoLabItem& first = list->items[0];
        return snprintf(line, size, placeholder, "x", first.prevPrevPhone, first.prevPhone, first.phone,
                        first.nextPhone);
    }
    if (index == n + 1) {
        const InfoLabItem& last = list->items[n - 1];
        return snprintf(line, size, placeholder, last.prevPhone, last.phone, last.nextPhone,
                        last.nextNextPhone, "x");
    }
    const InfoLabItem& item = list->items[index - 1];
    if (item.sentenceEojeolCount == 0)
        return snprintf(line, size, placeholder, item.prevPrevPhone, item.prevPhone, item.phone,
                        item.nextPhone, item.nextNextPhone);
    const bool lastEojeol = item.eojeolInSentenceBwd == 1;
    const char* format;
    if (outputMode == 2) {
        const bool question = sentenceType == 'B';
        if (lastEojeol) {
            format =
                question ? "%s^%s-%s+%s=%s/S:%d@%d_%d/U:%d_%d|1-1" : "%s^%s-%s+%s=%s/S:%d@%d_%d/U:%d_%d|1-0";
        } else {
            format =
                question ? "%s^%s-%s+%s=%s/S:%d@%d_%d/U:%d_%d|0-1" : "%s^%s-%s+%s=%s/S:%d@%d_%d/U:%d_%d|0-0";
        }
    } else {
        format = lastEojeol ? "%s^%s-%s+%s=%s/S:%d@%d_%d/U:%d_%d|1" : "%s^%s-%s+%s=%s/S:%d@%d_%d/U:%d_%d|0";
    }
    return snprintf(line, size, format, item.prevPrevPhone, item.prevPhone, item.phone, item.nextPhone,
                    item.nextNextPhone, item.sylInEojeolFwd, item.sylInEojeolBwd, item.eojeolSylCount,
                    item.eojeolInSentenceFwd, item.sentenceEojeolCount);
}

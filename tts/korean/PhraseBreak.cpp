#include "PhraseBreak.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "LingAnal.h"

namespace {

const int kTextBytes = 256;

// A posTag line as the features see it: its first 255 bytes, one trailing
// blank taken off.
void copyLine(const char* posTag, size_t size, char (&out)[kTextBytes]) {
    size_t length = strnlen(posTag, size);
    if (length > kTextBytes - 1) length = kTextBytes - 1;
    memcpy(out, posTag, length);
    out[length] = 0;
    if (length > 0 && out[length - 1] == ' ') out[length - 1] = 0;
}

// The first and last blank-separated pieces of text (empty when none).
void firstAndLast(const char* text, char (&first)[kTextBytes], char (&last)[kTextBytes]) {
    first[0] = last[0] = 0;
    for (const char* p = text; *p != 0;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end != 0 && *end != ' ') ++end;
        if (end == p) break;
        const size_t length = static_cast<size_t>(end - p);
        if (first[0] == 0) {
            memcpy(first, p, length);
            first[length] = 0;
        }
        memcpy(last, p, length);
        last[length] = 0;
        p = end;
    }
}

struct EojeolTags {
    char first[kTextBytes];
    char last[kTextBytes];
};

void tagsOf(const Eojeol* eojeol, EojeolTags* tags) {
    char line[kTextBytes];
    char only[kTextBytes];
    copyLine(eojeol->posTag, sizeof eojeol->posTag, line);
    ExtractPosTagPhraseBreak(line, only);
    firstAndLast(only, tags->first, tags->last);
}

// Appends the text prefix + value, cut to 255 bytes.
void addFeature(MyVector* features, const char* prefix, const char* value) {
    if (value[0] == 0) return;  // an eojeol without a tag adds no tag feature
    char text[kTextBytes] = {};
    const size_t p = strlen(prefix);
    memcpy(text, prefix, p);
    strncpy(text + p, value, kTextBytes - 1 - p);
    PushBackMyVector_kr(features, text);
}

void addNumber(MyVector* features, const char* format, int value) {
    char text[kTextBytes] = {};
    snprintf(text, sizeof text, format, value);
    PushBackMyVector_kr(features, text);
}

// The first and last syllable of the eojeol's own morphemes.
void addSyllables(MyVector* features, const Eojeol* eojeol) {
    char line[kTextBytes];
    char first[kTextBytes];
    char last[kTextBytes];
    copyLine(eojeol->posTag, sizeof eojeol->posTag, line);
    firstAndLast(line, first, last);
    if (first[0] != 0) {
        char value[3] = {first[0], first[1], 0};
        addFeature(features, "lf", value);
    }
    char* slash = strchr(last, '/');
    if (slash != nullptr) *slash = 0;
    const size_t length = strlen(last);
    if (length >= 2) addFeature(features, "ll", last + length - 2);
}

EojeolTags tagsAt(Sent* sent, int i) {
    EojeolTags tags;
    tagsOf(static_cast<Eojeol*>(GetValueMyVector_kr(sent, i)), &tags);
    return tags;
}

int levelOf(const char* label) {
    if (strcmp(label, "sp0") == 0) return 0;
    if (strcmp(label, "sp1") == 0) return 1;
    return 2;
}

}  // namespace

int InitPhraseBreak_kr(CRFModel* model, const char* path) {
    InitCRF(model);
    LoadCRF(model, path);
    return 0;
}

int ClearPhraseBreak_kr(CRFModel* model) {
    return ClearCRF(model);
}

char* ExtractPosTagPhraseBreak(const char* line, char* tagsOut) {
    bool inTag = false;
    char* out = tagsOut;
    for (const char* p = line; *p != 0; ++p) {
        if (!inTag) {
            inTag = *p == '/';
            continue;
        }
        *out++ = *p;
        if (*p == ' ') inTag = false;
    }
    *out = 0;
    return const_cast<char*>(line);
}

void PhraseBreakFeatures(Sent* sent, int i, MyVector* features) {
    static const char* const kBefore[2][2] = {{"p2f", "p2l"}, {"p1f", "p1l"}};
    static const char* const kAfter[3][2] = {{"n1f", "n1l"}, {"n2f", "n2l"}, {"n3f", "n3l"}};
    const int n = GetSizeMyVector_kr(sent);
    for (int back = 2; back >= 1; --back) {
        if (i < back) continue;
        const EojeolTags tags = tagsAt(sent, i - back);
        addFeature(features, kBefore[2 - back][0], tags.first);
        addFeature(features, kBefore[2 - back][1], tags.last);
    }
    const EojeolTags own = tagsAt(sent, i);
    addFeature(features, "cf", own.first);
    addFeature(features, "cl", own.last);
    for (int ahead = 1; ahead <= 3 && i + ahead < n; ++ahead) {
        const EojeolTags tags = tagsAt(sent, i + ahead);
        addFeature(features, kAfter[ahead - 1][0], tags.first);
        addFeature(features, kAfter[ahead - 1][1], tags.last);
    }
    if (i <= 9) addNumber(features, "ef%d", i);
    if (i >= n - 10) addNumber(features, "el%d", n - 1 - i);
    addSyllables(features, static_cast<Eojeol*>(GetValueMyVector_kr(sent, i)));
}

int PredictPhraseBreak_kr(CRFModel* model, LingAnal* state, const float* breakWeights,
                          const float* breakSyllTable) {
    Sent* sent = &state->sent;
    const int n = GetSizeMyVector_kr(sent);
    for (int i = 0; i < n; ++i)
        if (GetValueMyVector_kr(sent, i) == nullptr) return -1;
    // One factor per label index: the configured three, 1.0 for the rest.
    float factors[257];
    for (int l = 0; l < 257; ++l) factors[l] = l < 3 ? breakWeights[l] : 1.0f;
    int syllables = 0;
    for (int i = 0; i < n; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sent, i));
        const EojeolTags own = tagsAt(sent, i);
        if (strcmp(own.last, "SP") == 0 || strcmp(own.last, "SF") == 0) {
            eojeol->breakLevel = 2;
            syllables = 0;
            continue;
        }
        int level = 0;
        if (model->usable) {
            MyVectorAddr positions;
            InitMyVectorAddr(&positions);
            MyVector* features = static_cast<MyVector*>(malloc(sizeof(MyVector)));
            if (features == nullptr) abort();
            InitMyVector_kr(features, kTextBytes);
            PhraseBreakFeatures(sent, i, features);
            PushBackMyVectorAddr(&positions, features);
            MyVector labels;
            InitMyVector_kr(&labels, kTextBytes);
            EvalCRF(model, &positions, &labels, factors, breakSyllTable[syllables > 99 ? 99 : syllables]);
            const char* label = static_cast<const char*>(GetValueMyVector_kr(&labels, 0));
            if (label != nullptr) level = levelOf(label);
            ClearMyVector_kr(&labels);
            ClearMyVectorAddr(&positions);
        }
        eojeol->breakLevel = level;
        syllables += static_cast<int>(strnlen(eojeol->graph, sizeof eojeol->graph) / 2);
    }
    return 0;
}

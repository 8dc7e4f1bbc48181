#include "LingAnal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BoundedText.h"
#include "G2P.h"
#include "ModelFile.h"
#include "PhraseBreak.h"
#include "PosTag.h"
#include "PreProcessDriver.h"
#include "Transliteration.h"

LingAnal myLingAnal;

namespace {

int normalise(LingAnal* state, char* text) {
    for (char* p = text; *p != 0; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    preprocess_RemoveXML(text);
    if (FillSent_kr(state, text) != 0 || GetSizeMyVector_kr(&state->sent) == 0) return -1;
    if (TaggingPosTag_kr(&state->sent) != 0) return -1;
    return DoPreProcess_kr(&state->preproc, state);
}

// The eojeols' normalised text, kept while the first pronunciation runs.
class NormalisedTexts {
public:
    explicit NormalisedTexts(Sent* sent) : m_count(GetSizeMyVector_kr(sent)) {
        m_texts = static_cast<char**>(calloc(static_cast<size_t>(m_count) + 1, sizeof(char*)));
        m_kept = static_cast<int*>(calloc(static_cast<size_t>(m_count) + 1, sizeof(int)));
        if (m_texts == nullptr || m_kept == nullptr) abort();
        for (int i = 0; i < m_count; ++i) {
            const Eojeol* eojeol = static_cast<const Eojeol*>(GetValueMyVector_kr(sent, i));
            const size_t n = strnlen(eojeol->pron, sizeof eojeol->pron);
            m_texts[i] = static_cast<char*>(malloc(n + 1));
            if (m_texts[i] == nullptr) abort();
            memcpy(m_texts[i], eojeol->pron, n);
            m_texts[i][n] = 0;
        }
    }
    ~NormalisedTexts() {
        for (int i = 0; i < m_count; ++i) free(m_texts[i]);
        free(m_texts);
        free(m_kept);
    }
    NormalisedTexts(const NormalisedTexts&) = delete;
    NormalisedTexts& operator=(const NormalisedTexts&) = delete;

    // Where RemoveUnpronounced writes which records it kept.
    int* kept() { return m_kept; }
    // Gives the kept records their normalised text back.
    void restore(Sent* sent) const {
        for (int k = 0; k < GetSizeMyVector_kr(sent); ++k) {
            Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sent, k));
            CopyToField(eojeol->pron, sizeof eojeol->pron, m_texts[m_kept[k]]);
        }
    }

private:
    int m_count;
    char** m_texts;
    int* m_kept;
};

bool pausedWithin(Sent* sent) {
    const int count = GetSizeMyVector_kr(sent);
    for (int i = 0; i + 1 < count; ++i) {
        const int level = static_cast<const Eojeol*>(GetValueMyVector_kr(sent, i))->breakLevel;
        if (level == 1 || level == 2) return true;
    }
    return false;
}

int analyse(LingAnal* state, char* text, InfoLab* result) {
    if (normalise(state, text) != 0) return -1;
    NormalisedTexts normalised(&state->sent);
    if (ConversionG2P_kr(state) != 0) return -1;
    RemoveUnpronounced(&state->sent, normalised.kept());
    if (GetSizeMyVector_kr(&state->sent) == 0) return -1;
    if (PredictPhraseBreak_kr(&state->phraseBreak, state, state->breakWeights, state->breakSyllTable) != 0)
        return -1;
    // The pauses are known only now; a pause stops every rule that joins
    // two eojeols, so a sentence with pauses is pronounced again, stretch
    // by stretch. An eojeol that has nothing to say once its stretch
    // begins with it (a lone consonant letter) goes.
    if (pausedWithin(&state->sent)) {
        normalised.restore(&state->sent);
        if (ConversionG2P_kr(state) != 0) return -1;
        RemoveUnpronounced(&state->sent);
        if (GetSizeMyVector_kr(&state->sent) == 0) return -1;
    }
    return StoreResult_kr(state, result, state->outputMode) != 0 ? -1 : 0;
}

// Reads a configuration file with its line reader; false, with the
// message on standard error, when it cannot be opened or is refused.
bool readFile(const char* path, const char* name, void (*read)(FILE*, LingAnal*), LingAnal* state) {
    const char* fault = nullptr;
    FILE* file = OpenModelFile(path, "r", &fault);
    if (file == nullptr) {
        if (fault == kModelFileMissing)
            fprintf(stderr, "File not found: %s (%s)\n", name, path);
        else
            fprintf(stderr, "Error: %s(%s) refused: %s.\n", name, path, fault);
        return false;
    }
    read(file, state);
    fclose(file);
    return true;
}

}  // namespace

int InitLingAnal_kr(LingAnal* state, const char* modelIniPath, const char* configIniPath) {
    // What an earlier load holds is released, not dropped.
    ClearLingAnal_kr(state);
    state->outputMode = 1;
    if (!readFile(modelIniPath, "model.ini", ReadModelIni, state)) return -1;
    for (float& weight : state->breakWeights) weight = 1.0f;
    for (float& factor : state->breakSyllTable) factor = 1.0f;
    if (!readFile(configIniPath, "config.ini", ReadConfigIni, state)) return -1;
    // The phrase breaks and the English words need their models: a model.ini
    // that names none is reported (the sub-modules then work without).
    if (state->pbPath[0] == 0)
        fprintf(stderr, "Error: model.ini(%s) names no phrase-break model (PB).\n", modelIniPath);
    if (state->maPath[0] == 0)
        fprintf(stderr, "Error: model.ini(%s) names no transliteration model (MA).\n", modelIniPath);
    InitPosTag_kr();
    InitPreProcess_kr(&state->preproc, state->sbPath);
    state->preproc.transliterator = CreateObjectTransliteration();
    TransliterationInitialize(state->preproc.transliterator, state->maPath);
    InitG2P_kr();
    InitPhraseBreak_kr(&state->phraseBreak, state->pbPath);
    state->loaded = 1;
    return 0;
}

int ClearLingAnal_kr(LingAnal* state) {
    // Only what a complete InitLingAnal_kr set up is released.
    if (!state->loaded) return 0;
    state->loaded = 0;
    ClearPhraseBreak_kr(&state->phraseBreak);
    ClearG2P_kr();
    ClearPreProcess_kr(&state->preproc);
    TransliterationFinalize(state->preproc.transliterator);
    DestroyObjectTransliteration(state->preproc.transliterator);
    state->preproc.transliterator = nullptr;
    ClearPosTag_kr();
    return 0;
}

int ProcessLingAnal_kr(LingAnal* state, char* text, InfoLab* result) {
    InitSent_kr(&state->sent);
    const int status = analyse(state, text, result);
    ClearSent_kr(&state->sent);
    return status;
}

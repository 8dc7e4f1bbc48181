#include "LingAnal.h"

#include <stdio.h>
#include <string.h>

#include "G2P.h"
#include "HangulPron.h"
#include "PosTag.h"
#include "PunctuationBreaks.h"

LingAnal myLingAnal;

namespace {

// Records without a two-byte character in pron have no pronunciation; the
// others keep their order.
void dropUnpronounced(Sent* sent) {
    const int count = GetSizeMyVector_kr(sent);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sent, i));
        bool pronounced = false;
        for (size_t k = 0; k < sizeof eojeol->pron && eojeol->pron[k] != 0 && !pronounced; ++k)
            pronounced = static_cast<unsigned char>(eojeol->pron[k]) >= 0x80;
        if (!pronounced) continue;
        if (kept != i) SetValueMyVector_kr(sent, eojeol, kept);
        ++kept;
    }
    sent->count = kept;
}

int analyse(LingAnal* state, char* text, InfoLab* result) {
    if (FillSent_kr(state, text) != 0 || GetSizeMyVector_kr(&state->sent) == 0) return -1;
    if (TaggingPosTag_kr(&state->sent) != 0) return -1;
    if (CopyHangulToPron_kr(state) != 0) return -1;
    if (ConversionG2P_kr(state) != 0) return -1;
    dropUnpronounced(&state->sent);
    if (GetSizeMyVector_kr(&state->sent) == 0) return -1;
    if (PredictPunctuationBreaks_kr(state) != 0) return -1;
    return StoreResult_kr(state, result, state->outputMode) != 0 ? -1 : 0;
}

// Reads a configuration file with its line reader; false, with the
// message on standard error, when it cannot be opened.
bool readFile(const char* path, const char* missing, void (*read)(FILE*, LingAnal*), LingAnal* state) {
    FILE* file = fopen(path, "r");
    if (file == nullptr) {
        fputs(missing, stderr);
        return false;
    }
    read(file, state);
    fclose(file);
    return true;
}

}  // namespace

int InitLingAnal_kr(LingAnal* state, const char* modelIniPath, const char* configIniPath) {
    state->outputMode = 1;
    if (!readFile(modelIniPath, "File not found: model.ini\n", ReadModelIni, state)) return -1;
    for (float& weight : state->breakWeights) weight = 1.0f;
    for (float& factor : state->breakSyllTable) factor = 1.0f;
    if (!readFile(configIniPath, "File not found: config.ini\n", ReadConfigIni, state)) return -1;
    InitPosTag_kr();
    InitG2P_kr();
    return 0;
}

int ClearLingAnal_kr(LingAnal*) {
    ClearG2P_kr();
    ClearPosTag_kr();
    return 0;
}

int ProcessLingAnal_kr(LingAnal* state, char* text, InfoLab* result) {
    for (char* p = text; *p != 0; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    InitSent_kr(&state->sent);
    const int status = analyse(state, text, result);
    ClearSent_kr(&state->sent);
    return status;
}

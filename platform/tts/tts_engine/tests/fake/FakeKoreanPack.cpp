// A language pack for the driver's tests, with the published layout of the
// Korean pack. Its text is pieces separated by "|", one a call:
//   "0..."   the call yields nothing (returns 0, the old lines stay)
//   "stuck"  the call yields nothing and the text is never used up
//   other    one label line "L:<piece>", sentence type 'B' if it ends in "?"
#include <stdlib.h>
#include <string.h>

#include "KoreanAnalyserAbi.h"

namespace {

// RefreshInput calls since the last object was made.
int refreshCalls = 0;

class FakeAnalyser : public tts::KoreanAnalyser {
public:
    FakeAnalyser() { refreshCalls = 0; }
    ~FakeAnalyser() override { CloseModule(); }
    void InitialLoad(char*, char*) override {
        lineCapacity = 4;
        lineSize = 40;
        labels = static_cast<char**>(calloc(lineCapacity, sizeof(char*)));
        for (int i = 0; i < lineCapacity; ++i) labels[i] = static_cast<char*>(calloc(lineSize, 1));
    }
    void CloseModule() override {
        for (int i = 0; labels != nullptr && i < lineCapacity; ++i) free(labels[i]);
        free(labels);
        labels = nullptr;
        free(textBuffer);
        textBuffer = nullptr;
    }
    int32_t TextAnalyze(const char* text) override {
        if (nextSentence == nullptr) {
            free(textBuffer);
            textBuffer = strdup(text);
            nextSentence = textBuffer;
        }
        sentence = nextSentence;
        if (strncmp(sentence, "stuck", 5) == 0) {
            inputDone = 0;
            return 0;
        }
        char* bar = strchr(sentence, '|');
        if (bar != nullptr) *bar = 0;
        nextSentence = bar == nullptr ? nullptr : bar + 1;
        inputDone = nextSentence == nullptr ? 1 : 0;
        if (sentence[0] == '0') return 0;
        const size_t n = strlen(sentence);
        sentenceType = n > 0 && sentence[n - 1] == '?' ? 'B' : 'A';
        lineCount = 1;
        strncpy(labels[0], "L:", lineSize - 1);
        strncat(labels[0], sentence, lineSize - 3);
        return static_cast<int32_t>(strlen(labels[0]));
    }
    void RefreshInput() override {
        ++refreshCalls;
        free(textBuffer);
        textBuffer = nullptr;
        nextSentence = nullptr;
        inputDone = 1;
    }

    char** labels = nullptr;
    int32_t lineCount = 0;
    char sentenceType = 0;
    char inputDone = 1;
    void* phoneList = nullptr;
    int32_t lineCapacity = 0;
    int32_t lineSize = 0;
    char* textBuffer = nullptr;
    char* sentence = nullptr;
    char* nextSentence = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tts::KoreanAnalyser* CreateLangKorean() {
    return new FakeAnalyser;
}
extern "C" __attribute__((visibility("default"))) void DestroyLangKorean(tts::KoreanAnalyser* object) {
    delete object;
}
extern "C" __attribute__((visibility("default"))) int FakePackRefreshCalls() {
    return refreshCalls;
}

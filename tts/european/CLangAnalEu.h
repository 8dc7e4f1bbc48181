// The European analyser: opens a language pack and turns text, a sentence
// per TextAnalyze, into one context label per segment.
#ifndef EUROFRONT_CLANG_ANAL_EU_H
#define EUROFRONT_CLANG_ANAL_EU_H

#include <stdint.h>

#include "CLangAnalEuBase.h"
#include "eurofront.h"

class CLangAnalEu : public CLangAnalEuBase {
public:
    CLangAnalEu();
    ~CLangAnalEu() override;
    CLangAnalEu(const CLangAnalEu&) = delete;
    CLangAnalEu& operator=(const CLangAnalEu&) = delete;

    int InitialLoad(char* path) override;
    void CloseModule() override;
    int TextAnalyze(const char* text) override;
    void SetLanguage(int language) override;
    void RefreshInput() override;

    // 'B' for a question (a '?' last or last but one), 'A' otherwise.
    char CheckType(char* sentence);
    const char* ChangeVowel(const char* phone);
    int Flite_VRD_Engine_create_label(cst_item* segment, char* buffer, char sentence_type);

    // The engine reads these four directly after each TextAnalyze: they
    // stay first, in this order and with these widths.
    char** labels;
    int32_t label_count;
    char sentence_type;
    char input_done;

    int32_t label_capacity;
    uint32_t label_size;
    uint32_t language;
    char* input_copy;
    char* sentence_start;
    char* resume_point;
    cst_voice* voice;
    void* pack_handle;

private:
    using Finaliser = void (*)(cst_voice*);

    void InitialVariable();
    int InitialRegister();
    void CloseRegister();
    // The language in use: numbers outside 1 to 8 act as 1.
    uint32_t EffectiveLanguage() const;
    int SynthesizeLabels(const char* sentence);
    bool MakeRoomForLabels(int count);

    Finaliser finaliser_;
    // The sentence's utterance while it is built, so that an error of flite
    // can release it.
    cst_utterance* utterance_;
    // The byte at resume_point when a sentence was cut inside a word: the
    // terminator stands in its place until the next TextAnalyze.
    char held_;
};

extern "C" {
#pragma GCC visibility push(default)
CLangAnalEuBase* CreateLangEnglish();
void DestroyLangEnglish(CLangAnalEuBase* analyser);
#pragma GCC visibility pop
}

#endif

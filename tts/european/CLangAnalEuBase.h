// The analyser interface the speech-synthesis engine knows: its virtual
// operations in this slot order. The engine reads the analyser's first data
// members directly (CLangAnalEu).
#ifndef EUROFRONT_CLANG_ANAL_EU_BASE_H
#define EUROFRONT_CLANG_ANAL_EU_BASE_H

class CLangAnalEuBase {
public:
    virtual ~CLangAnalEuBase() {}
    // 1 when the language pack is open with its voice, 0 otherwise.
    virtual int InitialLoad(char* path) = 0;
    // Releases the labels and the pack.
    virtual void CloseModule() = 0;
    // The number of labels written for the next sentence, or 0.
    virtual int TextAnalyze(const char* text) = 0;
    // The language of the next InitialLoad.
    virtual void SetLanguage(int language) = 0;
    // Drops pending text: the next TextAnalyze starts on its argument.
    virtual void RefreshInput() = 0;
};

#endif

#pragma once

#include <stdint.h>

#include "InfoLab.h"
#include "KoreanExport.h"

// The analysis object as the speech engine sees it: the engine calls these
// operations in this slot order and reads the public members of
// CLangAnalKor straight from the object.
class CLangAnalKorBase {
public:
    virtual ~CLangAnalKorBase() {}
    virtual void InitialLoad(char* modelIniPath, char* configIniPath) = 0;
    virtual void CloseModule() = 0;
    virtual int32_t TextAnalyze(const char* text) = 0;
    virtual void RefreshInput() = 0;
};

class CLangAnalKor : public CLangAnalKorBase {
public:
    CLangAnalKor();
    ~CLangAnalKor() override;
    CLangAnalKor(const CLangAnalKor&) = delete;
    CLangAnalKor& operator=(const CLangAnalKor&) = delete;

    // Loads the analysis state from the two configuration files; a failed
    // load leaves an object on which TextAnalyze yields nothing. Loading
    // again releases what the first load holds. The state is the library's
    // one: loading an object releases that of another, which then yields
    // nothing until it is loaded again.
    void InitialLoad(char* modelIniPath, char* configIniPath) override;
    void CloseModule() override;
    // Analyses the next sentence of the text held (or of text, when none is
    // held) into the label lines; 0 when it yields none (the lines of the
    // previous sentence stay), else the full length of the trailing line.
    int32_t TextAnalyze(const char* text) override;
    // Abandons the text held.
    void RefreshInput() override;

    void InitialVariable();
    // The character filter; dst is zero-filled with room for
    // kFilterExpansion (KoreanLimits.h) times the length of src plus one.
    // Returns the number of content characters.
    int TextAnalyzePreprocess(char* src, char* dst);
    // 'B' (66) when one of the last two characters is "?", else 'A' (65).
    int CheckType(char* sentence);

    // Read by the engine: the interface of the library, in this order and
    // these widths, directly behind the virtual table pointer.
    char** labels;
    int32_t lineCount;
    char sentenceType;
    char inputDone;
    InfoLab* phoneList;
    int32_t lineCapacity;
    int32_t lineSize;
    char* textBuffer;
    char* sentence;
    char* nextSentence;

private:
    void freeLabels();
    void takeText(const char* text);
    void splitSentence();
    int32_t formatLines();

    char* m_textEnd = nullptr;
    // A sentence cut inside a stretch without split point: the byte its
    // terminator replaced, given back when the remainder is read.
    char* m_heldAt = nullptr;
    char m_heldByte = 0;
};

KOFRONT_API CLangAnalKorBase* CreateLangKorean();
KOFRONT_API void DestroyLangKorean(CLangAnalKorBase* object);

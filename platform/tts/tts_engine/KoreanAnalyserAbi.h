#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tts {

// The Korean language pack's analysis object as the engine uses it. The
// pack exports CreateLangKorean and DestroyLangKorean under their plain
// names; the object's virtual operations come in this slot order (the
// destructor first), and the engine reads four of its members straight
// from the object. Written from the pack's interface, independently of the
// pack's own class, so that a layout that drifts shows as wrong output.
class KoreanAnalyser {
public:
    virtual ~KoreanAnalyser() {}
    virtual void InitialLoad(char* modelIniPath, char* configIniPath) = 0;
    virtual void CloseModule() = 0;
    // 0: no new label lines (the previous ones stay in the buffers and must
    // not be spoken again); else the full length of the trailing line.
    virtual int32_t TextAnalyze(const char* text) = 0;
    virtual void RefreshInput() = 0;
};

// The members behind the virtual table pointer, in their published order
// and widths.
struct KoreanAnalyserFields {
    const void* vtable;
    char** labels;      // lineCapacity buffers of lineSize bytes
    int32_t lineCount;  // lines of the current sentence
    char sentenceType;  // 'A' statement, 'B' question, 0 before the first
    char inputDone;     // 1 when the text is used up
    void* phoneList;    // the pack's per-phone list of the sentence
    int32_t lineCapacity;
    int32_t lineSize;
    char* textBuffer;
    char* sentence;
    char* nextSentence;
};

inline const KoreanAnalyserFields& fieldsOf(const KoreanAnalyser* object) {
    return *reinterpret_cast<const KoreanAnalyserFields*>(object);
}

// The published offsets on the 32-bit platform the pack is built for.
struct KoreanAnalyserOffsets32 {
    static const size_t labels = 4, lineCount = 8, sentenceType = 12, inputDone = 13, phoneList = 16,
                        lineCapacity = 20, lineSize = 24, textBuffer = 28, sentence = 32, nextSentence = 36;
};

}  // namespace tts

// The Korean front end over any text: the engine's calls on a loaded
// analysis object (TextAnalyze until the text is used up, in both output
// modes); every label line the engine would read must end within its buffer.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "FuzzScratchFolder.h"
#include "LangAnalKor.h"
#include "LingAnal.h"

namespace {

// One analysis object, as the engine has one (the library's analysis state
// is shared by all). The two output modes differ in model.ini's CI line
// alone, which sets the state's output mode: an input chooses it there
// rather than loading the models again.
CLangAnalKor* analyser;

std::string writeFile(const std::string& name, const char* text) {
    const std::string path = std::string(fuzz::scratchFolder()) + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        perror(path.c_str());
        abort();
    }
    fputs(text, f);
    fclose(f);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string config = writeFile("config.ini", "PBWeight\t1 1 1\n");
    // The phrase-break and transliteration models the build made.
    const std::string generated = KOFRONT_GENERATED;
    const std::string models =
        "CI\t1\nPB\t" + generated + "/phrase_break.crf\nMA\t" + generated + "/transliteration.ma\n";
    std::string model = writeFile("model.ini", models.c_str());
    analyser = static_cast<CLangAnalKor*>(CreateLangKorean());
    analyser->InitialLoad(&model[0], &config[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    myLingAnal.outputMode = (data[0] & 1) + 1;
    CLangAnalKor* object = analyser;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t calls = 0; calls <= text.size() + 1; ++calls) {
        if (object->TextAnalyze(text.c_str()) > 0) {
            // The engine reads lineCount lines, each a text within its buffer.
            if (object->lineCount > object->lineCapacity) abort();
            for (int i = 0; i < object->lineCount; ++i)
                if (memchr(object->labels[i], 0, static_cast<size_t>(object->lineSize)) == nullptr) abort();
        }
        if (object->inputDone) break;
    }
    if (!object->inputDone) abort();  // every call hands out at least a byte of the text
    object->RefreshInput();
    return 0;
}

// The Korean front end's normalisation over any text and any
// pre-processing dictionary: the input up to its first NUL byte is read as
// the dictionary file (without one, the file is empty), the rest is the
// sentence. The normalised text stays
// within its buffer with its conversion marks paired, and each conversion
// of a run within its result.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ConvertPreProcess.h"
#include "FuzzScratchFolder.h"
#include "PreProcessDriver.h"

namespace {

std::string g_path;

void checkMarks(const char* text, size_t size) {
    const size_t length = strnlen(text, size);
    if (length == size) abort();
    int marks = 0;
    for (size_t i = 0; i < length; ++i) marks += text[i] == kConversionMark;
    if (marks % 2 != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = std::string(fuzz::scratchFolder()) + "/sb.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A dictionary and a sentence of the sizes the pipeline hands on.
    const uint8_t* split = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t dictionaryBytes = split != nullptr ? static_cast<size_t>(split - data) : 0;
    FILE* f = fopen(g_path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(data, 1, dictionaryBytes, f);
    fclose(f);
    PreProcess pp;
    memset(&pp, 0, sizeof pp);
    InitPreProcess_kr(&pp, g_path.c_str());
    std::string sentence(reinterpret_cast<const char*>(data) + (split != nullptr ? dictionaryBytes + 1 : 0),
                         size - (split != nullptr ? dictionaryBytes + 1 : 0));
    sentence.resize(strnlen(sentence.c_str(), 8001));
    static char out[kNormalisedBytes];
    preprocess_PreProcess(&pp, sentence.c_str(), out);
    checkMarks(out, sizeof out);
    // The conversions on the raw text as one run, whatever its length.
    std::string run = sentence.substr(0, 300);
    char result[kResultBytes];
    Convert_symbols_PreProcess(&pp, &run[0], result);
    checkMarks(result, sizeof result);
    for (const bool afterNumber : {false, true}) {
        run = sentence.substr(0, 300);
        Convert_words_PreProcess(&pp, &run[0], result, afterNumber);
        checkMarks(result, sizeof result);
    }
    run = sentence.substr(0, 300);
    char following[] = "";
    Convert_numbers_PreProcess(&pp, &run[0], following, result);
    checkMarks(result, sizeof result);
    ClearPreProcess_kr(&pp);
    return 0;
}

// The Korean front end's two model files, read from any bytes: the
// phrase-break CRF and the transliteration model. A file is refused or
// loaded; a loaded one labels and reads within its buffers and in bounded
// time (a search that goes round must fail, not hang).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CRF.h"
#include "FuzzScratchFolder.h"
#include "Transliteration.h"

namespace {

std::string g_path;

void evaluate(CRFModel* model) {
    MyVectorAddr positions;
    InitMyVectorAddr(&positions);
    for (const char* texts : {"a b @@@edge=O", "cfNN clJK ef0"}) {
        MyVector* v = static_cast<MyVector*>(malloc(sizeof(MyVector)));
        InitMyVector_kr(v, 256);
        char copy[64];
        strcpy(copy, texts);
        for (char* t = strtok(copy, " "); t != nullptr; t = strtok(nullptr, " ")) {
            char element[256] = {};
            strcpy(element, t);
            PushBackMyVector_kr(v, element);
        }
        PushBackMyVectorAddr(&positions, v);
    }
    float factors[300];
    for (float& f : factors) f = 1.0f;
    MyVector labels;
    InitMyVector_kr(&labels, 256);
    EvalCRF(model, &positions, &labels, factors, 1.0f);
    if (model->usable && GetSizeMyVector_kr(&labels) != 2) abort();
    for (int i = 0; i < GetSizeMyVector_kr(&labels); ++i)
        if (strnlen(static_cast<const char*>(GetValueMyVector_kr(&labels, i)), 256) == 256) abort();
    ClearMyVector_kr(&labels);
    ClearMyVectorAddr(&positions);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = std::string(fuzz::scratchFolder()) + "/model";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(g_path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    // A file that begins as a CRF file does ("#") goes to the CRF reader,
    // any other to the transliteration reader: one corpus serves both.
    if (size > 0 && data[0] == '#') {
        CRFModel model;
        InitCRF(&model);
        if (LoadCRF(&model, g_path.c_str()) == 0) evaluate(&model);
        ClearCRF(&model);
        return 0;
    }
    Transliteration object;
    if (object.initialize(&g_path[0]) == 0) {
        for (const char* w : {"computer", "a", "strengths", "rhythm", "aeiou"}) {
            char word[32];
            strcpy(word, w);
            char out[10240];
            const int status = object.process(word, out);
            if (strnlen(out, sizeof out) == sizeof out || (status != 0 && status != 2 && status != 3))
                abort();
        }
    }
    object.finalize();
    return 0;
}

// Evaluates sequences with a CRF model for the numpy reference
// (crf_check.py): a line on standard input is one sequence, positions
// separated by "|", feature texts by blanks, then "#" and the factors and
// the syllable factor. For each line it prints the labels, the score over
// Z, Z, and the scaled forward values with their scales.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CRF.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CRFModel model;
    InitCRF(&model);
    if (LoadCRF(&model, argv[1]) != 0) return 1;
    char line[65536];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        line[strcspn(line, "\n")] = 0;
        char* hash = strchr(line, '#');
        if (hash == nullptr) return 2;
        *hash = 0;
        float factors[300];
        int n = 0;
        for (char* t = strtok(hash + 1, " "); t != nullptr && n < 300; t = strtok(nullptr, " "))
            factors[n++] = strtof(t, nullptr);
        const float syllable = factors[n - 1];
        MyVectorAddr positions;
        InitMyVectorAddr(&positions);
        for (char* rest = line; rest != nullptr;) {
            char* bar = strchr(rest, '|');
            if (bar != nullptr) *bar = 0;
            MyVector* texts = static_cast<MyVector*>(malloc(sizeof(MyVector)));
            InitMyVector_kr(texts, 256);
            char* save = nullptr;
            for (char* t = strtok_r(rest, " ", &save); t != nullptr; t = strtok_r(nullptr, " ", &save)) {
                char element[256] = {};
                strncpy(element, t, 255);
                PushBackMyVector_kr(texts, element);
            }
            PushBackMyVectorAddr(&positions, texts);
            rest = bar != nullptr ? bar + 1 : nullptr;
        }
        MyVector labels;
        InitMyVector_kr(&labels, 256);
        const float score = EvalCRF(&model, &positions, &labels, factors, syllable);
        printf("labels");
        for (int i = 0; i < GetSizeMyVector_kr(&labels); ++i)
            printf(" %s", static_cast<const char*>(GetValueMyVector_kr(&labels, i)));
        printf("\nscore %.9g\nz %.9g\nalphas", score, CalculateZCRF(&model));
        for (int t = 0; t < model.positionCount; ++t)
            for (int l = 0; l < model.labelCount; ++l)
                printf(" %.9g",
                       *static_cast<float*>(GetValueMyVector_kr(GetValueMyVectorAddr(&model.alphas, t), l)));
        printf("\nscales");
        for (int t = 0; t < model.positionCount; ++t)
            printf(" %.9g", *static_cast<float*>(GetValueMyVector_kr(&model.scales, t)));
        printf("\n");
        ClearMyVector_kr(&labels);
        ClearMyVectorAddr(&positions);
    }
    ClearCRF(&model);
    return 0;
}

// The phrase-break model's feature lookups: MyMap (fixed buckets of five,
// one spill, keys of 15 bytes) against std::unordered_map<std::string, int>
// holding the same features, on the texts the predictor asks for (the
// model's own features, which hit, and the other tag and syllable features
// of a sentence, which mostly miss). Nanoseconds a lookup and the ratio.
//   bench/kofront_map_bench [rounds]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "CRF.h"

namespace {

double nowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    CRFModel model;
    InitCRF(&model);
    if (LoadCRF(&model, KOFRONT_GENERATED "/phrase_break.crf") != 0) return 1;
    std::unordered_map<std::string, int> table;
    std::vector<std::string> keys;
    for (int f = 0; f < GetSizeMyVector_kr(&model.featureTexts); ++f) {
        const char* text = static_cast<const char*>(GetValueMyVector_kr(&model.featureTexts, f));
        table.emplace(text, f);
        keys.push_back(text);
    }
    const char* tags[] = {"NN", "JK", "SN", "SL", "SW", "EC", "EF", "VX+EF", "JX", "SF", "SP"};
    for (const char* prefix :
         {"p2f", "p2l", "p1f", "p1l", "cf", "cl", "n1f", "n1l", "n2f", "n2l", "n3f", "n3l"})
        for (const char* tag : tags) keys.push_back(std::string(prefix) + tag);
    for (int i = 0; i < 10; ++i)
        keys.push_back("ef" + std::to_string(i)), keys.push_back("el" + std::to_string(i));
    for (int lead = 0xB0; lead < 0xC8; ++lead) keys.push_back(std::string("ll") + char(lead) + char(0xA1));
    long sink = 0;
    const double mapStart = nowSeconds();
    for (int r = 0; r < rounds; ++r)
        for (const std::string& k : keys) sink += SearchMyMap(&model.featureMap, k.c_str());
    const double mapSeconds = nowSeconds() - mapStart;
    const double hashStart = nowSeconds();
    for (int r = 0; r < rounds; ++r)
        for (const std::string& k : keys) {
            const auto found = table.find(k);
            sink -= found == table.end() ? -1 : found->second;
        }
    const double hashSeconds = nowSeconds() - hashStart;
    const double lookups = static_cast<double>(rounds) * static_cast<double>(keys.size());
    printf("%zu feature texts (%zu of the model), %d rounds\n", keys.size(), table.size(), rounds);
    printf("MyMap               %.1f ns a lookup\n", mapSeconds / lookups * 1e9);
    printf("std::unordered_map  %.1f ns a lookup\n", hashSeconds / lookups * 1e9);
    printf("ratio %.2f (MyMap / unordered_map)%s\n", mapSeconds / hashSeconds, sink == 1 ? " " : "");
    ClearCRF(&model);
    return 0;
}
